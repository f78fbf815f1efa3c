// The page tells the truth while the backend cannot be reached, through the real program and
// its real page. The app's HTTP goes through a proxy of the test's own, and its realtime channel
// uses a token of its own on the dev backend, so this app alone loses the backend: "down" cuts
// every request and refuses the WebSocket; "frozen" holds every request unanswered and leaves
// the WebSocket silent. Each queued command must reach the backend exactly once, in order, and
// the page must show what the backend then holds.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';

import { backendUrl } from './lib/app.mjs';
import { clickButton, find, signInAndPick, text, waitEnabled, waitForElement, xpathText } from './lib/page.mjs';
import { launchThroughProxy, startRecordingProxy } from './lib/proxied.mjs';
import { waitFor } from './lib/webdriver.mjs';

const skip = (!backendUrl && 'needs the dev backend') || (!process.env.DISPLAY && 'needs an X display');
const org = '/api/organizations/org-1';
const PASS_MS = 30_000; // the page's heartbeat pass
const UPKEEP_MS = 35_000; // the sync loop's upkeep replays the queue about every 30 s
const SAVED_OFFLINE = 'Saved offline — it will be sent when the connection is back.';
const KEPT =
  "Can't reach the Vandrel server. Check your connection; your work is kept and will be sent when you're back online.";

async function control(path, body = {}) {
  const answer = await fetch(backendUrl + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const said = await answer.text();
  assert.equal(answer.status, 200, `${path}: ${said}`);
  return JSON.parse(said);
}

// A signed-in app on the first workspace whose backend the test can take away and give back.
async function appWithOwnBackendLine(t) {
  const { token } = await control('/__test/token');
  const proxy = await startRecordingProxy({
    answer: (r) =>
      new URL(r.url).pathname === '/api/desktop/auth/poll' ? { status: 200, json: { status: 'verified', deviceToken: token } } : null,
  });
  t.after(() => proxy.stop());
  const app = await launchThroughProxy(process.env.DISPLAY, proxy.url);
  t.after(() => app.close());
  await signInAndPick(app);
  const line = {
    down: async () => {
      proxy.down = true;
      await control('/__test/ws-outage', { token, mode: 'refuse' });
    },
    freeze: async () => {
      proxy.frozen = true;
      await control('/__test/ws-outage', { token, mode: 'stall' });
    },
    up: async () => {
      await control('/__test/ws-outage', { token, mode: 'accept' });
      proxy.down = false;
      proxy.thaw();
    },
  };
  return { app, proxy, line };
}

const pathOf = (r) => new URL(r.url).pathname;
// Requests the backend itself received (not cut by the outage).
const reached = (proxy, method, test) => proxy.requests.filter((r) => !r.down && r.method === method && test(pathOf(r)));

async function footerBecomes(app, status, timeout) {
  await waitFor(async () => (await text(app, 'footer-status')) === status, { timeout, interval: 500, what: `footer "${status}"` });
}

// Watches the page for words it must never show while its work is only waiting.
async function watchForFailureWords(app) {
  await app.session.execute(`window.__failedWords = [];
    new MutationObserver(() => {
      const seen = document.body.innerText;
      if (/fail|couldn't connect/i.test(seen)) window.__failedWords.push(seen.slice(0, 400));
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  return async () => app.session.execute('return window.__failedWords');
}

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

test('unreachable: manual time is kept, shown waiting, sent once, and never called failed', { skip, timeout: 600_000 }, async (t) => {
  const { app, proxy, line } = await appWithOwnBackendLine(t);
  await clickButton(app, 'Manual Time');
  await waitForElement(app, '//*[@data-testid="manual-time-page"]', 'the manual time page');
  const failedWords = await watchForFailureWords(app);
  await waitFor(async () => (await app.session.execute(`return document.querySelectorAll('select[aria-label="Project"] option').length`)) > 1, {
    what: 'the projects',
  });
  await line.down();
  await app.session.execute(`const set = (el, value) => {
      const proto = el.tagName === 'SELECT' ? HTMLSelectElement.prototype : el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
      el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
    };
    const select = document.querySelector('select[aria-label="Project"]');
    set(select, select.options[1].value);
    set(document.querySelector('input[aria-label="Hours"]'), '1');
    set(document.querySelector('input[aria-label="Minutes"]'), '30');
    set(document.querySelector('textarea[aria-label="Reason"]'), 'Workshop away from the laptop');`);
  await clickButton(app, 'Submit for Approval');
  await waitFor(async () => (await text(app, 'status-badge')) === 'Waiting to be sent', { timeout: 30_000, what: 'the request shown waiting' });
  assert.equal(await app.session.execute(`return document.querySelector('[role=status]')?.textContent.trim()`), SAVED_OFFLINE);
  assert.equal(await app.session.execute(`return document.querySelector('textarea[aria-label="Reason"]').value`), '');

  await line.up();
  const posted = () => reached(proxy, 'POST', (p) => p === `${org}/manual-time-requests`);
  await waitFor(() => posted().length >= 1, { timeout: 2 * UPKEEP_MS, interval: 500, what: 'the queued request delivered' });
  await delay(UPKEEP_MS + 5_000);
  assert.equal(posted().length, 1, 'exactly one request reached the backend');
  assert.deepEqual(JSON.parse(posted()[0].body), {
    date: JSON.parse(posted()[0].body).date,
    projectId: JSON.parse(posted()[0].body).projectId,
    reason: 'Workshop away from the laptop',
    requestedSeconds: 5400,
  });
  assert.deepEqual(await failedWords(), [], 'the page never said it failed');
});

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
