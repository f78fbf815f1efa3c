// The page tells the truth while the backend cannot be reached, through the real program and
// its real page. The app's HTTP goes through a proxy of the test's own, and its realtime channel
// uses a token of its own on the dev backend, so this app alone loses the backend: "down" cuts
// every request and refuses the WebSocket; "frozen" holds every request unanswered and leaves
// the WebSocket silent. Each queued command must reach the backend exactly once, in order, and
// the page must show what the backend then holds.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';

import { SAVED_OFFLINE, UPKEEP_MS, appWithOwnBackendLine, org, reached, skip, watchForFailureWords } from './lib/offline.mjs';
import { clickButton, text, waitForElement } from './lib/page.mjs';
import { waitFor } from './lib/webdriver.mjs';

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
