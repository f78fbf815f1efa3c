// The page tells the truth while the backend cannot be reached, through the real program and
// its real page. The app's HTTP goes through a proxy of the test's own, and its realtime channel
// uses a token of its own on the dev backend, so this app alone loses the backend: "down" cuts
// every request and refuses the WebSocket; "frozen" holds every request unanswered and leaves
// the WebSocket silent. Each queued command must reach the backend exactly once, in order, and
// the page must show what the backend then holds.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';

import { PASS_MS, UPKEEP_MS, appWithOwnBackendLine, footerBecomes, reached, skip } from './lib/offline.mjs';
import { clickButton, text, waitEnabled } from './lib/page.mjs';
import { waitFor } from './lib/webdriver.mjs';

test('frozen: the footer leaves synced within two passes, and a pause held by the frozen backend for over a minute arrives once', { skip, timeout: 720_000 }, async (t) => {
  const { app, proxy, line } = await appWithOwnBackendLine(t);
  await clickButton(app, 'Start Timer');
  await waitEnabled(app, 'Pause');
  await footerBecomes(app, 'System Synced', PASS_MS + 15_000);

  await line.freeze();
  await waitFor(async () => (await text(app, 'footer-status')) !== 'System Synced', {
    timeout: 2 * PASS_MS + 15_000,
    interval: 500,
    what: 'the footer no longer synced',
  });
  await footerBecomes(app, 'System Offline', 3 * PASS_MS + 15_000);

  await clickButton(app, 'Pause');
  await waitFor(async () => /PAUSED/.test(await text(app, 'timer-card')), { timeout: 10_000, what: 'the pause shown' });
  // Longer than any transfer limit: the pause waits on its connection instead of being given up
  // and sent again from the queue, which the backend, going on later, would take twice.
  const clock = await text(app, 'clock');
  await delay(75_000);
  assert.match(await text(app, 'timer-card'), /PAUSED/, 'the pause holds while the backend says nothing');
  assert.equal(await text(app, 'clock'), clock, 'the clock stands still while paused');
  await line.up();
  const pauses = () => reached(proxy, 'POST', (p) => /\/sessions\/[^/]+\/pause$/.test(p));
  await waitFor(() => pauses().length >= 1, { timeout: 2 * UPKEEP_MS, interval: 500, what: 'the pause delivered' });
  await clickButton(app, 'Resume');
  await footerBecomes(app, 'System Synced', 2 * PASS_MS + 15_000);
  await delay(UPKEEP_MS + 5_000);
  assert.equal(pauses().length, 1, 'the pause reached the backend once');
});
