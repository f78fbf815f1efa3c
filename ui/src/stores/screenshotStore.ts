// The recent captures shown on the Screenshots page.
import { createStore } from 'zustand/vanilla';
import { commands } from '../bridge/commands';
import { now } from '../lib/now';
import { screenshotList } from '../lib/shapes';
import { isQueuedAnswer } from './sessionTypes';

export const CAPTURE_SAVED_OFFLINE = 'Saved offline — it will be uploaded when the connection is back.';

export type Screenshot = { id: string; capturedAt: string; thumbnailPath?: string | null; [key: string]: unknown };

export type ScreenshotFields = {
  recentScreenshots: Screenshot[];
  // Captures taken now but kept natively for a later upload: placeholders at the list's top.
  queuedCaptures: Screenshot[];
  captureNotice: string | null;
};

export type ScreenshotActions = {
  loadRecentScreenshots(): Promise<void>;
  manualScreenshot(): Promise<void>;
  dropCapturedBetween(from: number, to: number): void;
};

export type ScreenshotState = ScreenshotFields & ScreenshotActions;

export function initialScreenshotFields(): ScreenshotFields {
  return { recentScreenshots: [], queuedCaptures: [], captureNotice: null };
}

export const screenshotStore = createStore<ScreenshotState>()((set, get) => ({
  ...initialScreenshotFields(),

  async loadRecentScreenshots() {
    try {
      const shots = screenshotList(await commands.getRecentScreenshots());
      if (shots !== null) set({ recentScreenshots: [...get().queuedCaptures, ...shots] });
    } catch {
      // keep the list we have
    }
  },

  async manualScreenshot() {
    try {
      const answer = await commands.takeScreenshot();
      if (isQueuedAnswer(answer)) {
        const at = new Date(now()).toISOString();
        const placeholder: Screenshot = { id: `queued-${at}`, capturedAt: at, thumbnailPath: null };
        set({
          queuedCaptures: [placeholder, ...get().queuedCaptures],
          recentScreenshots: [placeholder, ...get().recentScreenshots],
          captureNotice: CAPTURE_SAVED_OFFLINE,
        });
      } else {
        set({ captureNotice: null });
      }
      await get().loadRecentScreenshots();
    } catch (error) {
      console.log('Failed to take screenshot:', error);
    }
  },

  // Captures of a discarded stretch (page-clock ms, both ends included) leave the list at once;
  // one whose time cannot be read stays.
  dropCapturedBetween(from, to) {
    const kept = get().recentScreenshots.filter((shot) => {
      const at = Date.parse(shot.capturedAt);
      return Number.isNaN(at) || at < from || at > to;
    });
    set({ recentScreenshots: kept });
  },
}));

export function resetScreenshotStore() {
  screenshotStore.setState(initialScreenshotFields());
}
