// Closing the window ends the program with status 0 and no crash log, also while it is
// signed in with a running session, its background tasks are busy and a backend request is
// still waiting for an answer that never comes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';

import { App, backendUrl, binary, makeHome, processesWithHome, requireBackend, skipWithoutBackend } from './lib/app.mjs';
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

// The dev backend holds every request on a path of our own (tests share it) unanswered; the
// page asks for that path's tasks and does not wait. Returns once the request has arrived.
let stalled = 0;
async function stallATasksRequest(app) {
  const { value: org } = await app.call('get_active_org');
  assert.ok(org, 'a workspace is chosen');
  const projectId = `quit-stall-${process.pid}-${++stalled}`;
  const path = `/api/organizations/${org}/projects/${projectId}/tasks`;
  const control = `${backendUrl}/__test/stall`;
  const added = await fetch(control, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ path }) });
  assert.equal(added.status, 200, await added.text());
  await app.session.execute(
    `window.webkit.messageHandlers.vandrel.postMessage({ cmd: 'get_tasks', args: { projectId: arguments[0] } }).catch(() => {});
     return true;`,
    [projectId],
  );
  await waitFor(async () => (await (await fetch(`${control}?path=${path}`)).json()).held >= 1, {
    what: 'the tasks request to be held by the backend',
  });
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

test('closing the window while signed in with a running session and a stalled request ends with status 0, every time', { skip }, async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  const program = statusWrapper(home);
  const launch = () => App.launch({ home, env: { ...env, VANDREL_LOG: 'info' }, program });

  const first = await launch();
  await signInAndPick(first);
  await clickButton(first, 'Start Timer');
  await waitEnabled(first, 'Pause');
  await stallATasksRequest(first);
  assert.equal(await closeWindowAndWaitForTheEnd(first, home), '0');

  for (let run = 1; run <= 3; run++) {
    const app = await launch();
    // The remembered sign-in brings monitoring and the realtime channel up before the page asks.
    await waitForElement(app, '//*[@data-testid="main-layout"]', 'the restored main layout');
    await waitFor(() => /realtime: connecting to /.test(app.driver.log), { what: 'the realtime channel' });
    await stallATasksRequest(app);
    assert.equal(await closeWindowAndWaitForTheEnd(app, home), '0', `run ${run}`);
  }
  assert.equal(existsSync(join(home.dataDir, 'crash.log')), false);
});
