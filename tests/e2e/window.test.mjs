// The window "main" as the X server sees it: title, icon, size limits and the attention request.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';

import { App, binary, processesWithHome } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';

let app, xid;
before(async () => {
  app = await App.launch();
  const [program] = processesWithHome(app.home.home, { withArgs: true }).filter((p) => p.args[0] === binary);
  // Several apps share the display while tests run in parallel: ours is found by its pid.
  xid = await waitFor(
    () => execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(program.pid)], { encoding: 'utf8' }).trim().split('\n')[0],
    { what: 'the window on the X server' },
  );
});
after(async () => {
  await app?.close();
});

const xprop = (...props) => execFileSync('xprop', ['-id', xid, ...props], { encoding: 'utf8' });

test('the window carries the title, the 32x32 icon and the minimum size', () => {
  assert.match(xprop('WM_NAME'), /= "Vandrel"/);
  assert.match(xprop('_NET_WM_ICON'), /Icon \(32 x 32\)/);
  assert.match(xprop('WM_NORMAL_HINTS'), /minimum size: 900 by 600/);
});

test('the window cannot be made smaller than 900 by 600 but can grow', async () => {
  await app.session.cmd('POST', '/window/rect', { width: 500, height: 400 });
  assert.deepEqual(
    await app.session.windowRect().then(({ width, height }) => ({ width, height })),
    { width: 900, height: 600 },
  );
  await app.session.cmd('POST', '/window/rect', { width: 1500, height: 900 });
  assert.deepEqual(
    await app.session.windowRect().then(({ width, height }) => ({ width, height })),
    { width: 1500, height: 900 },
  );
});

test('focus_main_window asks for attention with the urgency hint', async () => {
  assert.doesNotMatch(xprop('WM_HINTS'), /urgency hint bit is set/);
  assert.deepEqual(await app.call('focus_main_window'), { raw: 'null', value: null });
  await waitFor(() => /urgency hint bit is set/.test(xprop('WM_HINTS')), { what: 'the urgency hint' });
});
