// What the offline flows share: an app whose backend line the test can take down, freeze and
// give back, and the page's words and passes they wait for.
import assert from 'node:assert/strict';

import { backendUrl } from './app.mjs';
import { signInAndPick, text } from './page.mjs';
import { launchThroughProxy, startRecordingProxy } from './proxied.mjs';
import { waitFor } from './webdriver.mjs';

export const skip = (!backendUrl && 'needs the dev backend') || (!process.env.DISPLAY && 'needs an X display');
export const org = '/api/organizations/org-1';
export const PASS_MS = 30_000; // the page's heartbeat pass
export const UPKEEP_MS = 35_000; // the sync loop's upkeep replays the queue about every 30 s
export const SAVED_OFFLINE = 'Saved offline — it will be sent when the connection is back.';
export const KEPT =
  "Can't reach the Vandrel server. Check your connection; your work is kept and will be sent when you're back online.";

export async function control(path, body = {}) {
  const answer = await fetch(backendUrl + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const said = await answer.text();
  assert.equal(answer.status, 200, `${path}: ${said}`);
  return JSON.parse(said);
}

// A signed-in app on the first workspace whose backend the test can take away and give back.
export async function appWithOwnBackendLine(t) {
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

export const pathOf = (r) => new URL(r.url).pathname;
// Requests the backend itself received (not cut by the outage).
export const reached = (proxy, method, test) => proxy.requests.filter((r) => !r.down && r.method === method && test(pathOf(r)));

export async function footerBecomes(app, status, timeout) {
  await waitFor(async () => (await text(app, 'footer-status')) === status, { timeout, interval: 500, what: `footer "${status}"` });
}

// Watches the page for words it must never show while its work is only waiting.
export async function watchForFailureWords(app) {
  await app.session.execute(`window.__failedWords = [];
    new MutationObserver(() => {
      const seen = document.body.innerText;
      if (/fail|couldn't connect/i.test(seen)) window.__failedWords.push(seen.slice(0, 400));
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  return async () => app.session.execute('return window.__failedWords');
}
