// The real program on a real headless KWin (5.27 on the host, 6.x from a Debian root) that
// composites with QPainter, as KWin does without a GPU, and so takes no screenshots: the
// permission probe says denied although the portal's store grants it, and the trial capture and
// the permission command say the same, naming KWin's reason.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { App, binary } from './lib/app.mjs';
import { env as pageEnv } from './lib/page.mjs';
import { skipWithoutDesk, startDesk } from './lib/wayland.mjs';

const run = promisify(execFile);

async function probe(desk) {
  try {
    const { stdout } = await run(binary, ['--check-screen-permission'], { env: { ...process.env, ...desk.env } });
    return { code: 0, out: stdout.trim() };
  } catch (e) {
    return { code: e.code, out: (e.stdout ?? '').trim() };
  }
}

test('on KWin without its screenshot effect, the probe says denied and a trial capture fails naming KWin', { skip: skipWithoutDesk, timeout: 120_000 }, async (t) => {
  const desk = await startDesk({ compositor: 'kwin', portal: true, seed: true, keyring: true });
  t.after(() => desk.stop());
  assert.deepEqual(await probe(desk), { code: 1, out: 'denied' });
  const { HOME: _, ...session } = desk.env;
  const app = await App.launch({ env: { ...pageEnv, ...session, GDK_BACKEND: 'wayland' } });
  t.after(() => app.close());
  const shot = await app.call('test_screenshot');
  assert.equal(shot.value?.success, false, `test_screenshot answered ${shot.raw}`);
  assert.match(shot.value.message, /^The desktop's screenshot portal .*; KWin takes no screenshots: (org\.kde\.KWin\.ScreenShot2 is not on the session bus|it composites with qpainter)/);
  const permission = await app.call('check_screen_recording_permission');
  assert.equal(permission.value?.hasPermission, false, `check_screen_recording_permission answered ${permission.raw}`);
});
