// The application in front and the idle time on a real Wayland desktop, through the real
// program: the idle seconds the page asks for grow without input and fall with it, and a native
// Wayland window and an X11 window, each in front in turn during a session, reach the backend's
// activity upload as segments with their names and titles; a session left without input gets the
// idle prompt once the idle time passes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, cpSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { App, backendUrl, requireBackend, skipWithoutBackend } from './lib/app.mjs';
import { clickButton, env as pageEnv, find, signInAndPick, text, waitEnabled, waitForElement } from './lib/page.mjs';
import { signIn as signInByCommands } from './lib/proxied.mjs';
import { leaveGnomeOverview, skipWithoutDesk, startDesk } from './lib/wayland.mjs';
import { waitFor } from './lib/webdriver.mjs';

const skip = skipWithoutBackend || skipWithoutDesk;
const root = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const libfaketime = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1';
const skipWithoutFaketime = !existsSync(libfaketime) && `needs ${libfaketime}`;

async function uploadedItems(org) {
  const path = `/api/organizations/${org}/app-activity`;
  const answer = await fetch(`${backendUrl}/__test/received?path=${path}`);
  const { bodies } = await answer.json();
  return bodies.flatMap((b) => (Array.isArray(b?.items) ? b.items : []));
}

// Each window, named by its app id with its title, as a segment of more than one pass in the
// activity upload, which the maintenance pass sends every 30 s.
async function expectUploaded(windows) {
  let seen = [];
  const items = await waitFor(
    async () => {
      const all = await uploadedItems('org-1');
      seen = all.map((i) => `${i.appName} "${i.windowTitle}"`);
      const titles = new Set(all.map((i) => i.windowTitle));
      return windows.every((w) => titles.has(w.title)) ? all : null;
    },
    { timeout: 60_000, interval: 1000, what: 'every window in the activity upload' },
  ).catch((e) => {
    throw new Error(`${e.message}; uploaded: ${seen.join(', ') || 'nothing'}`);
  });
  for (const w of windows) {
    const item = items.find((i) => i.windowTitle === w.title);
    assert.equal(item.appName, w.appId);
    assert.equal(item.category, 'app');
    assert.ok(item.durationSeconds >= 5, `${w.kind} window in front for ${item.durationSeconds} s`);
  }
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
  await expectUploaded([native, x11]);
});

// The ten idle minutes pass on the program's own clock: libfaketime moves the clocks of the program
// and its web processes (monotonic ones included) forward at once, while sway's idle notification
// and the page's prompt pass run as they are.
test('on sway, a session left without input gets the idle prompt once the idle time passes', { skip: skip || skipWithoutFaketime, timeout: 120_000 }, async (t) => {
  requireBackend();
  const desk = await startDesk({ compositor: 'sway', keyring: true });
  t.after(() => desk.stop());
  const clock = mkdtempSync(join(tmpdir(), 'vandrel-clock-'));
  t.after(() => rmSync(clock, { recursive: true, force: true }));
  const offset = join(clock, 'offset');
  writeFileSync(offset, '+0');
  const { HOME: _, ...session } = desk.env;
  const app = await App.launch({
    env: {
      ...pageEnv, ...session, GDK_BACKEND: 'wayland',
      LD_PRELOAD: libfaketime, FAKETIME_TIMESTAMP_FILE: offset, FAKETIME_CACHE_DURATION: '1',
    },
  });
  t.after(() => app.close());

  await signInAndPick(app);
  await clickButton(app, 'Start Timer');
  await waitEnabled(app, 'Pause');
  // The page's clicks are not input to the compositor: sway reports the seat idle.
  const idle = async () => (await app.call('get_os_idle_seconds')).value;
  await waitFor(async () => (await idle()) >= 3, { timeout: 20_000, what: 'idle seconds to grow' });

  // Five minutes: the page's passes (every 2 s) see them and open nothing yet.
  writeFileSync(offset, '+300');
  await waitFor(async () => (await idle()) >= 300, { timeout: 10_000, what: 'five idle minutes' });
  await new Promise((r) => setTimeout(r, 5000));
  assert.equal(await find(app, '//*[@data-testid="idle-prompt"]'), null, 'no prompt before the idle time has passed');

  writeFileSync(offset, '+660');
  await waitForElement(app, '//*[@data-testid="idle-prompt"]', 'the idle prompt');
  assert.match(await text(app, 'idle-duration'), /^1[01] minutes$/);
  const seconds = await idle();
  assert.ok(seconds >= 660 && seconds < 700, `idle seconds ${seconds}`);
});

// The Shell extensions installed as the package installs them (share/gnome-shell/extensions/UUID,
// one folder for each form the program ships), in a data folder of the flow's own.
// The flows' own focus probe goes beside them (see gnomeFocus).
const focusProbes = join(root, 'tests', 'e2e', 'lib', 'gnome-focus');
function installedExtensions() {
  const share = mkdtempSync(join(tmpdir(), 'vandrel-share-'));
  const shipped = join(root, 'config', 'gnome-shell-extension');
  const folders = [shipped, ...readdirSync(shipped).map((f) => join(shipped, f))].filter((f) => existsSync(join(f, 'metadata.json')));
  assert.ok(folders.length > 0, `no Shell extension under ${shipped}`);
  folders.push(...readdirSync(focusProbes).map((f) => join(focusProbes, f)));
  for (const folder of folders) {
    const { uuid } = JSON.parse(readFileSync(join(folder, 'metadata.json'), 'utf8'));
    cpSync(folder, join(share, 'gnome-shell', 'extensions', uuid), { recursive: true });
  }
  chmodSync(share, 0o755);
  return share;
}

// GNOME Shell ignores a window that asks for the focus without a launcher's token (from 45 on):
// the flows' probe extension activates it by its title instead. Each shell loads the form made
// for it; the other stays out of date.
async function gnomeFocus(desk) {
  const env = { ...process.env, ...desk.env };
  const shell = ['call', '--session', '-d', 'org.gnome.Shell'];
  for (const uuid of readdirSync(focusProbes)) {
    execFileSync('gdbus', [...shell, '-o', '/org/gnome/Shell', '-m', 'org.gnome.Shell.Extensions.EnableExtension', uuid], { env });
  }
  const probe = (...args) => execFileSync('gdbus', [...shell, '-o', '/org/vandrel/TestFocus', '-m', ...args], { env, encoding: 'utf8' });
  return (w) => waitFor(
    () => {
      try {
        return probe('org.vandrel.TestFocus.Activate', w.title).includes('true');
      } catch {
        return false;  // the shell is still loading the probe
      }
    },
    // A shell on a loaded machine may take its time to load the probe.
    { timeout: 60_000, interval: 250, what: `GNOME Shell to activate "${w.title}"` },
  ).catch((e) => {
    const info = (uuid) => execFileSync('gdbus', [...shell, '-o', '/org/gnome/Shell', '-m', 'org.gnome.Shell.Extensions.GetExtensionInfo', uuid], { env, encoding: 'utf8' });
    let windows;
    try {
      windows = probe('org.vandrel.TestFocus.Titles');
    } catch {
      windows = `no probe; ${readdirSync(focusProbes).map(info).join('; ')}`;
    }
    // What the shell said of the probe, from its own log beside the session's runtime folder.
    let said = '';
    try {
      const log = readFileSync(join(dirname(env.XDG_RUNTIME_DIR), 'logs', 'compositor.log'), 'utf8');
      said = log.split('\n').filter((l) => /focus-probe|TestFocus|JS ERROR|[Ee]xtension/.test(l)).slice(-20).join('\n');
    } catch {}
    throw new Error(`${e.message}; the shell's windows: ${windows}${said ? `; the shell's log: ${said}` : ''}`);
  });
}

// GNOME Shell through the program's own extension, KWin through its own script: the program
// enables or loads them itself. Each window shown during the session is brought to the front.
for (const compositor of ['gnome', 'kwin']) {
  test(`on ${compositor}, the windows in front during a session reach the activity upload`, { skip, timeout: 180_000 }, async (t) => {
    requireBackend();
    const share = installedExtensions();
    t.after(() => rmSync(share, { recursive: true, force: true }));
    const dataDirs = { XDG_DATA_DIRS: `${share}:/usr/local/share:/usr/share` };
    const desk = await startDesk({ compositor, keyring: true, env: dataDirs });
    t.after(() => desk.stop());
    if (compositor === 'gnome') await leaveGnomeOverview(desk);
    const front = compositor === 'gnome' ? await gnomeFocus(desk) : (w) => desk.focus(w.index);
    const { HOME: _, ...session } = desk.env;
    const app = await App.launch({ env: { ...pageEnv, ...session, ...dataDirs, GDK_BACKEND: 'wayland' } });
    t.after(() => app.close());

    // Through the commands: on KWin without its screenshot effect the page rightly shows its
    // permission gate, which has no bearing on the window in front.
    await signInByCommands(app);
    const started = await app.call('start_session', { projectId: 'proj-1', taskId: 'task-1' });
    assert.equal(started.error, undefined, JSON.stringify(started));

    // Colours of this flow's own, so the titles are not those an earlier flow uploaded.
    const native = { ...(await desk.show({ kind: 'wayland', rgb: compositor === 'gnome' ? 'c00001' : 'c00002', rect: [100, 100, 320, 240] })), index: 0 };
    await front(native);
    await new Promise((r) => setTimeout(r, 11_000));
    const x11 = { ...(await desk.show({ kind: 'x11', rgb: compositor === 'gnome' ? '00c001' : '00c002', rect: [500, 150, 300, 200] })), index: 1 };
    await front(x11);
    await new Promise((r) => setTimeout(r, 11_000));
    // Gone again: what was in front before comes back, and the X11 window's stretch ends.
    await desk.close(1);
    await new Promise((r) => setTimeout(r, 6_000));

    await expectUploaded([native, x11]);
  });
}
