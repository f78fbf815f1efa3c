// The page tells the truth while the backend cannot be reached, through the real program and
// its real page. The app's HTTP goes through a proxy of the test's own, and its realtime channel
// uses a token of its own on the dev backend, so this app alone loses the backend: "down" cuts
// every request and refuses the WebSocket; "frozen" holds every request unanswered and leaves
// the WebSocket silent. Each queued command must reach the backend exactly once, in order, and
// the page must show what the backend then holds.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';

import { KEPT, PASS_MS, SAVED_OFFLINE, UPKEEP_MS, appWithOwnBackendLine, footerBecomes, org, pathOf, reached, skip } from './lib/offline.mjs';
import { clickButton, find, text, waitEnabled, xpathText } from './lib/page.mjs';
import { waitFor } from './lib/webdriver.mjs';

test('unreachable: the footer goes offline, and a queued pause, resume and end of shift each reach the backend once', { skip, timeout: 900_000 }, async (t) => {
  const { app, proxy, line } = await appWithOwnBackendLine(t);
  await clickButton(app, 'Start Timer');
  await waitEnabled(app, 'Pause');
  await footerBecomes(app, 'System Synced', PASS_MS + 15_000);

  // Held heartbeats reached nobody: syncing for the first, offline from the second.
  await line.down();
  await footerBecomes(app, 'System Offline', 2 * PASS_MS + 15_000);
  assert.match(await text(app, 'sync-line'), /^Offline · last sync/);
  assert.equal(await text(app, 'footer-connection'), 'Reconnecting');
  assert.equal(await text(app, 'offline-kept'), KEPT);

  const steps = [
    {
      what: 'pause',
      act: () => clickButton(app, 'Pause'),
      shows: async () => (await find(app, xpathText('button', 'Resume'))) !== null && /PAUSED/.test(await text(app, 'timer-card')),
    },
    {
      what: 'resume',
      act: () => clickButton(app, 'Resume'),
      shows: async () => (await find(app, xpathText('button', 'Pause'))) !== null && !/PAUSED/.test(await text(app, 'timer-card')),
    },
    {
      what: 'stop',
      act: async () => {
        await clickButton(app, 'End Shift');
        await clickButton(app, 'End shift');
        await clickButton(app, 'Skip note & end');
      },
      shows: async () =>
        (await find(app, xpathText('button', 'Start Timer'))) !== null &&
        (await app.session.execute(`return document.querySelector('[role=dialog]')`)) === null,
    },
  ];
  for (const step of steps) {
    await t.test(step.what, async () => {
      await line.down();
      await step.act();
      await waitFor(step.shows, { timeout: 10_000, interval: 200, what: `the page after the queued ${step.what}` });
      assert.equal(await text(app, 'offline-notice'), SAVED_OFFLINE);
      // It holds: nothing flips it back while the backend is away.
      await delay(3_000);
      assert.ok(await step.shows(), `the ${step.what} still shows`);
      await line.up();
      const ofSession = new RegExp(`^${org}/sessions/[^/]+/${step.what}$`);
      await waitFor(() => reached(proxy, 'POST', (p) => ofSession.test(p)).length >= 1, {
        timeout: 2 * UPKEEP_MS,
        interval: 500,
        what: `the queued ${step.what} delivered`,
      });
      assert.ok(await step.shows(), `the page still shows the ${step.what} the backend now holds`);
    });
  }
  // Another upkeep or two: nothing is sent again.
  await delay(UPKEEP_MS + 5_000);
  const delivered = reached(proxy, 'POST', (p) => /\/sessions\/[^/]+\/(pause|resume|stop)$/.test(p)).map((r) => pathOf(r).split('/').pop());
  assert.deepEqual(delivered, ['pause', 'resume', 'stop'], 'each exactly once, in order');
});
