// Screenshots of a real Wayland desktop through the real program: a native Wayland window and
// an X11 window of known colours must both be in the uploaded picture, and the trial capture
// and the permission probe agree with it.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { App, binary, requireBackend, skipWithoutBackend } from './lib/app.mjs';
import { clickButton, env as pageEnv, signInAndPick, waitEnabled } from './lib/page.mjs';
import { leaveGnomeOverview, pixel, size, skipWithoutDesk, startDesk } from './lib/wayland.mjs';

const run = promisify(execFile);
const skip = skipWithoutBackend || skipWithoutDesk || (!process.env.VANDREL_E2E_STORAGE && 'needs VANDREL_E2E_STORAGE');

const centre = (w) => [w.x + Math.floor(w.width / 2), w.y + Math.floor(w.height / 2)];

async function probe(desk) {
  try {
    const { stdout } = await run(binary, ['--check-screen-permission'], { env: { ...process.env, ...desk.env } });
    return { code: 0, out: stdout.trim() };
  } catch (e) {
    return { code: e.code, out: (e.stdout ?? '').trim() };
  }
}

// Takes one screenshot during the running session and gives back the uploaded PNG's path.
async function uploadedScreenshot(app) {
  const shot = await app.call('take_screenshot');
  assert.equal(shot.error, undefined, `take_screenshot failed: ${shot.error}`);
  assert.equal(typeof shot.value.storageKey, 'string', `no storage key in ${shot.raw}`);
  return join(process.env.VANDREL_E2E_STORAGE, shot.value.storageKey);
}

for (const setup of [
  {
    compositor: 'sway',
    windows: [
      { kind: 'wayland', rgb: 'ff0000', rect: [100, 100, 320, 240] },
      { kind: 'x11', rgb: '00ff00', rect: [1400, 300, 300, 200] },
    ],
  },
  {
    compositor: 'gnome',
    portal: true,
    seed: true,
    // The shell maximises the program on the first monitor and stacks the others as it likes,
    // so each window has a monitor of its own: the Wayland one fills the second, the X11 one
    // stands on the third.
    monitors: ['1280x720', '800x600', '640x480'],
    windows: [
      { kind: 'wayland', rgb: 'ff0000', rect: [0, 0, 800, 600], monitor: 1 },
      { kind: 'x11', rgb: '00ff00', rect: [2180, 100, 200, 150] },
    ],
  },
]) {
  test(`on ${setup.compositor}, take_screenshot uploads both windows and the trial and the probe agree`, { skip }, async (t) => {
    requireBackend();
    const desk = await startDesk({ ...setup, keyring: true });
    t.after(() => desk.stop());
    // The program keeps a home of its own; the desktop's is the portal's.
    const { HOME: _, ...session } = desk.env;
    const app = await App.launch({ env: { ...pageEnv, ...session, GDK_BACKEND: 'wayland' } });
    t.after(() => app.close());

    await signInAndPick(app);
    await clickButton(app, 'Start Timer');
    await waitEnabled(app, 'Pause');
    const colours = (png) => desk.windows.map((w) => pixel(png, ...centre(w)));
    const expected = desk.windows.map((w) => w.rgb.toString(16).padStart(6, '0'));
    let png = await uploadedScreenshot(app);
    // GNOME Shell may still be animating its start (into its overview and out): capture again
    // once it has settled, a few times at most.
    for (let i = 0; setup.compositor === 'gnome' && i < 3 && colours(png).join() !== expected.join(); i++) {
      await leaveGnomeOverview(desk);
      png = await uploadedScreenshot(app);
    }
    const { width, height } = size(png);
    const right = Math.max(...desk.outputs.map((o) => o.x + o.width));
    const bottom = Math.max(...desk.outputs.map((o) => o.y + o.height));
    assert.deepEqual({ width, height }, { width: right, height: bottom }, 'the picture spans every output');
    assert.deepEqual(colours(png), expected, `the windows' colours at their centres: ${desk.windows.map((w) => w.kind).join(', ')}`);

    const trial = await app.call('test_screenshot');
    assert.equal(trial.value.success, true, trial.raw);
    assert.match(trial.value.message, /^Screenshot captured successfully \(\d+ KB\)$/);
    const permission = await app.call('check_screen_recording_permission');
    assert.equal(permission.value.hasPermission, true, permission.raw);
    assert.deepEqual(await probe(desk), { code: 0, out: 'granted' });
  });
}

test('on GNOME without the screenshot permission the probe says denied', { skip }, async (t) => {
  const desk = await startDesk({ compositor: 'gnome', portal: true });
  t.after(() => desk.stop());
  assert.deepEqual(await probe(desk), { code: 1, out: 'denied' });
});
