import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative, settle } from '../test/native';
import { authStore, pollDelayMs, resetAuthStore } from './authStore';
import { pageState, resetPageStores, setPageState } from '../test/stores';
import { settingsStore } from './settingsStore';

let native: FakeNative;
const auth = () => authStore.getState();
const ada = { firstName: 'Ada', lastName: 'Lovelace', notifyOnScreenshot: false };
const memberships = [
  { organization: { id: 'o1', name: 'Acme' }, role: 'admin' },
  { organization: { id: 'o2', name: 'Beta' } },
];

beforeEach(() => {
  vi.useFakeTimers({ now: Date.UTC(2026, 0, 5, 9) });
  localStorage.clear();
  resetAuthStore();
  resetPageStores();
  native = new FakeNative().install();
  native.on('open_external_url', () => null).on('set_notify_on_screenshot', () => null);
});
afterEach(() => vi.useRealTimers());

describe('pairing sign-in', () => {
  it.each([
    [5, 5000],
    [2, 2000],
    [1, 2000],
    [0, 2000],
    [undefined, 2000],
    [2.5, 2500],
  ])('interval %s polls every %d ms, the first one delay after the browser opened', async (interval, delay) => {
    expect(pollDelayMs(interval)).toBe(delay);
    native.on('desktop_auth_init', () => ({ state: 'st-1', authUrl: 'https://example.test/pair', interval }));
    native.on('desktop_auth_poll', () => null);
    await auth().startSignIn();
    expect(auth().signInPhase).toBe('waiting-for-web');
    expect(native.callsOf('desktop_auth_init')[0].args).toEqual({});
    expect(native.callsOf('open_external_url')[0].args).toEqual({ url: 'https://example.test/pair' });
    await vi.advanceTimersByTimeAsync(delay - 1);
    expect(native.callsOf('desktop_auth_poll')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(native.callsOf('desktop_auth_poll')).toEqual([{ cmd: 'desktop_auth_poll', args: { pairingState: 'st-1' } }]);
    await vi.advanceTimersByTimeAsync(delay * 2);
    expect(native.callsOf('desktop_auth_poll')).toHaveLength(3);
  });

  it('waits for the browser to open before the delay starts', async () => {
    native.on('desktop_auth_init', () => ({ state: 's', authUrl: 'https://example.test', interval: 2 }));
    const opening = native.deferred('open_external_url');
    native.on('desktop_auth_poll', () => null);
    const started = auth().startSignIn();
    await settle();
    expect(auth().signInPhase).toBe('opening-browser');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.callsOf('desktop_auth_poll')).toHaveLength(0);
    opening[0].resolve(null);
    await started;
    await vi.advanceTimersByTimeAsync(1999);
    expect(native.callsOf('desktop_auth_poll')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(native.callsOf('desktop_auth_poll')).toHaveLength(1);
  });

  it('a cancel while the browser opens starts no polling', async () => {
    native.on('desktop_auth_init', () => ({ state: 's', authUrl: 'https://example.test', interval: 2 }));
    const opening = native.deferred('open_external_url');
    native.on('desktop_auth_poll', () => null);
    const started = auth().startSignIn();
    await settle();
    auth().cancelSignIn();
    opening[0].resolve(null);
    await started;
    expect(auth().signInPhase).toBe('idle');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.callsOf('desktop_auth_poll')).toHaveLength(0);
  });

  it('signs in with the poll answer and leaves the organisation unchosen', async () => {
    native.on('desktop_auth_init', () => ({ state: 's', authUrl: 'https://example.test', interval: 2 }));
    let polls = 0;
    native.on('desktop_auth_poll', () => (++polls < 2 ? null : { user: ada, memberships }));
    await auth().startSignIn();
    await vi.advanceTimersByTimeAsync(4000);
    expect(auth()).toMatchObject({
      user: ada,
      memberships,
      orgName: 'Acme',
      currentOrgId: null,
      isAuthenticated: true,
      signInPhase: 'success',
    });
    expect(settingsStore.getState().notifyOnScreenshot).toBe(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls).toBe(2);
  });

  it('names the organisation "Organization" when there is no membership', async () => {
    native.on('desktop_auth_init', () => ({ state: 's', authUrl: 'https://example.test' }));
    native.on('desktop_auth_poll', () => ({ user: ada, memberships: [] }));
    await auth().startSignIn();
    await vi.advanceTimersByTimeAsync(2000);
    expect(auth().orgName).toBe('Organization');
  });

  it.each([
    ['desktop_auth_init', 'API error: 503 Service Unavailable', 'The server had a problem (503 Service Unavailable). Try again in a few minutes.'],
    ['open_external_url', 'Refusing to open a non-http(s) address', 'Refusing to open a non-http(s) address.'],
    ['desktop_auth_poll', 'Sign-in window expired — please try again.', 'Sign-in window expired — please try again.'],
    [
      'desktop_auth_poll',
      "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'",
      "The server's answer could not be read. If this network has a sign-in page (as hotel or airport Wi-Fi does), open it in your browser, then try again.",
    ],
  ])('a failing %s shows its text as a sentence and ends the polling', async (cmd, text, shown) => {
    native.on('desktop_auth_init', () => ({ state: 's', authUrl: 'https://example.test', interval: 2 }));
    native.on('desktop_auth_poll', () => null);
    native.on(cmd, () => {
      throw text;
    });
    await auth().startSignIn();
    await vi.advanceTimersByTimeAsync(2000);
    expect(auth()).toMatchObject({ signInPhase: 'error', signInError: shown, isAuthenticated: false });
    const polls = native.callsOf('desktop_auth_poll').length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.callsOf('desktop_auth_poll')).toHaveLength(polls);
  });

  it('cancel clears the pending poll', async () => {
    native.on('desktop_auth_init', () => ({ state: 's', authUrl: 'https://example.test', interval: 2 }));
    native.on('desktop_auth_poll', () => null);
    await auth().startSignIn();
    await vi.advanceTimersByTimeAsync(2000);
    auth().cancelSignIn();
    expect(auth().signInPhase).toBe('idle');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(native.callsOf('desktop_auth_poll')).toHaveLength(1);
  });

  it('a poll under way at the cancel still signs in; a null answer then polls no more', async () => {
    native.on('desktop_auth_init', () => ({ state: 's', authUrl: 'https://example.test', interval: 2 }));
    const polls = native.deferred('desktop_auth_poll');
    await auth().startSignIn();
    await vi.advanceTimersByTimeAsync(2000);
    auth().cancelSignIn();
    polls[0].resolve(null);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.callsOf('desktop_auth_poll')).toHaveLength(1);

    await auth().startSignIn();
    await vi.advanceTimersByTimeAsync(2000);
    auth().cancelSignIn();
    polls[1].resolve({ user: ada, memberships });
    await settle();
    expect(auth().isAuthenticated).toBe(true);
  });

  it('an old pairing that brings the user while a newer one waits still signs in, once', async () => {
    let n = 0;
    native.on('desktop_auth_init', () => ({ state: `s${++n}`, authUrl: 'https://example.test', interval: 2 }));
    const polls = native.deferred('desktop_auth_poll');
    await auth().startSignIn();
    await vi.advanceTimersByTimeAsync(2000);
    auth().cancelSignIn();
    await auth().startSignIn();
    polls[0].resolve({ user: ada, memberships });
    await settle();
    expect(auth()).toMatchObject({ isAuthenticated: true, signInPhase: 'success', user: ada });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.callsOf('desktop_auth_poll').map((c) => c.args.pairingState)).toEqual(['s1']);
  });
});

describe('restore at boot', () => {
  it('takes user, memberships and the native organisation', async () => {
    native.on('get_current_user', () => ({ user: ada, memberships }));
    native.on('get_active_org', () => 'o2');
    await auth().checkAuth();
    expect(auth()).toMatchObject({ user: ada, currentOrgId: 'o2', orgName: 'Beta', isAuthenticated: true });
    expect(native.callsOf('set_notify_on_screenshot')[0].args).toEqual({ enabled: false });
  });

  it('treats an answer without user as the user itself, and a failing org read as none', async () => {
    native.on('get_current_user', () => ({ firstName: 'Bo', email: 'bo@example.test' }));
    native.on('get_active_org', () => {
      throw 'store locked';
    });
    await auth().checkAuth();
    expect(auth()).toMatchObject({
      user: { firstName: 'Bo', email: 'bo@example.test' },
      memberships: [],
      currentOrgId: null,
      orgName: '',
      isAuthenticated: true,
    });
  });

  it('leaves an organisation that is no longer a membership without a name', async () => {
    native.on('get_current_user', () => ({ user: ada, memberships }));
    native.on('get_active_org', () => 'gone');
    await auth().checkAuth();
    expect(auth()).toMatchObject({ currentOrgId: 'gone', orgName: '' });
  });

  it.each([
    ['a failure', () => { throw 'Not authenticated'; }],
    ['null', () => null],
  ])('stays signed out after %s', async (_name, answer) => {
    native.on('get_current_user', answer);
    await expect(auth().checkAuth()).resolves.toBeUndefined();
    expect(auth().isAuthenticated).toBe(false);
    expect(native.callsOf('get_active_org')).toHaveLength(0);
  });
});

describe('sign-out and workspace', () => {
  it('forgets the user and ends the session on the page, keeping the page', async () => {
    native.on('logout', () => null);
    authStore.setState({ user: ada, memberships, currentOrgId: 'o1', orgName: 'Acme', isAuthenticated: true, activePage: 'settings' });
    setPageState({
      isRunning: true,
      isPaused: true,
      currentSession: { id: 's' },
      elapsedSeconds: 50,
      transitionAction: 'pause',
      lastSessionStopAt: 4,
      lastSessionProjectId: 'p',
      lastSessionTaskId: 't',
      startPromptDismissedFor: 3,
      idleAckAt: 2,
      activePrompt: { kind: 'start', reason: 'manual' },
      selectedProjectId: 'p',
    });
    await auth().logout();
    expect(auth()).toMatchObject({ user: null, memberships: [], orgName: '', currentOrgId: null, isAuthenticated: false, activePage: 'settings' });
    expect(pageState()).toMatchObject({
      isRunning: false,
      isPaused: false,
      currentSession: null,
      elapsedSeconds: 0,
      transitionAction: null,
      lastSessionStopAt: null,
      lastSessionProjectId: '',
      lastSessionTaskId: '',
      startPromptDismissedFor: null,
      idleAckAt: null,
      activePrompt: null,
      selectedProjectId: 'p',
    });
  });

  it('switches organisation only when the native side agrees', async () => {
    authStore.setState({ memberships, currentOrgId: 'o1', orgName: 'Acme' });
    native.on('set_active_org', () => {
      throw 'Stop the current session before switching workspaces.';
    });
    await expect(auth().setCurrentOrg('o2')).rejects.toBe('Stop the current session before switching workspaces.');
    expect(auth().currentOrgId).toBe('o1');
    native.on('set_active_org', () => null);
    await auth().setCurrentOrg('o2');
    expect(native.callsOf('set_active_org')[1].args).toEqual({ orgId: 'o2' });
    expect(auth()).toMatchObject({ currentOrgId: 'o2', orgName: 'Beta' });
  });
});
