// The recent captures shown on the Screenshots page.
import { createStore } from 'zustand/vanilla';
import { commands } from '../bridge/commands';
import { screenshotList } from '../lib/shapes';

export type Screenshot = { id: string; capturedAt: string; thumbnailPath?: string | null; [key: string]: unknown };

export type ScreenshotFields = { recentScreenshots: Screenshot[] };

export type ScreenshotActions = {
  loadRecentScreenshots(): Promise<void>;
  manualScreenshot(): Promise<void>;
  dropCapturedBetween(from: number, to: number): void;
};

export type ScreenshotState = ScreenshotFields & ScreenshotActions;

export function initialScreenshotFields(): ScreenshotFields {
  return { recentScreenshots: [] };
}

export const screenshotStore = createStore<ScreenshotState>()((set, get) => ({
  ...initialScreenshotFields(),

  async loadRecentScreenshots() {
    try {
      const shots = screenshotList(await commands.getRecentScreenshots());
      if (shots !== null) set({ recentScreenshots: shots });
    } catch {
      // keep the list we have
    }
  },

  async manualScreenshot() {
    try {
      await commands.takeScreenshot();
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
