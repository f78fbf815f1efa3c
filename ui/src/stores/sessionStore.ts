// The work session on the page: its optimistic actions, its clock, the heartbeat figures, the
// day's total and the memory the prompts keep about it.
import { createStore } from 'zustand/vanilla';
import { commands, type ActivityCounts } from '../bridge/commands';
import { now } from '../lib/now';
import { authStore } from './authStore';
import { catalogueStore } from './catalogueStore';
import { isNumber } from './policy';
import { screenshotStore } from './screenshotStore';
import { settingsStore } from './settingsStore';
import { followWorkspace } from './workspace';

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
    lastSyncAt: null,
    heartbeatCount: 0,
    undeliveredPasses: 0,
    offlineNotice: null,
    serverActiveSeconds: null,
    serverIdleSeconds: null,
    serverEndedSession: null,
    todayTotalSeconds: 0,
    ...clearedPromptMemory,
  };
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

// A command's answer for a request that waits natively until the backend can be reached.
export const isQueuedAnswer = (answer: unknown) => isObject(answer) && answer.status === 'queued_offline';

// The page's end of a session without the native side, as at sign-out.
const endedOnPage = {
  isRunning: false,
  isPaused: false,
  transitionAction: null,
  elapsedSeconds: 0,
  currentSession: null,
  ...clearedPromptMemory,
} satisfies Partial<SessionFields>;

export const sessionStore = createStore<SessionState>()((set, get) => {
  // Every session action and every sign-out starts a new turn. An answer that comes back in a
  // later turn was asked for a session the page no longer shows, so it changes nothing.
  let turn = 0;
  const nextTurn = () => ++turn;
  const stillCurrent = (mine: number) => mine === turn;

  // The day total belongs to one workspace. A switch while signed in forgets the last stop, so
  // no restart can send the old workspace's project, and brings the new day total.
  const workspace = followWorkspace(() => {
    set({ lastSessionStopAt: null, lastSessionProjectId: '', lastSessionTaskId: '' });
    void get().loadDailyStats();
  });

  // Sign-out ends the session on the page.
  authStore.subscribe((auth, before) => {
    if (auth.isAuthenticated || !before.isAuthenticated) return;
    nextTurn();
    set(endedOnPage);
  });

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
    ...initialSessionFields(),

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
        lastSyncAt: null,
        heartbeatCount: 0,
        undeliveredPasses: 0,
        offlineNotice: null,
        serverActiveSeconds: null,
        serverIdleSeconds: null,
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
});

export function resetSessionStore() {
  sessionStore.setState(initialSessionFields());
}
