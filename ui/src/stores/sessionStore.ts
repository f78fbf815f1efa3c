import { createStore } from 'zustand/vanilla';
import { commands, type ActivityCounts, type Project, type Task, type User } from '../bridge/commands';
import { projectList, screenshotList, taskList } from '../lib/shapes';
import { authStore } from './authStore';
import {
  clampRiskThreshold,
  clampStreakThreshold,
  defaultSecurityPolicy,
  isNumber,
  readNotifyPreference,
  readSecurityPolicy,
  writeNotifyPreference,
  writeSecurityPolicy,
  type SecurityPolicy,
} from './policy';

export type SyncStatus = 'synced' | 'syncing' | 'offline';
export type TransitionAction = 'start' | 'stop' | 'pause' | 'resume';
export type ServerEndedSession = { reason: string; at: number; totalSeconds: number };
export type ServerClose = { sessionId: string; reason: string; totalSeconds: number };
export type Screenshot = { id: string; capturedAt: string; thumbnailPath?: string | null; [key: string]: unknown };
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
  projects: Project[];
  tasks: Task[];
  selectedProjectId: string;
  selectedTaskId: string;
  notes: string;
  fakeInputDetected: boolean;
  syncStatus: SyncStatus;
  lastSyncAt: number | null;
  heartbeatCount: number;
  serverActiveSeconds: number | null;
  serverIdleSeconds: number | null;
  serverEndedSession: ServerEndedSession | null;
  todayTotalSeconds: number;
  dailyGoalHours: number;
  screenshotIntervalSeconds: number;
  screenshotsEnabled: boolean;
  notifyOnScreenshot: boolean;
  recentScreenshots: Screenshot[];
  securityRiskScoreThreshold: number;
  securityStreakThreshold: number;
  securityImmediatePauseOnInjected: boolean;
  securityPolicyManagedByAdmin: boolean;
  activePrompt: Prompt | null;
  lastSessionStopAt: number | null;
  lastSessionProjectId: string;
  lastSessionTaskId: string;
  startPromptDismissedFor: number | null;
  idleAckAt: number | null;
};

export type SessionActions = {
  loadProjects(): Promise<void>;
  loadTasks(projectId: string): Promise<void>;
  setProject(projectId: string): Promise<void>;
  setTask(taskId: string): void;
  start(): Promise<void>;
  stop(): Promise<void>;
  pause(): Promise<void>;
  resume(): Promise<void>;
  tick(): void;
  setNotes(text: string): void;
  saveNotes(): Promise<void>;
  updateActivity(counts: ActivityCounts | null | undefined): void;
  loadSettings(): Promise<void>;
  loadRecentScreenshots(): Promise<void>;
  manualScreenshot(): Promise<void>;
  loadDailyStats(): Promise<void>;
  setSecurityRiskScoreThreshold(value: number): void;
  setSecurityStreakThreshold(value: number): void;
  setSecurityImmediatePauseOnInjected(flag: boolean): void;
  resetSecurityPolicyDefaults(): void;
  setNotifyOnScreenshot(flag: boolean): void;
  hydrateUserPreferences(user: User | null | undefined): void;
  setActivePrompt(prompt: Prompt | null): void;
  handleServerSessionClosed(close: ServerClose): void;
  dismissServerEndedSession(): void;
  markStartPromptHandled(): void;
  acknowledgeIdle(): void;
  dismissRestartPrompt(): void;
  discardIdle(): Promise<void>;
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
  const policy = readSecurityPolicy();
  return {
    currentSession: null,
    isRunning: false,
    isPaused: false,
    transitionAction: null,
    elapsedSeconds: 0,
    projects: [],
    tasks: [],
    selectedProjectId: '',
    selectedTaskId: '',
    notes: '',
    fakeInputDetected: false,
    syncStatus: 'synced',
    lastSyncAt: null,
    heartbeatCount: 0,
    serverActiveSeconds: null,
    serverIdleSeconds: null,
    serverEndedSession: null,
    todayTotalSeconds: 0,
    dailyGoalHours: 8,
    screenshotIntervalSeconds: 600,
    screenshotsEnabled: true,
    notifyOnScreenshot: readNotifyPreference(),
    recentScreenshots: [],
    securityRiskScoreThreshold: policy.riskScoreThreshold,
    securityStreakThreshold: policy.suspiciousStreakThreshold,
    securityImmediatePauseOnInjected: policy.immediatePauseOnInjected,
    securityPolicyManagedByAdmin: false,
    ...clearedPromptMemory,
  };
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

function pickDefault<T extends { isDefault?: boolean }>(list: T[]): T {
  return list.find((item) => item.isDefault) ?? list[0];
}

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

  // Each change of workspace starts a new generation of loads. Projects, tasks, the day total
  // and the settings belong to one workspace: an answer asked for an earlier one changes nothing.
  let workspace = 0;
  const sameWorkspace = (mine: number) => mine === workspace;

  // A switch while signed in forgets everything chosen or remembered in the old workspace, so
  // no start or restart can send its project, and loads the new one's.
  const switchWorkspace = () => {
    set({
      projects: [],
      tasks: [],
      selectedProjectId: '',
      selectedTaskId: '',
      lastSessionStopAt: null,
      lastSessionProjectId: '',
      lastSessionTaskId: '',
    });
    const s = get();
    void s.loadProjects();
    void s.loadDailyStats();
    void s.loadSettings();
  };

  // Sign-out ends the session on the page; each sign-in brings the user's notice preference.
  authStore.subscribe((auth, before) => {
    if (auth.currentOrgId !== before.currentOrgId) {
      workspace++;
      if (auth.isAuthenticated && before.isAuthenticated) switchWorkspace();
    }
    if (auth.isAuthenticated === before.isAuthenticated) return;
    if (auth.isAuthenticated) {
      get().hydrateUserPreferences(auth.user);
    } else {
      nextTurn();
      set(endedOnPage);
    }
  });

  const policyOf = (s: SessionFields): SecurityPolicy => ({
    riskScoreThreshold: s.securityRiskScoreThreshold,
    suspiciousStreakThreshold: s.securityStreakThreshold,
    immediatePauseOnInjected: s.securityImmediatePauseOnInjected,
  });
  const setPolicy = (policy: SecurityPolicy) => {
    writeSecurityPolicy(policy);
    set({
      securityRiskScoreThreshold: policy.riskScoreThreshold,
      securityStreakThreshold: policy.suspiciousStreakThreshold,
      securityImmediatePauseOnInjected: policy.immediatePauseOnInjected,
    });
  };

  // Pause and resume mirror each other: flip at once, flip back on failure.
  const flipPause = async (toPaused: boolean) => {
    const s = get();
    if (s.transitionAction || !s.isRunning || s.isPaused === toPaused) return;
    const mine = nextTurn();
    set({ isPaused: toPaused, transitionAction: toPaused ? 'pause' : 'resume' });
    try {
      await (toPaused ? commands.pauseSession() : commands.resumeSession());
    } catch {
      if (stillCurrent(mine)) set({ isPaused: !toPaused });
    } finally {
      if (stillCurrent(mine)) set({ transitionAction: null });
    }
  };

  return {
    ...initialSessionFields(),

    async loadProjects() {
      const mine = workspace;
      let answer: unknown;
      try {
        answer = await commands.getProjects();
      } catch {
        return;
      }
      if (!sameWorkspace(mine)) return;
      const projects = projectList(answer);
      set({ projects });
      if (projects.length > 0 && !get().selectedProjectId) {
        const chosen = pickDefault(projects);
        set({ selectedProjectId: chosen.id });
        await get().loadTasks(chosen.id);
      }
    },

    async loadTasks(projectId) {
      // No project means no tasks; there is nothing to ask for.
      if (!projectId) {
        set({ tasks: [] });
        return;
      }
      let answer: unknown;
      let failed = false;
      try {
        answer = await commands.getTasks(projectId);
      } catch {
        failed = true;
      }
      // The user picked another project meanwhile, or another workspace emptied the choice: the
      // load for what is chosen now decides the tasks.
      if (get().selectedProjectId !== projectId) return;
      if (failed) {
        set({ tasks: [] });
        return;
      }
      const tasks = taskList(answer);
      set({ tasks });
      if (tasks.length > 0) set({ selectedTaskId: pickDefault(tasks).id });
    },

    async setProject(projectId) {
      set({ selectedProjectId: projectId, selectedTaskId: '' });
      await get().loadTasks(projectId);
    },

    setTask(taskId) {
      set({ selectedTaskId: taskId });
    },

    async start() {
      const s = get();
      if (s.transitionAction || s.isRunning) return;
      if (!s.selectedProjectId) {
        console.log('Please select a project first');
        return;
      }
      const projectId = s.selectedProjectId;
      const taskId = s.selectedTaskId || '';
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
      void get().loadSettings();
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
      const now = Date.now();
      const mine = nextTurn();
      set({
        transitionAction: 'stop',
        currentSession: null,
        isRunning: false,
        isPaused: false,
        elapsedSeconds: 0,
        todayTotalSeconds: s.todayTotalSeconds + s.elapsedSeconds,
        lastSessionStopAt: now,
        lastSessionProjectId: s.selectedProjectId || s.lastSessionProjectId,
        lastSessionTaskId: s.selectedTaskId || s.lastSessionTaskId,
        activePrompt: null,
        startPromptDismissedFor: now,
      });
      try {
        await commands.stopSession();
        if (stillCurrent(mine)) void get().loadDailyStats();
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

    setNotes(text) {
      set({ notes: text });
    },

    async saveNotes() {
      try {
        await commands.updateSessionNotes(get().notes);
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

    async loadSettings() {
      const mine = workspace;
      let answer: unknown;
      try {
        answer = await commands.getSettings();
      } catch {
        return;
      }
      if (!sameWorkspace(mine) || !isObject(answer)) return;
      const s = get();
      const risk = answer.inputRiskScoreThreshold;
      const streak = answer.inputSuspiciousStreak;
      const immediate = answer.inputImmediatePauseInjected;
      const managed = isNumber(risk) || isNumber(streak) || typeof immediate === 'boolean';
      const policy: SecurityPolicy = {
        riskScoreThreshold: isNumber(risk) ? clampRiskThreshold(risk) : s.securityRiskScoreThreshold,
        suspiciousStreakThreshold: isNumber(streak) ? clampStreakThreshold(streak) : s.securityStreakThreshold,
        immediatePauseOnInjected: typeof immediate === 'boolean' ? immediate : s.securityImmediatePauseOnInjected,
      };
      if (managed) writeSecurityPolicy(policy);
      const interval = answer.screenshotIntervalSeconds;
      const enabled = answer.screenshotsEnabled;
      set({
        screenshotIntervalSeconds: isNumber(interval) ? interval : 600,
        screenshotsEnabled: typeof enabled === 'boolean' ? enabled : true,
        securityRiskScoreThreshold: policy.riskScoreThreshold,
        securityStreakThreshold: policy.suspiciousStreakThreshold,
        securityImmediatePauseOnInjected: policy.immediatePauseOnInjected,
        securityPolicyManagedByAdmin: managed,
      });
    },

    async loadRecentScreenshots() {
      try {
        const shots = screenshotList(await commands.getRecentScreenshots());
        if (shots !== null) set({ recentScreenshots: shots });
      } catch {
        // keep the list we have
      }
    },

    async manualScreenshot() {
      try {
        await commands.takeScreenshot();
        await get().loadRecentScreenshots();
      } catch (error) {
        console.log('Failed to take screenshot:', error);
      }
    },

    async loadDailyStats() {
      const mine = workspace;
      try {
        const answer = await commands.getDailyStats();
        if (sameWorkspace(mine) && isObject(answer) && isNumber(answer.todayTotalSeconds)) {
          set({ todayTotalSeconds: answer.todayTotalSeconds });
        }
      } catch {
        // keep the estimate we have
      }
    },

    setSecurityRiskScoreThreshold(value) {
      setPolicy({ ...policyOf(get()), riskScoreThreshold: clampRiskThreshold(value) });
    },

    setSecurityStreakThreshold(value) {
      setPolicy({ ...policyOf(get()), suspiciousStreakThreshold: clampStreakThreshold(value) });
    },

    setSecurityImmediatePauseOnInjected(flag) {
      setPolicy({ ...policyOf(get()), immediatePauseOnInjected: flag });
    },

    resetSecurityPolicyDefaults() {
      setPolicy({ ...defaultSecurityPolicy });
    },

    setNotifyOnScreenshot(flag) {
      writeNotifyPreference(flag);
      set({ notifyOnScreenshot: flag });
      commands.setNotifyOnScreenshot(flag).catch(() => {});
      commands.updateUserPreferences({ notifyOnScreenshot: flag }).catch(() => {});
      const user = authStore.getState().user;
      if (user) authStore.setState({ user: { ...user, notifyOnScreenshot: flag } });
    },

    hydrateUserPreferences(user) {
      if (typeof user?.notifyOnScreenshot !== 'boolean') return;
      const flag = user.notifyOnScreenshot;
      writeNotifyPreference(flag);
      set({ notifyOnScreenshot: flag });
      commands.setNotifyOnScreenshot(flag).catch(() => {});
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
        serverEndedSession: { reason: close.reason, totalSeconds: close.totalSeconds, at: Date.now() },
        activePrompt: null,
      });
      void get().loadDailyStats();
    },

    dismissServerEndedSession() {
      set({ serverEndedSession: null });
    },

    markStartPromptHandled() {
      set({ activePrompt: null, startPromptDismissedFor: Date.now() });
    },

    acknowledgeIdle() {
      set({ activePrompt: null, idleAckAt: Date.now() });
    },

    dismissRestartPrompt() {
      set({ activePrompt: null, lastSessionStopAt: null, startPromptDismissedFor: Date.now() });
    },

    async discardIdle() {
      const s = get();
      const prompt = s.activePrompt;
      if (!prompt || prompt.kind !== 'idle' || !s.currentSession) return;
      const now = Date.now();
      const from = Math.floor(prompt.idleStartedAt / 1000);
      const to = Math.floor(now / 1000);
      if (to <= from) {
        set({ activePrompt: null });
        return;
      }
      const gap = to - from;
      const kept = s.recentScreenshots.filter((shot) => {
        const at = Date.parse(shot.capturedAt);
        return Number.isNaN(at) || at < prompt.idleStartedAt || at > now;
      });
      set({ activePrompt: null, elapsedSeconds: Math.max(0, s.elapsedSeconds - gap), recentScreenshots: kept });
      try {
        await commands.discardSessionInterval(from, to);
      } catch (error) {
        console.log('Failed to discard idle interval:', error);
      }
      void get().loadDailyStats();
      void get().loadRecentScreenshots();
    },
  };
});

export function resetSessionStore() {
  sessionStore.setState(initialSessionFields());
}
