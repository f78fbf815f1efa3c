// The session actions the user asks for: start, stop, pause, resume, the note and the idle
// answers. Each shows its outcome at once and undoes it only when the native side refuses.
import { commands } from '../bridge/commands';
import { now } from '../lib/now';
import { catalogueStore } from './catalogueStore';
import { screenshotStore } from './screenshotStore';
import { settingsStore } from './settingsStore';
import { freshSyncFields, isObject, isQueuedAnswer, SAVED_OFFLINE, type GetSession, type SessionActions, type SetSession } from './sessionTypes';

type CommandActions = Pick<
  SessionActions,
  'start' | 'stop' | 'pause' | 'resume' | 'setNotes' | 'saveNotes' | 'restartLastSession' | 'discardIdle' | 'stopFromIdle'
>;

// Every session action and every sign-out starts a new turn. An answer that comes back in a
// later turn was asked for a session the page no longer shows, so it changes nothing.
export type Turns = { next(): number; still(mine: number): boolean };
export function makeTurns(): Turns {
  let turn = 0;
  return { next: () => ++turn, still: (mine) => mine === turn };
}

export function sessionCommands(set: SetSession, get: GetSession, turns: Turns): CommandActions {
  const nextTurn = turns.next;
  const stillCurrent = turns.still;

  // A command the backend answered itself says the connection works; one queued natively says
  // it does not, and the user reads that their action is kept.
  const noteDelivery = (answer: unknown) => {
    if (isQueuedAnswer(answer)) set({ syncStatus: 'offline', offlineNotice: SAVED_OFFLINE });
    else set({ offlineNotice: null });
  };

  // Pause and resume mirror each other: flip at once, flip back on failure. One the backend could
  // not hear yet is queued natively and holds there as it does here.
  const flipPause = async (toPaused: boolean) => {
    const s = get();
    if (s.transitionAction || !s.isRunning || s.isPaused === toPaused) return;
    const mine = nextTurn();
    set({ isPaused: toPaused, transitionAction: toPaused ? 'pause' : 'resume' });
    try {
      const answer = await (toPaused ? commands.pauseSession() : commands.resumeSession());
      if (stillCurrent(mine)) noteDelivery(answer);
    } catch {
      if (stillCurrent(mine)) set({ isPaused: !toPaused });
    } finally {
      if (stillCurrent(mine)) set({ transitionAction: null });
    }
  };

  return {
    async start() {
      if (get().transitionAction || get().isRunning) return;
      // A start asked for while the workspace's projects load goes out once they have: the
      // default project is chosen by then.
      if (catalogueStore.getState().projectsLoading) await catalogueStore.getState().projectsLoaded();
      const s = get();
      if (s.transitionAction || s.isRunning) return;
      const choice = catalogueStore.getState();
      if (!choice.selectedProjectId) {
        console.log('Please select a project first');
        return;
      }
      const projectId = choice.selectedProjectId;
      const taskId = choice.selectedTaskId || '';
      const mine = nextTurn();
      set({
        isRunning: true,
        isPaused: false,
        transitionAction: 'start',
        elapsedSeconds: 0,
        serverEndedSession: null,
        syncStatus: 'syncing',
        ...freshSyncFields,
        activePrompt: null,
        lastSessionProjectId: projectId,
        lastSessionTaskId: taskId,
      });
      let session: unknown;
      try {
        session = await commands.startSession(projectId, taskId);
      } catch (error) {
        console.log('Failed to start session:', error);
        if (stillCurrent(mine)) {
          set({ isRunning: false, isPaused: false, transitionAction: null, elapsedSeconds: 0, currentSession: null });
        }
        return;
      }
      if (!stillCurrent(mine)) return;
      set({ currentSession: isObject(session) ? session : null, transitionAction: null });
      void settingsStore.getState().loadSettings();
    },

    async stop() {
      const s = get();
      if (s.transitionAction || !s.isRunning) return;
      const snapshot = {
        currentSession: s.currentSession,
        isRunning: s.isRunning,
        isPaused: s.isPaused,
        elapsedSeconds: s.elapsedSeconds,
        todayTotalSeconds: s.todayTotalSeconds,
        lastSessionStopAt: s.lastSessionStopAt,
        lastSessionProjectId: s.lastSessionProjectId,
        lastSessionTaskId: s.lastSessionTaskId,
        activePrompt: s.activePrompt,
        startPromptDismissedFor: s.startPromptDismissedFor,
      };
      const choice = catalogueStore.getState();
      const at = now();
      const mine = nextTurn();
      set({
        transitionAction: 'stop',
        currentSession: null,
        isRunning: false,
        isPaused: false,
        elapsedSeconds: 0,
        todayTotalSeconds: s.todayTotalSeconds + s.elapsedSeconds,
        lastSessionStopAt: at,
        lastSessionProjectId: choice.selectedProjectId || s.lastSessionProjectId,
        lastSessionTaskId: choice.selectedTaskId || s.lastSessionTaskId,
        activePrompt: null,
        startPromptDismissedFor: at,
      });
      try {
        const answer = await commands.stopSession();
        if (stillCurrent(mine)) {
          noteDelivery(answer);
          if (!isQueuedAnswer(answer)) void get().loadDailyStats();
        }
      } catch (error) {
        console.log('Failed to stop session:', error);
        // Never bring a session back across a sign-out.
        if (stillCurrent(mine)) set(snapshot);
      } finally {
        if (stillCurrent(mine)) set({ transitionAction: null });
      }
    },

    pause: () => flipPause(true),
    resume: () => flipPause(false),

    setNotes(text) {
      set({ notes: text });
    },

    async saveNotes() {
      try {
        noteDelivery(await commands.updateSessionNotes(get().notes));
      } catch {
        // the note stays on the page and goes out with the next save
      }
    },

    // The restart prompt's answer: the last session's project and task fill an empty choice.
    async restartLastSession(lastProjectId, lastTaskId) {
      const choice = catalogueStore.getState();
      const hadTask = choice.selectedTaskId !== '';
      if (lastProjectId && !choice.selectedProjectId) await choice.setProject(lastProjectId);
      if (lastTaskId && !hadTask) catalogueStore.getState().setTask(lastTaskId);
      set({ activePrompt: null, lastSessionStopAt: null });
      await get().start();
    },

    async discardIdle() {
      const s = get();
      const prompt = s.activePrompt;
      if (!prompt || prompt.kind !== 'idle' || !s.currentSession) return;
      const at = now();
      const from = Math.floor(prompt.idleStartedAt / 1000);
      const to = Math.floor(at / 1000);
      if (to <= from) {
        set({ activePrompt: null });
        return;
      }
      const gap = to - from;
      set({ activePrompt: null, elapsedSeconds: Math.max(0, s.elapsedSeconds - gap) });
      const shots = screenshotStore.getState();
      shots.dropCapturedBetween(prompt.idleStartedAt, at);
      try {
        await commands.discardSessionInterval(from, to);
      } catch (error) {
        console.log('Failed to discard idle interval:', error);
      }
      void get().loadDailyStats();
      void shots.loadRecentScreenshots();
    },

    async stopFromIdle() {
      set({ activePrompt: null });
      await get().stop();
    },
  };
}
