// Watches the screen-recording permission while signed in.
import { createStore } from 'zustand/vanilla';
import { commands } from '../bridge/commands';
import { authStore } from './authStore';
import { sessionStore } from './sessionStore';

export type PermissionState = 'checking' | 'granted' | 'denied';

export const RECHECK_GRANTED_MS = 10_000;
export const RECHECK_OTHER_MS = 3_000;

export const permissionStore = createStore<{ state: PermissionState; last: PermissionState; requesting: boolean }>()(
  () => ({ state: 'checking', last: 'checking', requesting: false }),
);

let generation = 0;
let timer: ReturnType<typeof setTimeout> | null = null;

function schedule(run: number) {
  const delay = permissionStore.getState().last === 'granted' ? RECHECK_GRANTED_MS : RECHECK_OTHER_MS;
  timer = setTimeout(() => void check(run), delay);
}

async function check(run: number) {
  timer = null;
  let answer;
  try {
    answer = await commands.checkScreenRecordingPermission();
  } catch {
    if (run === generation) schedule(run);
    return;
  }
  if (run !== generation) return;
  const next: PermissionState = answer?.hasPermission === true ? 'granted' : 'denied';
  const { state, last } = permissionStore.getState();
  if (last === 'granted' && next === 'denied') {
    const s = sessionStore.getState();
    if (s.isRunning && !s.isPaused) {
      void s.pause();
      commands.focusMainWindow().catch(() => {});
    }
  }
  permissionStore.setState(state !== next ? { state: next, last: next } : { last: next });
  schedule(run);
}

export async function requestPermission() {
  if (permissionStore.getState().requesting) return;
  const run = generation;
  permissionStore.setState({ requesting: true });
  try {
    const answer = await commands.requestScreenRecordingPermission();
    if (run === generation && answer?.hasPermission === true) {
      permissionStore.setState({ state: 'granted', last: 'granted' });
    }
  } catch {
    // the periodic checks carry on
  } finally {
    permissionStore.setState({ requesting: false });
  }
}

function stopChecks() {
  generation++;
  if (timer !== null) clearTimeout(timer);
  timer = null;
}

export function startPermissionMonitor(): () => void {
  const follow = (signedIn: boolean) => {
    stopChecks();
    if (signedIn) void check(generation);
    else permissionStore.setState({ state: 'checking', last: 'checking' });
  };
  let signedIn = authStore.getState().isAuthenticated;
  if (signedIn) follow(true);
  const unsubscribe = authStore.subscribe((s) => {
    if (s.isAuthenticated === signedIn) return;
    signedIn = s.isAuthenticated;
    follow(signedIn);
  });
  return () => {
    unsubscribe();
    stopChecks();
  };
}
