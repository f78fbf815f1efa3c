// The session store's shapes, its fields as the page loads them, and the answers it reads.
import type { StoreApi } from 'zustand/vanilla';
import { type ActivityCounts } from '../bridge/commands';
export type SyncStatus = 'synced' | 'syncing' | 'offline';

// What the page says once a session command waits natively for the connection.
export const SAVED_OFFLINE = 'Saved offline — it will be sent when the connection is back.';
// Heartbeats in a row that reached nobody before the page calls itself offline.
export const OFFLINE_AFTER_PASSES = 2;
export type TransitionAction = 'start' | 'stop' | 'pause' | 'resume';
export type ServerEndedSession = { reason: string; at: number; totalSeconds: number };
export type ServerClose = { sessionId: string; reason: string; totalSeconds: number };
export type Prompt =
  | { kind: 'start'; reason: 'autostart' | 'manual' }
  | { kind: 'restart'; lastProjectId: string; lastTaskId: string }
  | { kind: 'idle'; idleSeconds: number; idleStartedAt: number };

export type SessionFields = {
  currentSession: Record<string, unknown> | null;
  isRunning: boolean;
  isPaused: boolean;
  transitionAction: TransitionAction | null;
  elapsedSeconds: number;
  notes: string;
  fakeInputDetected: boolean;
  syncStatus: SyncStatus;
  lastSyncAt: number | null;
  heartbeatCount: number;
  undeliveredPasses: number;
  offlineNotice: string | null;
  serverActiveSeconds: number | null;
  serverIdleSeconds: number | null;
  serverEndedSession: ServerEndedSession | null;
  todayTotalSeconds: number;
  activePrompt: Prompt | null;
  lastSessionStopAt: number | null;
  lastSessionProjectId: string;
  lastSessionTaskId: string;
  startPromptDismissedFor: number | null;
  idleAckAt: number | null;
};

export type SessionActions = {
  start(): Promise<void>;
  stop(): Promise<void>;
  pause(): Promise<void>;
  resume(): Promise<void>;
  tick(): void;
  catchUp(missedSeconds: number): void;
  takeNativeElapsed(payload: unknown): void;
  raiseElapsed(seconds: unknown): void;
  heartbeatSending(): void;
  heartbeatAnswered(answer: unknown, askedFor: SessionFields['currentSession']): void;
  heartbeatFailed(): void;
  takeSessionUpdate(payload: Record<string, unknown>): void;
  setNotes(text: string): void;
  saveNotes(): Promise<void>;
  updateActivity(counts: ActivityCounts | null | undefined): void;
  loadDailyStats(): Promise<void>;
  setActivePrompt(prompt: Prompt | null): void;
  handleServerSessionClosed(close: ServerClose): void;
  dismissServerEndedSession(): void;
  markStartPromptHandled(): void;
  acknowledgeIdle(): void;
  dismissRestartPrompt(): void;
  forgetLastStop(): void;
  restartLastSession(lastProjectId: string, lastTaskId: string): Promise<void>;
  discardIdle(): Promise<void>;
  stopFromIdle(): Promise<void>;
};

export type SessionState = SessionFields & SessionActions;

const clearedPromptMemory = {
  activePrompt: null,
  lastSessionStopAt: null,
  lastSessionProjectId: '',
  lastSessionTaskId: '',
  startPromptDismissedFor: null,
  idleAckAt: null,
} satisfies Partial<SessionFields>;

// A session's heartbeat record and server figures before its first heartbeat.
export const freshSyncFields = {
  lastSyncAt: null,
  heartbeatCount: 0,
  undeliveredPasses: 0,
  offlineNotice: null,
  serverActiveSeconds: null,
  serverIdleSeconds: null,
} satisfies Partial<SessionFields>;

export function initialSessionFields(): SessionFields {
  return {
    currentSession: null,
    isRunning: false,
    isPaused: false,
    transitionAction: null,
    elapsedSeconds: 0,
    notes: '',
    fakeInputDetected: false,
    syncStatus: 'synced',
    ...freshSyncFields,
    serverEndedSession: null,
    todayTotalSeconds: 0,
    ...clearedPromptMemory,
  };
}

export const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

// A command's answer for a request that waits natively until the backend can be reached.
export const isQueuedAnswer = (answer: unknown) => isObject(answer) && answer.status === 'queued_offline';

// The page's end of a session without the native side, as at sign-out.
export const endedOnPage = {
  isRunning: false,
  isPaused: false,
  transitionAction: null,
  elapsedSeconds: 0,
  currentSession: null,
  ...clearedPromptMemory,
} satisfies Partial<SessionFields>;

// What each part of the store is given to read and change it.
export type SetSession = StoreApi<SessionState>['setState'];
export type GetSession = () => SessionState;
