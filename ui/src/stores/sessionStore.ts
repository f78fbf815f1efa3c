// The work session on the page, put together from its parts: the actions the user asks for
// (sessionCommands), the clock and sync status (sessionClock) and what is kept around the
// sessions (sessionMemory). Here: the turns they share, the workspace and the sign-out.
import { createStore } from 'zustand/vanilla';
import { authStore } from './authStore';
import { sessionClock } from './sessionClock';
import { makeTurns, sessionCommands } from './sessionCommands';
import { sessionMemory } from './sessionMemory';
import { endedOnPage, initialSessionFields, type SessionState } from './sessionTypes';
import { followWorkspace } from './workspace';

export const sessionStore = createStore<SessionState>()((set, get) => {
  const turns = makeTurns();
  const nextTurn = turns.next;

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

  return {
    ...initialSessionFields(),
    ...sessionCommands(set, get, turns),
    ...sessionClock(set, get),
    ...sessionMemory(set, get, workspace),
  };
});

export function resetSessionStore() {
  sessionStore.setState(initialSessionFields());
}

