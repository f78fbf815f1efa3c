// The page's local storage lives in the data folder and survives a restart of the program.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { App, makeHome } from './lib/app.mjs';

test('local storage survives a restart', async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  const value = `kept-${process.pid}-${Date.now()}`;

  const first = await App.launch({ home });
  await first.session.execute(`localStorage.setItem('vandrel-e2e-kept', arguments[0])`, [value]);
  await first.close();
  assert.ok(existsSync(join(home.dataDir, 'webview')));

  const second = await App.launch({ home });
  t.after(() => second.close());
  assert.equal(await second.session.execute(`return localStorage.getItem('vandrel-e2e-kept')`), value);
});

test('a fresh data folder starts with empty local storage', async (t) => {
  const app = await App.launch();
  t.after(() => app.close());
  assert.equal(await app.session.execute(`return localStorage.getItem('vandrel-e2e-kept')`), null);
});
