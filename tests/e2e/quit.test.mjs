// Closing the window ends the program with status 0 and no crash log, also while it is
// signed in with a running session and its background tasks are busy.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';

import { App, binary, makeHome, processesWithHome, requireBackend, skipWithoutBackend } from './lib/app.mjs';
import { clickButton, env, signInAndPick, waitEnabled, waitForElement } from './lib/page.mjs';
import { waitFor } from './lib/webdriver.mjs';
import { requestClose } from './lib/x11.mjs';

const skip = skipWithoutBackend;
beforeEach(requireBackend);

// The driver is the program's parent, so a wrapper between them keeps its exit status.
function statusWrapper(home) {
  const path = join(home.home, 'run-and-record.sh');
  writeFileSync(path, `#!/bin/sh\n"${binary}" "$@"\necho $? > "${join(home.home, 'status')}"\n`);
  chmodSync(path, 0o755);
  return path;
}

const programs = (home) => processesWithHome(home.home, { withArgs: true }).filter((p) => p.args[0] === binary);

async function closeWindowAndWaitForTheEnd(app, home) {
  rmSync(join(home.home, 'status'), { force: true });
  const [program] = programs(home);
  const xid = await waitFor(
    () => execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(program.pid)], { encoding: 'utf8' }).trim().split('\n')[0],
    { what: 'the window on the X server' },
  );
  await requestClose(xid);
  // Generous for a loaded machine; a program that waits on its stalled work never gets here.
  const status = await waitFor(() => existsSync(join(home.home, 'status')) && readFileSync(join(home.home, 'status'), 'utf8').trim(), {
    timeout: 15_000,
    what: 'the program to end after the window closed',
  });
  await app.close();
  return status;
}

test('closing the window while signed in with a running session ends with status 0, every time', { skip }, async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  const program = statusWrapper(home);
  const launch = () => App.launch({ home, env: { ...env, VANDREL_LOG: 'info' }, program });

  const first = await launch();
  await signInAndPick(first);
  await clickButton(first, 'Start Timer');
  await waitEnabled(first, 'Pause');
  assert.equal(await closeWindowAndWaitForTheEnd(first, home), '0');

  for (let run = 1; run <= 3; run++) {
    const app = await launch();
    // The remembered sign-in brings monitoring and the realtime channel up before the page asks.
    await waitForElement(app, '//*[@data-testid="main-layout"]', 'the restored main layout');
    await waitFor(() => /realtime: connecting to /.test(app.driver.log), { what: 'the realtime channel' });
    assert.equal(await closeWindowAndWaitForTheEnd(app, home), '0', `run ${run}`);
  }
  assert.equal(existsSync(join(home.dataDir, 'crash.log')), false);
});
