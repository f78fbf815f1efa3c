// The stores take every "now" from one function: with it pinned far from the real time, each
// time they record is the pinned one.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative, settle } from '../test/native';
import { pageState, resetPageStores, setPageState } from '../test/stores';
import { resetAuthStore } from './authStore';
import { heartbeatPass } from './runtime';
import { sessionStore } from './sessionStore';

const clock = vi.hoisted(() => ({ at: 0 }));
vi.mock('../lib/now', () => ({ now: () => clock.at }));

const PINNED = Date.UTC(2031, 5, 1, 12, 0, 0);
let native: FakeNative;

beforeEach(() => {
  clock.at = PINNED;
  localStorage.clear();
  resetAuthStore();
  resetPageStores();
  native = new FakeNative().install();
  native
    .on('get_daily_stats', () => null)
    .on('get_settings', () => null)
    .on('get_recent_screenshots', () => [])
    .on('stop_session', () => null)
    .on('discard_session_interval', () => null)
    .on('send_heartbeat', () => ({ transport: 'ws' }))
    .on('get_activity_counts', () => ({ fakeDetected: false }));
});

const running = () => setPageState({ currentSession: { id: 's1' }, isRunning: true, isPaused: false, selectedProjectId: 'p1' });

describe('the page clock', () => {
  it.each([
    ['a stop', () => sessionStore.getState().stop(), () => [pageState().lastSessionStopAt, pageState().startPromptDismissedFor]],
    ['a skipped start prompt', () => sessionStore.getState().markStartPromptHandled(), () => [pageState().startPromptDismissedFor]],
    ['a kept idle stretch', () => sessionStore.getState().acknowledgeIdle(), () => [pageState().idleAckAt]],
    ['a dismissed restart prompt', () => sessionStore.getState().dismissRestartPrompt(), () => [pageState().startPromptDismissedFor]],
    [
      'a server close',
      () => sessionStore.getState().handleServerSessionClosed({ sessionId: 's1', reason: 'stale', totalSeconds: 5 }),
      () => [pageState().serverEndedSession?.at],
    ],
    ['a heartbeat', () => heartbeatPass(), () => [pageState().lastSyncAt]],
  ] as const)('dates %s', async (_what, act, read) => {
    running();
    await act();
    await settle();
    for (const value of read()) expect(value).toBe(PINNED);
  });

  it('ends a discarded idle stretch at the pinned time', async () => {
    running();
    setPageState({ elapsedSeconds: 1000, activePrompt: { kind: 'idle', idleSeconds: 600, idleStartedAt: PINNED - 600_000 } });
    await sessionStore.getState().discardIdle();
    expect(native.callsOf('discard_session_interval')[0].args).toEqual({ fromUnix: PINNED / 1000 - 600, toUnix: PINNED / 1000 });
    expect(pageState().elapsedSeconds).toBe(400);
  });
});
