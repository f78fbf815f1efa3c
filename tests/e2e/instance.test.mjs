// One running program per data folder: a second start hands the window over and ends; a
// start after the first was killed starts at once.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';

import { App, binary, makeHome, processesWithHome } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';

const programs = (home) => processesWithHome(home.home, { withArgs: true }).filter((p) => p.args[0] === binary);
const windowOf = (pid) =>
  waitFor(() => execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).trim().split('\n')[0], {
    what: 'the window on the X server',
  });
const urgent = (xid) => /urgency hint bit is set/.test(execFileSync('xprop', ['-id', xid, 'WM_HINTS'], { encoding: 'utf8' }));

// The real binary started the way a desktop launcher or the login autostart starts it.
async function startAgain(home, args) {
  const child = spawn(binary, args, {
    env: { ...process.env, HOME: home.home, XDG_DATA_HOME: join(home.home, 'data') },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stderr })));
  // A hang fails here; the program itself gives up on an unanswering first start after 5 s.
  let timer;
  const hung = new Promise((resolve) => (timer = setTimeout(() => resolve(null), 20_000)));
  const result = await Promise.race([ended, hung]);
  clearTimeout(timer);
  if (!result) {
    child.kill('SIGKILL');
    throw new Error(`the second start (${args.join(' ') || 'no flags'}) did not end`);
  }
  return result;
}

test('a second start raises the first window and ends; after a kill -9 a start works at once', async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  const first = await App.launch({ home });
  t.after(() => first.close());
  const [running] = programs(home);
  const xid = await windowOf(running.pid);
  assert.equal(urgent(xid), false);

  const quiet = await startAgain(home, ['--autostart']);
  assert.deepEqual([quiet.code, quiet.signal], [0, null], quiet.stderr);
  assert.equal(urgent(xid), false, 'an autostart only checks that the program runs');

  const second = await startAgain(home, []);
  assert.deepEqual([second.code, second.signal], [0, null], second.stderr);
  await waitFor(() => urgent(xid), { what: 'the first window to ask for attention' });
  assert.deepEqual(programs(home).map((p) => p.pid), [running.pid], 'one program, one window');
  assert.equal(await first.session.execute('return document.readyState'), 'complete');

  process.kill(running.pid, 'SIGKILL');
  await waitFor(() => programs(home).length === 0, { what: 'the killed program to go' });
  const next = await App.launch({ home });
  t.after(() => next.close());
  const after = programs(home);
  assert.equal(after.length, 1);
  assert.notEqual(after[0].pid, running.pid);
  assert.deepEqual(await next.call('get_active_org'), { raw: 'null', value: null });
});
