// The real program on a real headless KWin (5.27 on the host, 6.x from a Debian root): the
// windows in front during a session reach the backend's activity upload through the program's
// own KWin script, and where KWin takes no screenshots (QPainter compositing, as without a GPU)
// the permission probe says denied and a trial capture fails saying why. A session needs the
// screen-recording permission, which KWin grants only with its screenshot effect: the first
// flow asks for OpenGL compositing, which KWin 6 has only on a GPU.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { App, backendUrl, binary, requireBackend, skipWithoutBackend } from './lib/app.mjs';
import { clickButton, env as pageEnv, signInAndPick, waitEnabled } from './lib/page.mjs';
import { skipWithoutDesk, startDesk } from './lib/wayland.mjs';
import { waitFor } from './lib/webdriver.mjs';

const run = promisify(execFile);
const skip = skipWithoutBackend || skipWithoutDesk;

async function uploadedItems(org) {
  const path = `/api/organizations/${org}/app-activity`;
  const answer = await fetch(`${backendUrl}/__test/received?path=${path}`);
  const { bodies } = await answer.json();
  return bodies.flatMap((b) => (Array.isArray(b?.items) ? b.items : []));
}

// KWin lets no window take the focus for itself: a script of the test's own makes the window
// with this title the active one, through KWin 6's names or else 5.27's.
let activations = 0;
function activate(desk, title, folder) {
  const env = { ...process.env, ...desk.env };
  const kwin = (...args) =>
    execFileSync('gdbus', ['call', '--session', '-d', 'org.kde.KWin', ...args], { env, encoding: 'utf8', stdio: 'pipe' });
  const name = `vandrel-e2e-activate-${++activations}`;
  const script = join(folder, `${name}.js`);
  writeFileSync(script, `var six = !!workspace.windowActivated;
var list = six ? workspace.windowList() : workspace.clientList();
for (var i = 0; i < list.length; i++) {
  if (list[i].caption !== ${JSON.stringify(title)}) continue;
  if (six) workspace.activeWindow = list[i]; else workspace.activeClient = list[i];
}
`);
  const id = /\((-?\d+),\)/.exec(kwin('-o', '/Scripting', '-m', 'org.kde.kwin.Scripting.loadScript', script, name))[1];
  // The script's own object: under /Scripting on KWin 6, at the top on 5.27.
  try {
    kwin('-o', `/Scripting/Script${id}`, '-m', 'org.kde.kwin.Script.run');
  } catch {
    kwin('-o', `/${id}`, '-m', 'org.kde.kwin.Script.run');
  }
  return () => kwin('-o', '/Scripting', '-m', 'org.kde.kwin.Scripting.unloadScript', name);
}

async function probe(desk) {
  try {
    const { stdout } = await run(binary, ['--check-screen-permission'], { env: { ...process.env, ...desk.env } });
    return { code: 0, out: stdout.trim() };
  } catch (e) {
    return { code: e.code, out: (e.stdout ?? '').trim() };
  }
}

test('on KWin, the windows in front during a session reach the activity upload through the program\'s own script', { skip, timeout: 150_000 }, async (t) => {
  requireBackend();
  const desk = await startDesk({
    compositor: 'kwin',
    portal: true,
    seed: true,
    keyring: true,
    kwinOpenGL: true,
    windows: [
      { kind: 'wayland', rgb: 'ff0000', rect: [0, 0, 320, 240], monitor: 1 },
      { kind: 'x11', rgb: '00ff00', rect: [200, 150, 300, 200] },
    ],
  });
  t.after(() => desk.stop());
  const env = { ...process.env, ...desk.env };
  const support = execFileSync('gdbus', ['call', '--session', '-d', 'org.kde.KWin', '-o', '/KWin', '-m', 'org.kde.KWin.supportInformation'], { env, encoding: 'utf8' });
  if (/Compositing Type: QPainter/.test(support)) {
    t.skip('this KWin composites with QPainter even when asked for OpenGL: no screenshot effect, so no permission and no session');
    return;
  }
  assert.deepEqual(await probe(desk), { code: 0, out: 'granted' });
  const folder = mkdtempSync(join(tmpdir(), 'vandrel-kwin-e2e-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const { HOME: _, ...session } = desk.env;
  const app = await App.launch({ env: { ...pageEnv, ...session, GDK_BACKEND: 'wayland' } });
  t.after(() => app.close());

  await signInAndPick(app);
  await clickButton(app, 'Start Timer');
  await waitEnabled(app, 'Pause');

  const [native, x11] = desk.windows;
  // Each stays in front over more than one pass of the sync loop (every 5 s).
  for (const w of [native, x11, native]) {
    const unload = activate(desk, w.title, folder);
    await new Promise((r) => setTimeout(r, 11_000));
    unload();
  }
  // The maintenance pass uploads finished segments every 30 s.
  const items = await waitFor(
    async () => {
      const all = await uploadedItems('org-1');
      const titles = new Set(all.map((i) => i.windowTitle));
      return titles.has(native.title) && titles.has(x11.title) ? all : null;
    },
    { timeout: 60_000, interval: 1000, what: 'both windows in the activity upload' },
  );
  for (const w of [native, x11]) {
    const item = items.find((i) => i.windowTitle === w.title);
    assert.equal(item.appName.toLowerCase(), w.appId.toLowerCase());
    assert.equal(item.category, 'app');
    assert.ok(item.durationSeconds >= 5, `${w.kind} window in front for ${item.durationSeconds} s`);
  }
});

test('on KWin without its screenshot effect, the probe says denied and a trial capture fails naming KWin', { skip: skipWithoutDesk, timeout: 120_000 }, async (t) => {
  // Granted in the portal's store: what KWin can do is all that decides.
  const desk = await startDesk({ compositor: 'kwin', portal: true, seed: true, keyring: true });
  t.after(() => desk.stop());
  assert.deepEqual(await probe(desk), { code: 1, out: 'denied' });
  const { HOME: _, ...session } = desk.env;
  const app = await App.launch({ env: { ...pageEnv, ...session, GDK_BACKEND: 'wayland' } });
  t.after(() => app.close());
  const shot = await app.call('test_screenshot');
  assert.equal(shot.value?.success, false, `test_screenshot answered ${shot.raw}`);
  assert.match(shot.value.message, /^The desktop's screenshot portal .*; KWin takes no screenshots: org\.kde\.KWin\.ScreenShot2 is not on the session bus/);
  const permission = await app.call('check_screen_recording_permission');
  assert.equal(permission.value?.hasPermission, false, `check_screen_recording_permission answered ${permission.raw}`);
});
