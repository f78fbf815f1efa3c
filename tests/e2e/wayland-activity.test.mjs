// The application in front and the idle time on a real Wayland desktop, through the real
// program: the idle seconds the page asks for grow without input and fall with it, and a native
// Wayland window and an X11 window, each in front in turn during a session, reach the backend's
// activity upload as segments with their names and titles.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

import { App, backendUrl, requireBackend, skipWithoutBackend } from './lib/app.mjs';
import { clickButton, env as pageEnv, signInAndPick, waitEnabled } from './lib/page.mjs';
import { skipWithoutDesk, startDesk } from './lib/wayland.mjs';
import { waitFor } from './lib/webdriver.mjs';

const skip = skipWithoutBackend || skipWithoutDesk;

async function uploadedItems(org) {
  const path = `/api/organizations/${org}/app-activity`;
  const answer = await fetch(`${backendUrl}/__test/received?path=${path}`);
  const { bodies } = await answer.json();
  return bodies.flatMap((b) => (Array.isArray(b?.items) ? b.items : []));
}

test('on sway, idle seconds follow input and the windows in front during a session reach the activity upload', { skip, timeout: 120_000 }, async (t) => {
  requireBackend();
  const desk = await startDesk({
    compositor: 'sway',
    keyring: true,
    windows: [
      { kind: 'wayland', rgb: 'ff0000', rect: [100, 100, 320, 240] },
      { kind: 'x11', rgb: '00ff00', rect: [1400, 300, 300, 200] },
    ],
  });
  t.after(() => desk.stop());
  const { HOME: _, ...session } = desk.env;
  const app = await App.launch({ env: { ...pageEnv, ...session, GDK_BACKEND: 'wayland' } });
  t.after(() => app.close());
  const sway = { env: { ...process.env, ...desk.env } };
  const idle = async () => (await app.call('get_os_idle_seconds')).value;
  await waitFor(async () => (await idle()) >= 2, { timeout: 20_000, what: 'idle seconds to grow without input' });
  execFileSync('wtype', ['x'], sway);
  await waitFor(async () => (await idle()) < 1, { timeout: 10_000, what: 'idle seconds to fall after input' });

  await signInAndPick(app);
  await clickButton(app, 'Start Timer');
  await waitEnabled(app, 'Pause');

  const focus = (w) => execFileSync('swaymsg', [`[pid=${w.pid}] focus`], sway);
  const [native, x11] = desk.windows;
  // Each stays in front over more than one pass of the sync loop (every 5 s).
  for (const w of [native, x11, native]) {
    focus(w);
    await new Promise((r) => setTimeout(r, 11_000));
  }
  // The maintenance pass uploads finished segments every 30 s.
  const items = await waitFor(
    async () => {
      const all = await uploadedItems('org-1');
      const names = new Set(all.map((i) => i.appName));
      return names.has(native.appId) && names.has(x11.appId) ? all : null;
    },
    { timeout: 60_000, interval: 1000, what: 'both windows in the activity upload' },
  );
  for (const w of [native, x11]) {
    const item = items.find((i) => i.appName === w.appId);
    assert.equal(item.windowTitle, w.title);
    assert.equal(item.category, 'app');
    assert.ok(item.durationSeconds >= 5, `${w.kind} window in front for ${item.durationSeconds} s`);
  }
});
