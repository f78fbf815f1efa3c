// What the session store keeps around the sessions: the day's total, the server's close, the
// prompts' memory and the activity flag.
import { commands } from '../bridge/commands';
import { now } from '../lib/now';
import { isNumber } from './policy';
import { isObject, type GetSession, type SessionActions, type SetSession } from './sessionTypes';
import type { followWorkspace } from './workspace';

type MemoryActions = Pick<
  SessionActions,
  | 'updateActivity'
  | 'loadDailyStats'
  | 'setActivePrompt'
  | 'handleServerSessionClosed'
  | 'dismissServerEndedSession'
  | 'markStartPromptHandled'
  | 'acknowledgeIdle'
  | 'dismissRestartPrompt'
  | 'forgetLastStop'
>;

export function sessionMemory(set: SetSession, get: GetSession, workspace: ReturnType<typeof followWorkspace>): MemoryActions {
  return {
    updateActivity(counts) {
      const detected = counts?.fakeDetected === true;
      const before = get().fakeInputDetected;
      set({ fakeInputDetected: detected });
      if (detected && !before) commands.focusMainWindow().catch(() => {});
    },

    async loadDailyStats() {
      const mine = workspace.mark();
      try {
        const answer = await commands.getDailyStats();
        if (workspace.still(mine) && isObject(answer) && isNumber(answer.todayTotalSeconds)) {
          set({ todayTotalSeconds: answer.todayTotalSeconds });
        }
      } catch {
        // keep the estimate we have
      }
    },

    setActivePrompt(prompt) {
      set({ activePrompt: prompt });
    },

    handleServerSessionClosed(close) {
      const session = get().currentSession;
      if (!session || session.id !== close.sessionId) return;
      set({
        isRunning: false,
        isPaused: false,
        currentSession: null,
        transitionAction: null,
        elapsedSeconds: 0,
        syncStatus: 'offline',
        serverEndedSession: { reason: close.reason, totalSeconds: close.totalSeconds, at: now() },
        activePrompt: null,
      });
      void get().loadDailyStats();
    },

    dismissServerEndedSession() {
      set({ serverEndedSession: null });
    },

    markStartPromptHandled() {
      set({ activePrompt: null, startPromptDismissedFor: now() });
    },

    acknowledgeIdle() {
      set({ activePrompt: null, idleAckAt: now() });
    },

    dismissRestartPrompt() {
      set({ activePrompt: null, lastSessionStopAt: null, startPromptDismissedFor: now() });
    },

    forgetLastStop() {
      set({ lastSessionStopAt: null });
    },
  };
}
