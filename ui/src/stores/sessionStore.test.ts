import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative, settle } from '../test/native';
import { authStore, resetAuthStore } from './authStore';
import { catalogueStore } from './catalogueStore';
import { pageState, resetPageStores, setPageState } from '../test/stores';
import { SAVED_OFFLINE } from './sessionTypes';

let native: FakeNative;
const state = pageState;

beforeEach(() => {
  localStorage.clear();
  resetAuthStore();
  resetPageStores();
  native = new FakeNative().install();
  native.on('get_settings', () => null).on('get_daily_stats', () => ({ todayTotalSeconds: 0 }));
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

function running(extra: Parameters<typeof setPageState>[0] = {}) {
  setPageState({
    currentSession: { id: 's1' },
    isRunning: true,
    isPaused: false,
    selectedProjectId: 'p1',
    ...extra,
  });
}

describe('start', () => {
  it('shows the session at once and keeps the answer once the native side confirms', async () => {
    setPageState({ selectedProjectId: 'p1', selectedTaskId: '', syncStatus: 'offline', heartbeatCount: 4, elapsedSeconds: 99 });
    const pending = native.deferred('start_session');
    const started = state().start();
    await settle();
    expect(state()).toMatchObject({
      isRunning: true,
      isPaused: false,
      transitionAction: 'start',
      elapsedSeconds: 0,
      syncStatus: 'syncing',
      heartbeatCount: 0,
      lastSessionProjectId: 'p1',
      lastSessionTaskId: '',
    });
    expect(native.callsOf('start_session')[0].args).toEqual({ projectId: 'p1', taskId: '' });
    pending[0].resolve({ id: 'sess-9' });
    await started;
    expect(state().currentSession).toEqual({ id: 'sess-9' });
    expect(state().transitionAction).toBeNull();
    await settle();
    expect(native.callsOf('get_settings')).toHaveLength(1);
  });

  it('rolls back to no session on failure and leaves the sync status syncing', async () => {
    setPageState({ selectedProjectId: 'p1', selectedTaskId: 't1' });
    native.on('start_session', () => {
      throw 'No org selected';
    });
    await state().start();
    expect(state()).toMatchObject({
      isRunning: false,
      isPaused: false,
      transitionAction: null,
      elapsedSeconds: 0,
      currentSession: null,
      syncStatus: 'syncing',
      lastSessionTaskId: 't1',
    });
    expect(console.log).toHaveBeenCalledWith('Failed to start session:', 'No org selected');
  });

  it('waits for projects still loading and starts with the default project and task they bring', async () => {
    const projects = native.deferred('get_projects');
    native.on('get_tasks', () => [{ id: 't2', title: 'Default task', isDefault: true }]);
    native.on('start_session', () => ({ id: 'sess-1' }));
    const loading = catalogueStore.getState().loadProjects();
    const started = state().start();
    await settle();
    expect(native.callsOf('start_session')).toHaveLength(0);
    expect(state().isRunning).toBe(false);
    projects[0].resolve([{ id: 'p1', name: 'A' }, { id: 'p2', name: 'B', isDefault: true }]);
    await loading;
    await started;
    expect(native.callsOf('start_session').map((c) => c.args)).toEqual([{ projectId: 'p2', taskId: 't2' }]);
    expect(state()).toMatchObject({ isRunning: true, currentSession: { id: 'sess-1' } });
    expect(console.log).not.toHaveBeenCalledWith('Please select a project first');
  });

  it('does nothing without a project, or while a session runs or a transition is under way', async () => {
    await state().start();
    expect(console.log).toHaveBeenCalledWith('Please select a project first');
    expect(state().isRunning).toBe(false);

    const pending = native.deferred('start_session');
    setPageState({ selectedProjectId: 'p1' });
    const first = state().start();
    await state().start();
    await settle();
    expect(native.callsOf('start_session')).toHaveLength(1);
    pending[0].resolve({ id: 'a' });
    await first;

    setPageState({ isRunning: false, transitionAction: 'stop' });
    await state().start();
    expect(native.callsOf('start_session')).toHaveLength(1);
  });
});

describe('stop', () => {
  it('ends the session at once and adds the session to the day total', async () => {
    running({ elapsedSeconds: 600, todayTotalSeconds: 3600, selectedTaskId: 't2' });
    const stats = native.deferred('get_daily_stats');
    const pending = native.deferred('stop_session');
    const stopping = state().stop();
    await settle();
    expect(state()).toMatchObject({
      transitionAction: 'stop',
      isRunning: false,
      currentSession: null,
      elapsedSeconds: 0,
      todayTotalSeconds: 4200,
      lastSessionProjectId: 'p1',
      lastSessionTaskId: 't2',
    });
    pending[0].resolve(null);
    await stopping;
    await settle();
    expect(state().transitionAction).toBeNull();
    stats[0].resolve({ todayTotalSeconds: 4321 });
    await settle();
    expect(state().todayTotalSeconds).toBe(4321);
  });

  it('puts the snapshot back exactly when stop_session fails', async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    try {
      const before = {
        currentSession: { id: 's1', startedAt: 'x' },
        isRunning: true,
        isPaused: true,
        elapsedSeconds: 777,
        todayTotalSeconds: 1000,
        lastSessionStopAt: 5,
        lastSessionProjectId: 'old-p',
        lastSessionTaskId: 'old-t',
        activePrompt: { kind: 'idle' as const, idleSeconds: 601, idleStartedAt: 3 },
        startPromptDismissedFor: 7,
      };
      setPageState({ ...before, selectedProjectId: 'p9', selectedTaskId: 't9' });
      native.on('stop_session', () => {
        throw 'API error: 500 Internal Server Error';
      });
      // Something moves the clock while the stop is out; the snapshot wins.
      const stopping = state().stop();
      setPageState({ elapsedSeconds: 3 });
      await stopping;
      const after = state();
      for (const [key, value] of Object.entries(before)) expect(after[key as keyof typeof after]).toEqual(value);
      expect(after.transitionAction).toBeNull();
      expect(native.callsOf('get_daily_stats')).toHaveLength(0);
      expect(console.log).toHaveBeenCalledWith('Failed to stop session:', 'API error: 500 Internal Server Error');
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps the earlier remembered project and task when none is selected', async () => {
    running({ selectedProjectId: '', selectedTaskId: '', lastSessionProjectId: 'p0', lastSessionTaskId: 't0' });
    native.on('stop_session', () => null);
    await state().stop();
    expect(state().lastSessionProjectId).toBe('p0');
    expect(state().lastSessionTaskId).toBe('t0');
  });
});

describe('pause and resume', () => {
  it.each([
    ['pause', 'pause_session', false, true],
    ['resume', 'resume_session', true, false],
  ] as const)('%s flips at once and rolls back silently on failure', async (action, cmd, pausedBefore, pausedDuring) => {
    running({ isPaused: pausedBefore });
    const pending = native.deferred(cmd);
    const acting = state()[action]();
    await settle();
    expect(state().isPaused).toBe(pausedDuring);
    expect(state().transitionAction).toBe(action);
    // A second action meanwhile is refused.
    await state().stop();
    expect(state().isRunning).toBe(true);
    pending[0].reject(new Error('offline'));
    await acting;
    expect(state().isPaused).toBe(pausedBefore);
    expect(state().transitionAction).toBeNull();
    expect(console.log).not.toHaveBeenCalled();
  });

  it.each([
    ['pause', 'pause_session', false, { isRunning: true, isPaused: true }],
    ['resume', 'resume_session', true, { isRunning: true, isPaused: false }],
    ['stop', 'stop_session', false, { isRunning: false, isPaused: false, currentSession: null }],
    ['saveNotes', 'update_session_notes', false, { isRunning: true, isPaused: false }],
  ] as const)('a %s the native side queued takes effect and says it is saved offline', async (action, cmd, pausedBefore, after) => {
    running({ isPaused: pausedBefore, syncStatus: 'synced', elapsedSeconds: 60, todayTotalSeconds: 100 });
    native.on(cmd, () => ({ status: 'queued_offline' }));
    await state()[action]();
    expect(state()).toMatchObject({ ...after, transitionAction: null, syncStatus: 'offline', offlineNotice: SAVED_OFFLINE });
    expect(native.callsOf(cmd)).toHaveLength(1);
    // The backend cannot give the day's total now: the page keeps its own estimate.
    expect(native.callsOf('get_daily_stats')).toHaveLength(0);
  });

  it('a command the backend answered clears the offline notice', async () => {
    running({ syncStatus: 'offline', offlineNotice: SAVED_OFFLINE });
    native.on('pause_session', () => ({ id: 's1', status: 'paused' }));
    await state().pause();
    expect(state()).toMatchObject({ isPaused: true, offlineNotice: null });
  });

  it('refuses pause while paused and resume while running', async () => {
    running({ isPaused: true });
    await state().pause();
    running({ isPaused: false });
    await state().resume();
    expect(native.callsOf('pause_session')).toHaveLength(0);
    expect(native.callsOf('resume_session')).toHaveLength(0);
  });
});

describe('server close and activity', () => {
  it('ends only the current session', async () => {
    running({ elapsedSeconds: 50 });
    state().handleServerSessionClosed({ sessionId: 'other', reason: 'stale', totalSeconds: 10 });
    expect(state().isRunning).toBe(true);
    state().handleServerSessionClosed({ sessionId: 's1', reason: 'stale', totalSeconds: 10 });
    expect(state()).toMatchObject({ isRunning: false, elapsedSeconds: 0, syncStatus: 'offline', currentSession: null });
    expect(state().serverEndedSession).toMatchObject({ reason: 'stale', totalSeconds: 10 });
    await settle();
    expect(native.callsOf('get_daily_stats')).toHaveLength(1);
  });

  it('focuses the window only when fake input is first detected', async () => {
    native.on('focus_main_window', () => null);
    state().updateActivity({ fakeDetected: true });
    state().updateActivity({ fakeDetected: true });
    state().updateActivity({ fakeDetected: false });
    state().updateActivity({ fakeDetected: true });
    await settle();
    expect(native.callsOf('focus_main_window')).toHaveLength(2);
  });
});

describe('sign-in and sign-out seen by the session store', () => {
  const signIn = (user: Record<string, unknown> | null = null) => authStore.setState({ isAuthenticated: true, user });
  const signOut = () => authStore.setState({ isAuthenticated: false, user: null });

  it('sign-out ends the session and the prompt memory; sign-in takes the notice preference', () => {
    native.on('set_notify_on_screenshot', () => null);
    signIn();
    running({ elapsedSeconds: 40, transitionAction: 'pause', lastSessionStopAt: 5, activePrompt: { kind: 'start', reason: 'manual' } });
    signOut();
    expect(state()).toMatchObject({
      isRunning: false,
      transitionAction: null,
      elapsedSeconds: 0,
      currentSession: null,
      activePrompt: null,
      lastSessionStopAt: null,
      selectedProjectId: 'p1',
    });
    signIn({ notifyOnScreenshot: false });
    expect(state().notifyOnScreenshot).toBe(false);
    expect(native.callsOf('set_notify_on_screenshot').map((c) => c.args)).toEqual([{ enabled: false }]);
  });

  it.each([
    ['pause', 'pause_session', false],
    ['resume', 'resume_session', true],
  ] as const)('a %s that fails after sign-out and a newer start changes neither', async (action, cmd, paused) => {
    signIn();
    running({ isPaused: paused });
    const answer = native.deferred(cmd);
    const flipping = state()[action]();
    await settle();
    signOut();
    signIn();
    const starting = native.deferred('start_session');
    const started = state().start();
    await settle();
    answer[0].reject('offline');
    await flipping;
    expect(state()).toMatchObject({ isRunning: true, isPaused: false, transitionAction: 'start' });
    starting[0].resolve({ id: 's2' });
    await started;
    expect(state()).toMatchObject({ currentSession: { id: 's2' }, transitionAction: null });
  });
});

describe('change of workspace', () => {
  // The native side answers for the workspace it was last told about.
  const catalogue: Record<string, { projects: unknown[]; tasks: unknown[]; total: number; interval: number }> = {
    o1: { projects: [{ id: 'a1', name: 'Acme site', isDefault: true }], tasks: [{ id: 'at1', title: 'Acme task' }], total: 100, interval: 300 },
    o2: { projects: [{ id: 'b1', name: 'Beta app' }, { id: 'b2', name: 'Beta web', isDefault: true }], tasks: [{ id: 'bt1', title: 'Beta task' }], total: 200, interval: 900 },
  };
  let org = 'o1';
  const answerFor = (pick: (entry: (typeof catalogue)[string]) => unknown) => () => pick(catalogue[org]);

  beforeEach(() => {
    org = 'o1';
    native
      .on('set_active_org', (args) => {
        org = String(args.orgId);
        return null;
      })
      .on('get_projects', answerFor((c) => c.projects))
      .on('get_tasks', answerFor((c) => c.tasks))
      .on('get_daily_stats', answerFor((c) => ({ todayTotalSeconds: c.total })))
      .on('get_settings', answerFor((c) => ({ screenshotIntervalSeconds: c.interval })));
    authStore.setState({ isAuthenticated: true, currentOrgId: 'o1' });
  });

  const beta = { selectedProjectId: 'b2', selectedTaskId: 'bt1', todayTotalSeconds: 200, screenshotIntervalSeconds: 900 };

  it('empties the choices and the restart memory, then loads the projects, day total and settings of the new one', async () => {
    await state().loadProjects();
    setPageState({ lastSessionStopAt: 5, lastSessionProjectId: 'a1', lastSessionTaskId: 'at1' });
    expect(state()).toMatchObject({ selectedProjectId: 'a1', selectedTaskId: 'at1' });
    const pending = native.deferred('get_projects');
    await authStore.getState().setCurrentOrg('o2');
    expect(state()).toMatchObject({
      projects: [],
      tasks: [],
      selectedProjectId: '',
      selectedTaskId: '',
      lastSessionStopAt: null,
      lastSessionProjectId: '',
      lastSessionTaskId: '',
    });
    pending[0].resolve(catalogue.o2.projects);
    await settle();
    expect(state()).toMatchObject({ ...beta, projects: catalogue.o2.projects, tasks: catalogue.o2.tasks });
    expect(native.callsOf('get_daily_stats')).toHaveLength(1);
    expect(native.callsOf('get_settings')).toHaveLength(1);
  });

  type Catalogue = (typeof catalogue)[string];
  it.each([
    ['projects', 'get_projects', (c: Catalogue) => c.projects, () => state().loadProjects()],
    ['day total', 'get_daily_stats', (c: Catalogue) => ({ todayTotalSeconds: c.total }), () => state().loadDailyStats()],
    ['settings', 'get_settings', (c: Catalogue) => ({ screenshotIntervalSeconds: c.interval }), () => state().loadSettings()],
  ] as const)('%s asked for the old workspace and answered after the switch change nothing', async (_name, cmd, answer, load) => {
    const old = native.deferred(cmd);
    const loading = load();
    await settle();
    native.on(cmd, answerFor(answer));
    await authStore.getState().setCurrentOrg('o2');
    await settle();
    expect(state()).toMatchObject(beta);
    old[0].resolve(answer(catalogue.o1));
    await loading;
    await settle();
    expect(state()).toMatchObject({ ...beta, projects: catalogue.o2.projects, tasks: catalogue.o2.tasks });
  });

  it('a restore, a first pick after sign-in and a sign-out are told apart', async () => {
    // Restoring signs in together with the workspace: the signed-in view's loads cover it.
    authStore.setState({ isAuthenticated: false, currentOrgId: null });
    authStore.setState({ isAuthenticated: true, currentOrgId: 'o1' });
    expect(native.callsOf('get_projects')).toHaveLength(0);
    // Signing out keeps the choice, as a session ended on the page does.
    setPageState({ selectedProjectId: 'a1' });
    authStore.setState({ isAuthenticated: false, currentOrgId: null });
    expect(state().selectedProjectId).toBe('a1');
    // A fresh sign-in has no workspace on the page; the first pick is a switch.
    authStore.setState({ isAuthenticated: true });
    await authStore.getState().setCurrentOrg('o2');
    await settle();
    expect(state()).toMatchObject(beta);
  });

  it('a failed switch keeps everything', async () => {
    await state().loadProjects();
    native.on('set_active_org', () => {
      throw 'Stop the current session before switching workspaces.';
    });
    await expect(authStore.getState().setCurrentOrg('o2')).rejects.toThrow('Stop the current session');
    expect(state()).toMatchObject({ selectedProjectId: 'a1', selectedTaskId: 'at1', projects: catalogue.o1.projects });
    expect(native.callsOf('get_projects')).toHaveLength(1);
  });
});
