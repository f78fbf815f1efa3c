import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../test/native';
import { CAPTURE_SAVED_OFFLINE, resetScreenshotStore, screenshotStore } from './screenshotStore';

let native: FakeNative;
const state = () => screenshotStore.getState();
const AT = Date.UTC(2026, 0, 5, 9, 30, 0);
const uploaded = { id: 'shot-1', capturedAt: '2026-01-05T09:00:00Z', thumbnailPath: '/data/t1.png' };

beforeEach(() => {
  vi.useFakeTimers({ now: AT });
  resetScreenshotStore();
  native = new FakeNative().install();
  native.on('get_recent_screenshots', () => [uploaded]);
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('capture now', () => {
  it('a capture kept for a later upload shows as a placeholder at the top and says so, across reloads', async () => {
    native.on('take_screenshot', () => ({ status: 'queued_offline' }));
    await state().manualScreenshot();
    const placeholder = { id: `queued-${new Date(AT).toISOString()}`, capturedAt: new Date(AT).toISOString(), thumbnailPath: null };
    expect(state().recentScreenshots).toEqual([placeholder, uploaded]);
    expect(state().captureNotice).toBe(CAPTURE_SAVED_OFFLINE);
    await state().loadRecentScreenshots();
    expect(state().recentScreenshots).toEqual([placeholder, uploaded]);
  });

  it('an uploaded capture clears the notice and adds no placeholder', async () => {
    screenshotStore.setState({ captureNotice: CAPTURE_SAVED_OFFLINE });
    native.on('take_screenshot', () => uploaded);
    await state().manualScreenshot();
    expect(state()).toMatchObject({ recentScreenshots: [uploaded], captureNotice: null, queuedCaptures: [] });
  });

  it('a failed capture adds nothing and logs why', async () => {
    native.on('take_screenshot', () => {
      throw 'No active session';
    });
    await state().manualScreenshot();
    expect(state()).toMatchObject({ recentScreenshots: [], captureNotice: null });
    expect(console.log).toHaveBeenCalledWith('Failed to take screenshot:', expect.anything());
  });
});
