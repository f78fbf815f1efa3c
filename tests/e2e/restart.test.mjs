// Restarting ends the running program and starts the same binary with the same arguments.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { App, binary, processesWithHome } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';

const started = /INFO  vandrel_lib\] Vandrel desktop app started\n/g;
const starts = (app) => (app.driver.log.match(started) ?? []).length;
const programs = (app) => processesWithHome(app.home.home, { withArgs: true }).filter((p) => p.args[0] === binary);

test('restart_app starts the program again with its arguments', async (t) => {
  const app = await App.launch({ env: { VANDREL_LOG: 'info' } });
  t.after(() => app.close());
  await waitFor(() => starts(app) === 1, { what: 'the first start record' });
  const [before] = programs(app);
  assert.deepEqual(before.args, [binary, '--automation']);

  // The call is never answered and the driver loses its program: both are expected here.
  await app.session
    .execute(`window.webkit.messageHandlers.vandrel.postMessage({ cmd: 'restart_app', args: {} }).catch(() => {})`)
    .catch(() => {});
  await waitFor(() => starts(app) === 2, { timeout: 30000, what: 'the second start record' });
  const after = await waitFor(() => {
    const now = programs(app);
    return now.length === 1 && now[0].pid !== before.pid && now[0];
  }, { what: 'the old process to end' });
  assert.deepEqual(after.args, before.args);
});
