import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative, settle } from '../test/native';
import { resetAuthStore } from './authStore';
import { HEARTBEAT_MS, startSessionRuntime } from './runtime';
import { resetSessionStore, sessionStore } from './sessionStore';

let native: FakeNative;
let stopRuntime: () => void;
const state = () => sessionStore.getState();
const START = Date.UTC(2026, 0, 5, 9, 0, 0);

beforeEach(async () => {
  vi.useFakeTimers({ now: START });
  localStorage.clear();
  resetAuthStore();
  resetSessionStore();
  native = new FakeNative().install();
  native.on('get_activity_counts', () => ({ fakeDetected: false }));
  stopRuntime = startSessionRuntime();
  await settle();
});
afterEach(() => {
  stopRuntime();
  vi.useRealTimers();
});

const run = (extra = {}) =>
  sessionStore.setState({ currentSession: { id: 's1' }, isRunning: true, isPaused: false, ...extra });

describe('heartbeat', () => {
  it('beats on the page clock every 30 s, not from the session start', async () => {
    native.on('send_heartbeat', () => ({ transport: 'ws' }));
    await vi.advanceTimersByTimeAsync(20_000);
    run();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(native.callsOf('send_heartbeat')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(native.callsOf('send_heartbeat')).toEqual([{ cmd: 'send_heartbeat', args: { status: 'active' } }]);
    expect(state()).toMatchObject({ syncStatus: 'synced', heartbeatCount: 1, lastSyncAt: START + 30_000 });
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(state().heartbeatCount).toBe(2);
    expect(native.callsOf('get_activity_counts')).toHaveLength(2);
  });

  it('skips passes while paused or without a session', async () => {
    native.on('send_heartbeat', () => ({}));
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    run({ isPaused: true });
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(native.callsOf('send_heartbeat')).toHaveLength(0);
  });

  it('never overlaps passes while one is still waiting', async () => {
    const pending = native.deferred('send_heartbeat');
    run();
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS * 3);
    expect(native.callsOf('send_heartbeat')).toHaveLength(1);
    expect(state().syncStatus).toBe('syncing');
    pending[0].resolve({ transport: 'ws' });
    await settle();
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(native.callsOf('send_heartbeat')).toHaveLength(2);
  });

  // The native value just before the pass holds the page tick back: only the answer can move the clock.
  it.each([
    [{ transport: 'ws' }, { serverActiveSeconds: null, serverIdleSeconds: null, elapsedSeconds: 5 }],
    [{ totalSeconds: 120, activeSeconds: 100, idleSeconds: 20 }, { serverActiveSeconds: 100, serverIdleSeconds: 20, elapsedSeconds: 120 }],
    [{ totalSeconds: 120, activeSeconds: 100 }, { serverActiveSeconds: 100, serverIdleSeconds: null, elapsedSeconds: 5 }],
    [{ activeSeconds: 100, idleSeconds: 20 }, { serverActiveSeconds: null, serverIdleSeconds: null, elapsedSeconds: 5 }],
  ])('answer %j sets %j', async (answer, expected) => {
    native.on('send_heartbeat', () => answer);
    run({ elapsedSeconds: 5, isPaused: true });
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS - 1);
    sessionStore.setState({ isPaused: false });
    native.emit('session-elapsed', 5);
    await vi.advanceTimersByTimeAsync(1);
    expect(state()).toMatchObject({ ...expected, syncStatus: 'synced', heartbeatCount: 1 });
  });

  it.each([
    ['ended', { currentSession: null, isRunning: false, elapsedSeconds: 0 }],
    ['replaced', { currentSession: { id: 's2' }, isRunning: true, elapsedSeconds: 3 }],
  ])('figures answered after the session was %s leave the clock alone', async (_how, after) => {
    const pending = native.deferred('send_heartbeat');
    run({ elapsedSeconds: 50 });
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(native.callsOf('send_heartbeat')).toHaveLength(1);
    sessionStore.setState(after);
    pending[0].resolve({ totalSeconds: 120, activeSeconds: 100, idleSeconds: 20 });
    await settle();
    expect(state()).toMatchObject({ elapsedSeconds: after.elapsedSeconds, serverActiveSeconds: null, serverIdleSeconds: null });
  });

  it.each(['send_heartbeat', 'get_activity_counts'])('a failing %s shows offline and the next pass retries', async (cmd) => {
    native.on('send_heartbeat', () => ({ transport: 'ws' }));
    native.on(cmd, () => {
      throw 'No active session';
    });
    run();
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(state().syncStatus).toBe('offline');
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(native.callsOf('send_heartbeat')).toHaveLength(2);
  });
});

describe('delivery', () => {
  const held = { delivered: false, transport: 'ws' };
  const sent = { delivered: true, transport: 'ws' };

  it.each([
    ['one held heartbeat is syncing', [held], 'syncing', 0],
    ['two held in a row are offline', [held, held], 'offline', 0],
    ['three held stay offline', [held, held, held], 'offline', 0],
    ['a delivered one after them is synced', [held, held, sent], 'synced', 1],
    ['a held one after a delivered one is syncing again', [sent, held], 'syncing', 1],
    ['an answer without the flag came over HTTPS and counts', [held, held, {}], 'synced', 1],
  ] as const)('%s', async (_what, answers, status, count) => {
    const queue = [...answers];
    native.on('send_heartbeat', () => queue.shift());
    run({ syncStatus: 'synced' });
    for (let i = 0; i < answers.length; i++) await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(native.callsOf('send_heartbeat')).toHaveLength(answers.length);
    expect(state()).toMatchObject({ syncStatus: status, heartbeatCount: count });
  });

  it('an offline page stays offline while the next heartbeat is out', async () => {
    run({ syncStatus: 'offline', undeliveredPasses: 2 });
    const pending = native.deferred('send_heartbeat');
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(state().syncStatus).toBe('offline');
    pending[0].resolve(sent);
    await settle();
    expect(state()).toMatchObject({ syncStatus: 'synced', undeliveredPasses: 0, lastSyncAt: START + HEARTBEAT_MS });
  });
});

describe('clock', () => {
  it('ticks once a second only while running unpaused', async () => {
    run();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(state().elapsedSeconds).toBe(3);
    sessionStore.setState({ isPaused: true });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(state().elapsedSeconds).toBe(3);
  });

  // While native values keep coming the clock is theirs alone; once one is late the page steps it again.
  it('steps only where the native clock is late', async () => {
    run();
    const seen: number[] = [];
    const end = sessionStore.subscribe((s, before) => {
      if (s.elapsedSeconds !== before.elapsedSeconds) seen.push(s.elapsedSeconds);
    });
    for (const value of [10, 11, 12]) {
      native.emit('session-elapsed', value);
      await vi.advanceTimersByTimeAsync(1_000);
    }
    expect(seen).toEqual([10, 11, 12]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(state().elapsedSeconds).toBe(13);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(state().elapsedSeconds).toBe(15);
    end();
  });

  // A timer that fires only to find the clock already stepped is a wake-up of the page for nothing.
  it('sets no timer off while native values keep coming', async () => {
    stopRuntime();
    let fired = 0;
    const counting = (['setTimeout', 'setInterval'] as const).map((name) => {
      const fake = globalThis[name];
      return vi
        .spyOn(globalThis, name)
        .mockImplementation(((callback: () => void, ms?: number) => fake(() => (fired++, callback()), ms)) as typeof fake);
    });
    try {
      stopRuntime = startSessionRuntime();
      run();
      for (let value = 1; value <= 10; value++) {
        native.emit('session-elapsed', value);
        await vi.advanceTimersByTimeAsync(1_000);
      }
      expect(fired).toBe(0);
      await vi.advanceTimersByTimeAsync(3_000);
      expect(state().elapsedSeconds).toBe(13);
      expect(fired).toBeGreaterThan(0);
    } finally {
      for (const spy of counting) spy.mockRestore();
    }
  });

  it("steps a second after the server's figures set the clock, not at once", async () => {
    native.on('send_heartbeat', () => ({ totalSeconds: 120, activeSeconds: 100, idleSeconds: 20 }));
    run();
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(state().elapsedSeconds).toBe(120);
    await vi.advanceTimersByTimeAsync(999);
    expect(state().elapsedSeconds).toBe(120);
    await vi.advanceTimersByTimeAsync(1);
    expect(state().elapsedSeconds).toBe(121);
  });

  it.each([
    [42, 42],
    ['12.7', 12],
    [12.7, 12],
    [0, 0],
    [-1, 7],
    ['abc', 7],
    ['', 7],
    [null, 7],
    [Number.POSITIVE_INFINITY, 7],
    [{ seconds: 3 }, 7],
  ])('session-elapsed %j sets the clock to %d', (payload, expected) => {
    run({ elapsedSeconds: 7 });
    native.emit('session-elapsed', payload);
    expect(state().elapsedSeconds).toBe(expected);
  });

  it('ignores session-elapsed while no session runs, but takes it while paused', () => {
    native.emit('session-elapsed', 30);
    expect(state().elapsedSeconds).toBe(0);
    run({ isPaused: true, elapsedSeconds: 10 });
    native.emit('session-elapsed', 30);
    expect(state().elapsedSeconds).toBe(30);
  });

  it('takes server figures from session.updated for the current session only', () => {
    run({ elapsedSeconds: 7, syncStatus: 'offline' });
    const send = (payload: unknown) => native.emit('realtime', { type: 'session.updated', payload });
    send({ sessionId: 'other', status: 'active', activeSeconds: 1, idleSeconds: 1 });
    send({ sessionId: 's1', status: 'completed', activeSeconds: 1, idleSeconds: 1 });
    native.emit('realtime', 5);
    expect(state()).toMatchObject({ elapsedSeconds: 7, syncStatus: 'offline' });
    send({ sessionId: 's1', status: 'active', activeSeconds: 300 });
    expect(state()).toMatchObject({ elapsedSeconds: 7, serverActiveSeconds: 300, syncStatus: 'synced', lastSyncAt: START });
    send({ sessionId: 's1', status: 'active', activeSeconds: 300, idleSeconds: 60 });
    expect(state().elapsedSeconds).toBe(360);
  });

  it('stops listening when the runtime ends', () => {
    stopRuntime();
    run({ elapsedSeconds: 7 });
    native.emit('session-elapsed', 99);
    expect(state().elapsedSeconds).toBe(7);
    stopRuntime = () => {};
  });
});

// A stand-in for the document's visibility, which the page tick follows.
describe('clock while the page is hidden', () => {
  const page = Object.assign(new EventTarget(), { visibilityState: 'visible' });
  const setHidden = (hidden: boolean) => {
    page.visibilityState = hidden ? 'hidden' : 'visible';
    page.dispatchEvent(new Event('visibilitychange'));
  };
  beforeEach(() => {
    stopRuntime();
    page.visibilityState = 'visible';
    vi.stubGlobal('document', page);
    stopRuntime = startSessionRuntime();
  });
  afterEach(() => vi.unstubAllGlobals());

  it('rests while hidden and, once shown, reads as if it had never stopped', async () => {
    run();
    await vi.advanceTimersByTimeAsync(2_000);
    const timers = vi.getTimerCount();
    setHidden(true);
    expect(vi.getTimerCount()).toBe(timers - 1);
    await vi.advanceTimersByTimeAsync(5_500);
    expect(state().elapsedSeconds).toBe(2);
    setHidden(false);
    expect(state().elapsedSeconds).toBe(7);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(state().elapsedSeconds).toBe(8);
  });

  it('counts from a native value that came while hidden, not from before it', async () => {
    run();
    await vi.advanceTimersByTimeAsync(2_000);
    setHidden(true);
    await vi.advanceTimersByTimeAsync(3_000);
    native.emit('session-elapsed', 40);
    await vi.advanceTimersByTimeAsync(2_400);
    setHidden(false);
    expect(state().elapsedSeconds).toBe(42);
    native.emit('session-elapsed', 40);
    setHidden(true);
    setHidden(false);
    expect(state().elapsedSeconds).toBe(40);
  });

  it.each([
    ['an hour forward', 3_600_000],
    ['an hour back', -3_600_000],
  ])('moves by the seconds that passed when the date and time are set %s meanwhile', async (_what, shift) => {
    run();
    await vi.advanceTimersByTimeAsync(2_000);
    setHidden(true);
    await vi.advanceTimersByTimeAsync(1_000);
    vi.setSystemTime(Date.now() + shift);
    await vi.advanceTimersByTimeAsync(2_000);
    setHidden(false);
    expect(state().elapsedSeconds).toBe(5);
    vi.setSystemTime(Date.now() - shift);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(state().elapsedSeconds).toBe(6);
  });

  it('adds nothing for a session paused or ended meanwhile', async () => {
    run({ elapsedSeconds: 10 });
    setHidden(true);
    sessionStore.setState({ isPaused: true });
    await vi.advanceTimersByTimeAsync(4_000);
    setHidden(false);
    expect(state().elapsedSeconds).toBe(10);
    setHidden(true);
    sessionStore.setState({ isRunning: false, isPaused: false, elapsedSeconds: 0 });
    await vi.advanceTimersByTimeAsync(4_000);
    setHidden(false);
    expect(state().elapsedSeconds).toBe(0);
  });
});
