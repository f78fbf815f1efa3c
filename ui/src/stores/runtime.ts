// Keeps the session clock and sends heartbeats for the life of the page.
import { holdSubscription } from '../bridge/bridge';
import { whileShown } from '../components/shown';
import { commands } from '../bridge/commands';
import { onRealtimeEvent, RealtimeEvent } from '../bridge/realtime';
import { now } from '../lib/now';
import { isNumber } from './policy';
import { sessionStore } from './sessionStore';

export const TICK_MS = 1000;
export const HEARTBEAT_MS = 30_000;

const runsUnpaused = () => {
  const s = sessionStore.getState();
  return s.isRunning && !s.isPaused;
};

export function applyNativeElapsed(payload: unknown) {
  const value = typeof payload === 'string' ? (payload.trim() === '' ? NaN : Number(payload)) : payload;
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return;
  if (!sessionStore.getState().isRunning) return;
  sessionStore.setState({ elapsedSeconds: Math.floor(value) });
}

function applyServerFigures(active: unknown, idle: unknown) {
  const update: Partial<ReturnType<typeof sessionStore.getState>> = {};
  if (isNumber(active)) update.serverActiveSeconds = active;
  if (isNumber(idle)) update.serverIdleSeconds = idle;
  if (isNumber(active) && isNumber(idle)) update.elapsedSeconds = active + idle;
  return update;
}

let heartbeatBusy = false;

export async function heartbeatPass() {
  if (heartbeatBusy || !runsUnpaused()) return;
  heartbeatBusy = true;
  const session = sessionStore.getState().currentSession;
  try {
    sessionStore.setState({ syncStatus: 'syncing' });
    const answer = await commands.sendHeartbeat();
    const s = sessionStore.getState();
    const update: Partial<typeof s> = { syncStatus: 'synced', lastSyncAt: now(), heartbeatCount: s.heartbeatCount + 1 };
    // Figures that come back after the session ended or was replaced belong to no clock on the page.
    const sameSession = s.isRunning && s.currentSession === session;
    if (sameSession && answer !== null && typeof answer === 'object') {
      const figures = answer as Record<string, unknown>;
      if (isNumber(figures.totalSeconds)) {
        update.serverActiveSeconds = isNumber(figures.activeSeconds) ? figures.activeSeconds : null;
        update.serverIdleSeconds = isNumber(figures.idleSeconds) ? figures.idleSeconds : null;
        if (isNumber(figures.activeSeconds) && isNumber(figures.idleSeconds)) {
          update.elapsedSeconds = figures.activeSeconds + figures.idleSeconds;
        }
      }
    }
    sessionStore.setState(update);
    const counts = await commands.getActivityCounts();
    sessionStore.getState().updateActivity(counts);
  } catch {
    sessionStore.setState({ syncStatus: 'offline' });
  } finally {
    heartbeatBusy = false;
  }
}

export function startSessionRuntime(): () => void {
  heartbeatBusy = false;
  // The page tick rests while the page is hidden, where nobody sees the clock. Once it shows
  // again it adds the steps it missed since the clock last moved, by its own step or the native
  // value, so the clock reads as if it had never stopped.
  let clockMovedAt = now();
  const step = () => {
    clockMovedAt = now();
    if (runsUnpaused()) sessionStore.getState().tick();
  };
  const catchUp = () => {
    const missed = Math.floor((now() - clockMovedAt) / TICK_MS);
    if (missed <= 0) return;
    clockMovedAt += missed * TICK_MS;
    if (runsUnpaused()) sessionStore.setState({ elapsedSeconds: sessionStore.getState().elapsedSeconds + missed });
  };
  const endTick = whileShown(() => {
    catchUp();
    const timer = setInterval(step, TICK_MS);
    return () => clearInterval(timer);
  });
  const heartbeat = setInterval(() => void heartbeatPass(), HEARTBEAT_MS);
  const endElapsed = holdSubscription('session-elapsed', (event) => {
    clockMovedAt = now();
    applyNativeElapsed(event.payload);
  });
  const endFigures = onRealtimeEvent(RealtimeEvent.SessionUpdated, (message) => {
    const payload = (message.payload ?? {}) as Record<string, unknown>;
    const session = sessionStore.getState().currentSession;
    if (typeof payload.sessionId !== 'string' || !session || payload.sessionId !== session.id) return;
    if (payload.status === 'completed') return;
    sessionStore.setState({
      syncStatus: 'synced',
      lastSyncAt: now(),
      ...applyServerFigures(payload.activeSeconds, payload.idleSeconds),
    });
  });
  return () => {
    endTick();
    clearInterval(heartbeat);
    endElapsed();
    endFigures();
  };
}
