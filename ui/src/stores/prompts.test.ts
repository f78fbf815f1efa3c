import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative, settle } from '../test/native';
import { authStore, resetAuthStore } from './authStore';
import { startPermissionMonitor, permissionStore } from './permission';
import { startPromptController } from './prompts';
import { pageState, resetPageStores, setPageState } from '../test/stores';

// Monday 5 January 2026, 10:00:00 UTC.
const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);
let native: FakeNative;
let stopController: () => void;
let idle: number | null;
let counts: { mouse: number; keyboard: number };
const session = pageState;
const prompt = () => session().activePrompt;

function launch(extra: Record<string, unknown> = {}) {
  native.on('get_launch_info', () => ({
    launchedAtUnix: T0 / 1000,
    wasAutostarted: false,
    isWorkingDay: true,
    autostartEnabled: false,
    platform: 'linux',
    ...extra,
  }));
}

async function signIn() {
  authStore.setState({ isAuthenticated: true });
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  localStorage.clear();
  resetAuthStore();
  resetPageStores();
  idle = 0;
  counts = { mouse: 0, keyboard: 0 };
  native = new FakeNative().install();
  native
    .on('get_activity_counts', () => ({ ...counts, fakeDetected: false }))
    .on('get_os_idle_seconds', () => idle)
    .on('focus_main_window', () => null)
    .on('start_session', () => ({ id: 's1' }))
    .on('stop_session', () => null)
    .on('get_settings', () => null)
    .on('get_daily_stats', () => null);
  launch();
  stopController = startPromptController();
});
afterEach(() => {
  stopController();
  vi.useRealTimers();
});

describe('start prompt', () => {
  it('opens 5 minutes after launch on a working day, then focuses the window', async () => {
    await signIn();
    await vi.advanceTimersByTimeAsync(4 * 60_000);
    expect(prompt()).toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(prompt()).toEqual({ kind: 'start', reason: 'manual' });
    expect(native.callsOf('focus_main_window')).toHaveLength(1);
  });

  it('says autostart when the launch was at login', async () => {
    launch({ wasAutostarted: true, launchedAtUnix: T0 / 1000 - 600 });
    await signIn();
    await vi.advanceTimersByTimeAsync(2000);
    expect(prompt()).toEqual({ kind: 'start', reason: 'autostart' });
  });

  it('never opens on a weekend day', async () => {
    launch({ isWorkingDay: false, launchedAtUnix: T0 / 1000 - 3600 });
    await signIn();
    await vi.advanceTimersByTimeAsync(20 * 60_000);
    expect(prompt()).toBeNull();
  });

  it('comes back no sooner than 5 minutes after a skip', async () => {
    launch({ launchedAtUnix: T0 / 1000 - 600 });
    await signIn();
    await vi.advanceTimersByTimeAsync(2000);
    expect(prompt()?.kind).toBe('start');
    session().markStartPromptHandled();
    await vi.advanceTimersByTimeAsync(299_000);
    expect(prompt()).toBeNull();
    await vi.advanceTimersByTimeAsync(2000);
    expect(prompt()?.kind).toBe('start');
  });

  it('is silent when the launch information cannot be read, and stops at sign-out', async () => {
    native.on('get_launch_info', () => {
      throw 'boom';
    });
    await signIn();
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(prompt()).toBeNull();
    expect(native.callsOf('get_os_idle_seconds')).toHaveLength(0);
    authStore.setState({ isAuthenticated: false });
    launch({ launchedAtUnix: T0 / 1000 - 600 });
    await signIn();
    await vi.advanceTimersByTimeAsync(2000);
    expect(prompt()?.kind).toBe('start');
    authStore.setState({ isAuthenticated: false });
    const passes = native.callsOf('get_os_idle_seconds').length;
    expect(passes).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.callsOf('get_os_idle_seconds')).toHaveLength(passes);
  });
});

describe('restart prompt', () => {
  async function stopAt() {
    setPageState({ selectedProjectId: 'p1', selectedTaskId: 't1' });
    await session().start();
    await vi.advanceTimersByTimeAsync(2000);
    await session().stop();
  }

  it('opens on input from 15 s after a stop, with the last project and task', async () => {
    await signIn();
    await stopAt();
    const stoppedAt = Date.now();
    await vi.advanceTimersByTimeAsync(13_000);
    expect(prompt()).toBeNull();
    await vi.advanceTimersByTimeAsync(4_000);
    expect(prompt()).toEqual({ kind: 'restart', lastProjectId: 'p1', lastTaskId: 't1' });
    expect(Date.now() - stoppedAt).toBeLessThanOrEqual(17_000);
  });

  it('without input never opens; after 30 minutes the stop is forgotten and the start prompt may come', async () => {
    idle = 10_000;
    await signIn();
    await stopAt();
    await vi.advanceTimersByTimeAsync(1800_000);
    expect(prompt()).toBeNull();
    await vi.advanceTimersByTimeAsync(4_000);
    expect(session().lastSessionStopAt).toBeNull();
    expect(prompt()?.kind).toBe('start');
  });

  it('uses the counters when the system reports no idle time', async () => {
    idle = null;
    await signIn();
    await stopAt();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(prompt()).toBeNull();
    counts = { mouse: 2, keyboard: 1 };
    await vi.advanceTimersByTimeAsync(2_000);
    expect(prompt()?.kind).toBe('restart');
  });
});

describe('what a pass reads', () => {
  it.each([
    ['idle seconds', 0, () => 3],
    ['no idle time', 1, () => null],
    ['a failed idle read', 1, () => {
      throw 'no idle time here';
    }],
  ])('with %s it reads the counters %d times a pass', async (_what, perPass, answer) => {
    native.on('get_os_idle_seconds', answer);
    await signIn();
    const idleReads = native.callsOf('get_os_idle_seconds').length;
    const countReads = native.callsOf('get_activity_counts').length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.callsOf('get_os_idle_seconds')).toHaveLength(idleReads + 5);
    expect(native.callsOf('get_activity_counts')).toHaveLength(countReads + 5 * perPass);
  });

  it('compares the counters only across passes that read them', async () => {
    idle = null;
    await signIn();
    setPageState({ selectedProjectId: 'p1', selectedTaskId: 't1' });
    await session().start();
    await vi.advanceTimersByTimeAsync(2000);
    await session().stop();
    // While the system gives idle time the counters are not read, however far they move.
    idle = 100;
    counts = { mouse: 50, keyboard: 0 };
    await vi.advanceTimersByTimeAsync(16_000);
    idle = null;
    await vi.advanceTimersByTimeAsync(6_000);
    expect(prompt()).toBeNull();
    counts = { mouse: 53, keyboard: 0 };
    await vi.advanceTimersByTimeAsync(2_000);
    expect(prompt()?.kind).toBe('restart');
  });
});

describe('idle prompt', () => {
  async function runSession() {
    setPageState({ selectedProjectId: 'p1' });
    await session().start();
  }

  it('opens at 10 minutes of system idle time with the idle figures', async () => {
    await signIn();
    await runSession();
    await vi.advanceTimersByTimeAsync(2000);
    idle = 601;
    await vi.advanceTimersByTimeAsync(2000);
    const now = Date.now();
    expect(prompt()).toEqual({ kind: 'idle', idleSeconds: 601, idleStartedAt: now - 601_000 });
  });

  it('with no system idle time and still counters, opens 10 minutes after the session began', async () => {
    idle = null;
    await signIn();
    await vi.advanceTimersByTimeAsync(2000);
    await runSession();
    await vi.advanceTimersByTimeAsync(598_000);
    expect(prompt()).toBeNull();
    await vi.advanceTimersByTimeAsync(4_000);
    expect(prompt()?.kind).toBe('idle');
  });

  it('keeping the time lets it open again after another 10 minutes; a discard does not', async () => {
    idle = null;
    await signIn();
    await runSession();
    await vi.advanceTimersByTimeAsync(602_000);
    expect(prompt()?.kind).toBe('idle');
    session().acknowledgeIdle();
    await vi.advanceTimersByTimeAsync(590_000);
    expect(prompt()).toBeNull();
    await vi.advanceTimersByTimeAsync(14_000);
    expect(prompt()?.kind).toBe('idle');
    native.on('discard_session_interval', () => null).on('get_recent_screenshots', () => []);
    await session().discardIdle();
    expect(prompt()).toBeNull();
    await vi.advanceTimersByTimeAsync(1_300_000);
    expect(prompt()).toBeNull();
  });

  it('does not count a paused stretch', async () => {
    idle = null;
    await signIn();
    await runSession();
    setPageState({ isPaused: true });
    await vi.advanceTimersByTimeAsync(900_000);
    setPageState({ isPaused: false });
    await vi.advanceTimersByTimeAsync(4_000);
    expect(prompt()).toBeNull();
  });
});

describe('idle discard', () => {
  it('sends whole seconds, lowers the clock and drops the captures of the stretch', async () => {
    const idleStartedAt = T0 + 400;
    vi.setSystemTime(T0 + 12 * 60_000);
    native.on('discard_session_interval', () => null).on('get_recent_screenshots', () => {
      throw 'offline';
    });
    setPageState({
      currentSession: { id: 's1' },
      isRunning: true,
      elapsedSeconds: 1000,
      activePrompt: { kind: 'idle', idleSeconds: 700, idleStartedAt },
      recentScreenshots: [
        { id: 'before', capturedAt: new Date(T0).toISOString() },
        { id: 'start', capturedAt: new Date(idleStartedAt).toISOString() },
        { id: 'inside', capturedAt: new Date(T0 + 300_000).toISOString() },
        { id: 'unreadable', capturedAt: 'yesterday' },
      ],
    });
    await session().discardIdle();
    expect(native.callsOf('discard_session_interval')[0].args).toEqual({ fromUnix: T0 / 1000, toUnix: T0 / 1000 + 720 });
    expect(session().elapsedSeconds).toBe(280);
    expect(session().recentScreenshots.map((s) => s.id)).toEqual(['before', 'unreadable']);
    expect(prompt()).toBeNull();
    await settle();
    expect(native.callsOf('get_daily_stats')).toHaveLength(1);
  });

  it('does nothing for another prompt or without a session', async () => {
    setPageState({ activePrompt: { kind: 'start', reason: 'manual' }, currentSession: { id: 's' } });
    await session().discardIdle();
    setPageState({ activePrompt: { kind: 'idle', idleSeconds: 1, idleStartedAt: T0 }, currentSession: null });
    await session().discardIdle();
    expect(prompt()?.kind).toBe('idle');
    expect(native.callsOf('discard_session_interval')).toHaveLength(0);
  });
});

describe('permission monitor', () => {
  let stopMonitor: () => void;
  afterEach(() => stopMonitor?.());

  it('rechecks 10 s after granted and 3 s otherwise; losing it pauses a running session', async () => {
    let granted = true;
    native.on('check_screen_recording_permission', () => ({ hasPermission: granted }));
    native.on('pause_session', () => null);
    stopMonitor = startPermissionMonitor();
    expect(permissionStore.getState().state).toBe('checking');
    await signIn();
    expect(permissionStore.getState().state).toBe('granted');
    setPageState({ isRunning: true, isPaused: false, currentSession: { id: 's' } });
    granted = false;
    await vi.advanceTimersByTimeAsync(9_999);
    expect(native.callsOf('check_screen_recording_permission')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(permissionStore.getState().state).toBe('denied');
    expect(session().isPaused).toBe(true);
    expect(native.callsOf('pause_session')).toHaveLength(1);
    expect(native.callsOf('focus_main_window')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(native.callsOf('check_screen_recording_permission')).toHaveLength(3);
    granted = true;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(permissionStore.getState().state).toBe('granted');
    expect(session().isPaused).toBe(true);
  });

  it('returns to checking at sign-out and drops answers still under way', async () => {
    const pending = native.deferred('check_screen_recording_permission');
    stopMonitor = startPermissionMonitor();
    await signIn();
    authStore.setState({ isAuthenticated: false });
    pending[0].resolve({ hasPermission: true });
    await settle();
    expect(permissionStore.getState()).toMatchObject({ state: 'checking', last: 'checking' });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(native.callsOf('check_screen_recording_permission')).toHaveLength(1);
  });
});
