import { holdSubscription, type Unsubscribe } from './bridge';

export const RealtimeEvent = {
  SessionUpdated: 'session.updated',
  ManualTimeUpdated: 'manual_time.updated',
  TimesheetUpdated: 'timesheet.updated',
  SettingsUpdated: 'settings.updated',
} as const;

export type RealtimeMessage = { type?: unknown; payload?: unknown; [key: string]: unknown };

// Subscribes to server messages of one type ("*" for all); the returned
// function ends the subscription even while it is still being made.
export function onRealtimeEvent(type: string, handler: (message: RealtimeMessage) => void): Unsubscribe {
  return holdSubscription('realtime', (event) => {
    const message = event.payload;
    if (message === null || typeof message !== 'object' || Array.isArray(message)) return;
    const typed = message as RealtimeMessage;
    if (type !== '*' && typed.type !== type) return;
    handler(typed);
  });
}
