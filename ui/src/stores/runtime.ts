// Keeps the session clock and sends heartbeats for the life of the page.
import { holdSubscription } from '../bridge/bridge';
import { whileShown } from '../components/shown';
import { commands } from '../bridge/commands';
import { onRealtimeEvent, RealtimeEvent } from '../bridge/realtime';
import { steadyNow } from '../lib/steady';
import { sessionStore } from './sessionStore';

export const TICK_MS = 1000;
export const HEARTBEAT_MS = 30_000;
// How late a native value may be before the page steps the clock itself.
export const NATIVE_LATE_MS = 250;

const runsUnpaused = () => {
  const s = sessionStore.getState();
  return s.isRunning && !s.isPaused;
};

let heartbeatBusy = false;

export async function heartbeatPass() {
  if (heartbeatBusy || !runsUnpaused()) return;
  heartbeatBusy = true;
  const session = sessionStore.getState().currentSession;
  try {
    sessionStore.getState().heartbeatSending();
    const answer = await commands.sendHeartbeat();
    sessionStore.getState().heartbeatAnswered(answer, session);
    const counts = await commands.getActivityCounts();
    sessionStore.getState().updateActivity(counts);
  } catch {
    sessionStore.getState().heartbeatFailed();
  } finally {
    heartbeatBusy = false;
  }
}

export function startSessionRuntime(): () => void {
  heartbeatBusy = false;
  // The page tick rests while the page is hidden, where nobody sees the clock. Once it shows
  // again it adds the steps it missed since the clock last moved, by its own step or the native
  // value, so the clock reads as if it had never stopped. The span is steady: a date and time
  // set meanwhile adds or takes nothing.
  let clockMovedAt = steadyNow();
  // The native clock sends its value once a second: while it keeps coming, the page's own step
  // leaves the clock to it. Each value puts that step off, so it wakes the page only once a value
  // is late, and then steps once a second until values come again.
  let nativeAt = Number.NEGATIVE_INFINITY;
  const step = () => {
    if (steadyNow() - nativeAt < TICK_MS + NATIVE_LATE_MS) return;
    clockMovedAt = steadyNow();
    if (runsUnpaused()) sessionStore.getState().tick();
  };
  const catchUp = () => {
    const missed = Math.floor((steadyNow() - clockMovedAt) / TICK_MS);
    if (missed <= 0) return;
    clockMovedAt += missed * TICK_MS;
    sessionStore.getState().catchUp(missed);
  };
  let stepTimer: ReturnType<typeof setTimeout> | null = null;
  let shown = false;
  const stepIn = (ms: number) => {
    if (stepTimer !== null) clearTimeout(stepTimer);
    stepTimer = shown ? setTimeout(onStepTimer, ms) : null;
  };
  const onStepTimer = () => {
    step();
    stepIn(TICK_MS);
  };
  const endTick = whileShown(() => {
    shown = true;
    catchUp();
    stepIn(TICK_MS);
    return () => {
      shown = false;
      stepIn(0);
    };
  });
  const heartbeat = setInterval(() => void heartbeatPass(), HEARTBEAT_MS);
  // The server's figures and the native read set the clock too: the page's next step is a second
  // after that, not at once.
  const endMoves = sessionStore.subscribe((s, before) => {
    if (s.elapsedSeconds !== before.elapsedSeconds) stepIn(TICK_MS);
  });
  const endElapsed = holdSubscription('session-elapsed', (event) => {
    clockMovedAt = steadyNow();
    nativeAt = clockMovedAt;
    sessionStore.getState().takeNativeElapsed(event.payload);
    stepIn(TICK_MS + NATIVE_LATE_MS);
  });
  const endFigures = onRealtimeEvent(RealtimeEvent.SessionUpdated, (message) => {
    sessionStore.getState().takeSessionUpdate((message.payload ?? {}) as Record<string, unknown>);
  });
  return () => {
    endTick();
    clearInterval(heartbeat);
    endMoves();
    endElapsed();
    endFigures();
  };
}
