import { createStore } from 'zustand/vanilla';
import { userMessage } from '../lib/errors';
import { commands, type Membership, type User } from '../bridge/commands';
import { membershipList, userOf } from '../lib/shapes';
// Only the type: the registry's views import the stores.
import type { PageId } from '../pages/registry';
export type SignInPhase = 'idle' | 'opening-browser' | 'waiting-for-web' | 'success' | 'error';

export type AuthFields = {
  user: User | null;
  memberships: Membership[];
  orgName: string;
  currentOrgId: string | null;
  isAuthenticated: boolean;
  activePage: PageId;
  signInPhase: SignInPhase;
  signInError: string;
};

export type AuthActions = {
  setPage(page: PageId): void;
  startSignIn(): Promise<void>;
  cancelSignIn(): void;
  checkAuth(): Promise<void>;
  logout(): Promise<void>;
  setCurrentOrg(orgId: string): Promise<void>;
  setUserNotifyOnScreenshot(flag: boolean): void;
};

export type AuthState = AuthFields & AuthActions;

export function initialAuthFields(): AuthFields {
  return {
    user: null,
    memberships: [],
    orgName: '',
    currentOrgId: null,
    isAuthenticated: false,
    activePage: 'timer',
    signInPhase: 'idle',
    signInError: '',
  };
}

export const MIN_POLL_DELAY_MS = 2000;

export function pollDelayMs(interval: unknown): number {
  const seconds = typeof interval === 'number' && Number.isFinite(interval) ? interval : 0;
  return Math.max(2, seconds) * 1000;
}

// The one pending poll; kept outside the store so cancelling can clear it.
let pairingTimer: ReturnType<typeof setTimeout> | null = null;

function clearPairingTimer() {
  if (pairingTimer !== null) clearTimeout(pairingTimer);
  pairingTimer = null;
}

const orgNameOf = (membership: Membership | undefined) => membership?.organization?.name ?? '';

export const authStore = createStore<AuthState>()((set, get) => {
  // Each pairing gets its own number. A poll's "not yet" or failure speaks only for the
  // pairing that asked it; a later pairing is none of its business.
  let pairing = 0;

  const poll = async (mine: number, pairingState: string, delay: number) => {
    pairingTimer = null;
    if (get().signInPhase !== 'waiting-for-web') return;
    let answer;
    try {
      answer = await commands.desktopAuthPoll(pairingState);
    } catch (error) {
      if (mine === pairing) set({ signInPhase: 'error', signInError: userMessage(error) });
      return;
    }
    if (answer === null || answer === undefined) {
      // A cancel that came while this poll was out ends the polling here.
      if (mine === pairing && get().signInPhase === 'waiting-for-web') {
        pairingTimer = setTimeout(() => void poll(mine, pairingState, delay), delay);
      }
      return;
    }
    // A user from any pairing stands: the native side has stored that sign-in already.
    const memberships = membershipList(answer.memberships);
    set({
      user: userOf(answer.user),
      memberships,
      orgName: orgNameOf(memberships[0]) || 'Organization',
      isAuthenticated: true,
      signInPhase: 'success',
    });
  };

  return {
    ...initialAuthFields(),

    setPage(page) {
      set({ activePage: page });
    },

    async startSignIn() {
      clearPairingTimer();
      const mine = ++pairing;
      set({ signInPhase: 'opening-browser', signInError: '' });
      let init;
      try {
        init = await commands.desktopAuthInit();
        await commands.openExternalUrl(init.authUrl);
      } catch (error) {
        if (mine === pairing) set({ signInPhase: 'error', signInError: userMessage(error) });
        return;
      }
      // Cancelled, or replaced by a newer pairing, while the browser was opening.
      if (mine !== pairing || get().signInPhase !== 'opening-browser') return;
      set({ signInPhase: 'waiting-for-web' });
      const delay = pollDelayMs(init.interval);
      const pairingState = init.state;
      pairingTimer = setTimeout(() => void poll(mine, pairingState, delay), delay);
    },

    cancelSignIn() {
      clearPairingTimer();
      set({ signInPhase: 'idle', signInError: '' });
    },

    async checkAuth() {
      let answer: unknown;
      try {
        answer = await commands.getCurrentUser();
      } catch {
        return;
      }
      if (answer === null || answer === undefined) return;
      const record = answer as Record<string, unknown>;
      const user = userOf(record.user ?? answer);
      const memberships = membershipList(record.memberships);
      let orgId: string | null = null;
      try {
        const active = await commands.getActiveOrg();
        orgId = typeof active === 'string' ? active : null;
      } catch {
        orgId = null;
      }
      const current = orgId === null ? undefined : memberships.find((m) => m.organization?.id === orgId);
      set({ user, memberships, currentOrgId: orgId, orgName: orgNameOf(current), isAuthenticated: true });
    },

    async logout() {
      await commands.logout();
      clearPairingTimer();
      set({
        user: null,
        memberships: [],
        orgName: '',
        currentOrgId: null,
        isAuthenticated: false,
        signInPhase: 'idle',
        signInError: '',
      });
    },

    async setCurrentOrg(orgId) {
      await commands.setActiveOrg(orgId);
      const membership = get().memberships.find((m) => (m.organization?.id ?? '') === orgId);
      set({ currentOrgId: orgId, orgName: orgNameOf(membership) });
    },

    // The held user follows a preference changed on the page, as the server will hold it.
    setUserNotifyOnScreenshot(flag) {
      const user = get().user;
      if (user) set({ user: { ...user, notifyOnScreenshot: flag } });
    },
  };
});

export function resetAuthStore() {
  clearPairingTimer();
  authStore.setState(initialAuthFields());
}
