// Watches idle time and input while signed in and opens the idle, restart
// and start prompts.
import { commands, type LaunchInfo } from '../bridge/commands';
import { now as pageNow } from '../lib/now';
import { authStore } from './authStore';
import { isNumber } from './policy';
import { sessionStore } from './sessionStore';
import type { Prompt } from './sessionTypes';

export const START_GRACE_SECONDS = 300;
export const IDLE_PROMPT_SECONDS = 600;
export const RESTART_LOOKBACK_SECONDS = 1800;
export const RESTART_GRACE_SECONDS = 15;
export const PROMPT_PASS_MS = 2000;
const RECENT_IDLE_SECONDS = 5;
const RECENT_INPUT_EVENTS = 3;

export function openPrompt(prompt: Prompt) {
  sessionStore.getState().setActivePrompt(prompt);
  commands.focusMainWindow().catch(() => {});
}

export function startPromptController(): () => void {
  let launch: LaunchInfo | null = null;
  let lastInput = pageNow();
  let previous: { sum: number; at: number } | null = null;
  let idleMark: number | null = null;
  let ackSeen: number | null = null;
  let wasRunning = false;
  let timer: ReturnType<typeof setInterval> | null = null;
  let generation = 0;

  const idlePromptOpen = () => sessionStore.getState().activePrompt?.kind === 'idle';

  // The counts are read only where the system gives no idle time: with it they decide nothing,
  // and a pass then asks one command instead of two.
  const pass = async (run: number) => {
    if (!launch) return;
    const now = pageNow();
    let idleSeconds: unknown = null;
    try {
      idleSeconds = await commands.getOsIdleSeconds();
    } catch {
      idleSeconds = null;
    }
    let counts;
    if (!isNumber(idleSeconds)) {
      try {
        counts = await commands.getActivityCounts();
      } catch {
        return;
      }
    }
    if (run !== generation || !launch) return;

    let recent: boolean;
    if (isNumber(idleSeconds)) {
      recent = idleSeconds <= RECENT_IDLE_SECONDS;
      if (!idlePromptOpen()) lastInput = now - idleSeconds * 1000;
      // Counts from before the idle time was known would compare across a gap.
      previous = null;
    } else {
      const sum = (isNumber(counts?.mouse) ? counts.mouse : 0) + (isNumber(counts?.keyboard) ? counts.keyboard : 0);
      recent = previous !== null && sum - previous.sum >= RECENT_INPUT_EVENTS;
      if (recent && !idlePromptOpen()) lastInput = now;
      previous = { sum, at: now };
    }

    const s = sessionStore.getState();
    if (s.idleAckAt !== null && s.idleAckAt !== ackSeen) {
      ackSeen = s.idleAckAt;
      lastInput = s.idleAckAt;
      idleMark = null;
    }
    if (s.isRunning && !wasRunning) {
      lastInput = now;
      idleMark = null;
    }
    wasRunning = s.isRunning;

    if (s.isRunning) {
      if (s.isPaused) {
        lastInput = now;
        idleMark = null;
        return;
      }
      const idle = Math.floor((now - lastInput) / 1000);
      if (idle >= IDLE_PROMPT_SECONDS && s.activePrompt === null && idleMark === null) {
        idleMark = now;
        openPrompt({ kind: 'idle', idleSeconds: idle, idleStartedAt: lastInput });
      }
      return;
    }

    idleMark = null;
    if (s.activePrompt !== null) return;

    if (s.lastSessionStopAt !== null) {
      const since = Math.floor((now - s.lastSessionStopAt) / 1000);
      if (since > RESTART_LOOKBACK_SECONDS) {
        sessionStore.getState().forgetLastStop();
      } else {
        if (since >= RESTART_GRACE_SECONDS && recent) {
          openPrompt({ kind: 'restart', lastProjectId: s.lastSessionProjectId, lastTaskId: s.lastSessionTaskId });
        }
        return;
      }
    }

    if (launch.isWorkingDay !== true) return;
    const sinceLaunch = Math.floor(now / 1000) - (isNumber(launch.launchedAtUnix) ? launch.launchedAtUnix : 0);
    const heldOff =
      s.startPromptDismissedFor !== null && now - s.startPromptDismissedFor < START_GRACE_SECONDS * 1000;
    if (sinceLaunch >= START_GRACE_SECONDS && !heldOff) {
      openPrompt({ kind: 'start', reason: launch.wasAutostarted ? 'autostart' : 'manual' });
    }
  };

  const stop = () => {
    generation++;
    if (timer !== null) clearInterval(timer);
    timer = null;
    launch = null;
  };

  const begin = () => {
    stop();
    const run = generation;
    commands.getLaunchInfo().then(
      (info) => {
        if (run === generation && info && typeof info === 'object') launch = info;
      },
      () => {},
    );
    void pass(run);
    timer = setInterval(() => void pass(run), PROMPT_PASS_MS);
  };

  let signedIn = authStore.getState().isAuthenticated;
  if (signedIn) begin();
  const unsubscribe = authStore.subscribe((s) => {
    if (s.isAuthenticated === signedIn) return;
    signedIn = s.isAuthenticated;
    if (signedIn) begin();
    else stop();
  });
  return () => {
    unsubscribe();
    stop();
  };
}
