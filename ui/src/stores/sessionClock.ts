// The session clock and the sync status: the page tick, the native clock, the heartbeat's
// outcome and the server's figures.
import { now } from '../lib/now';
import { isNumber } from './policy';
import { isObject, OFFLINE_AFTER_PASSES, type GetSession, type SessionActions, type SessionFields, type SetSession } from './sessionTypes';

type ClockActions = Pick<
  SessionActions,
  'tick' | 'catchUp' | 'takeNativeElapsed' | 'raiseElapsed' | 'heartbeatSending' | 'heartbeatAnswered' | 'heartbeatFailed' | 'takeSessionUpdate'
>;

export function sessionClock(set: SetSession, get: GetSession): ClockActions {
  return {
    tick() {
      const s = get();
      if (s.isRunning && !s.isPaused) set({ elapsedSeconds: s.elapsedSeconds + 1 });
    },

    // Seconds the page tick missed while the page was hidden.
    catchUp(missedSeconds) {
      const s = get();
      if (s.isRunning && !s.isPaused) set({ elapsedSeconds: s.elapsedSeconds + missedSeconds });
    },

    // The native clock's "session-elapsed" value; a text payload is read as a number.
    takeNativeElapsed(payload) {
      const value = typeof payload === 'string' ? (payload.trim() === '' ? NaN : Number(payload)) : payload;
      if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return;
      if (!get().isRunning) return;
      set({ elapsedSeconds: Math.floor(value) });
    },

    // The native clock read on the timer card only ever raises ours.
    raiseElapsed(seconds) {
      if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return;
      const s = get();
      if (s.isRunning && !s.isPaused && seconds > s.elapsedSeconds) set({ elapsedSeconds: seconds });
    },

    // An offline page stays offline while the next heartbeat is out: only its delivery changes that.
    heartbeatSending() {
      if (get().syncStatus !== 'offline') set({ syncStatus: 'syncing' });
    },

    heartbeatAnswered(answer, askedFor) {
      const s = get();
      // Held natively until the realtime channel connects again: it has reached nobody yet.
      if (isObject(answer) && answer.delivered === false) {
        const missed = s.undeliveredPasses + 1;
        set({ undeliveredPasses: missed, syncStatus: missed >= OFFLINE_AFTER_PASSES ? 'offline' : 'syncing' });
        return;
      }
      const update: Partial<SessionFields> = {
        syncStatus: 'synced',
        lastSyncAt: now(),
        heartbeatCount: s.heartbeatCount + 1,
        undeliveredPasses: 0,
        offlineNotice: null,
      };
      // Figures that come back after the session ended or was replaced belong to no clock on the page.
      const sameSession = s.isRunning && s.currentSession === askedFor;
      if (sameSession && isObject(answer) && isNumber(answer.totalSeconds)) {
        update.serverActiveSeconds = isNumber(answer.activeSeconds) ? answer.activeSeconds : null;
        update.serverIdleSeconds = isNumber(answer.idleSeconds) ? answer.idleSeconds : null;
        if (isNumber(answer.activeSeconds) && isNumber(answer.idleSeconds)) {
          update.elapsedSeconds = answer.activeSeconds + answer.idleSeconds;
        }
      }
      set(update);
    },

    heartbeatFailed() {
      set({ syncStatus: 'offline', undeliveredPasses: get().undeliveredPasses + 1 });
    },

    // The server's figures of a "session.updated" for the current session; a completed one is
    // the server's close, handled apart.
    takeSessionUpdate(payload) {
      const session = get().currentSession;
      if (typeof payload.sessionId !== 'string' || !session || payload.sessionId !== session.id) return;
      if (payload.status === 'completed') return;
      const { activeSeconds: active, idleSeconds: idle } = payload;
      const update: Partial<SessionFields> = { syncStatus: 'synced', lastSyncAt: now(), undeliveredPasses: 0 };
      if (isNumber(active)) update.serverActiveSeconds = active;
      if (isNumber(idle)) update.serverIdleSeconds = idle;
      if (isNumber(active) && isNumber(idle)) update.elapsedSeconds = active + idle;
      set(update);
    },
  };
}
