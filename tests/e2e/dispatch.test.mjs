// Command arguments as the page really sends them: JavaScript numbers and values cross the
// webview's channel and reach the native decoder.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { App } from './lib/app.mjs';

let app;
before(async () => {
  app = await App.launch();
});
after(async () => {
  await app?.close();
});

// Builds the argument object inside the page so the literal is a page-side JavaScript value.
async function callWith(cmd, argsSource) {
  return app.session.executeAsync(
    `const done = arguments[0];
     const args = ${argsSource};
     window.webkit.messageHandlers.vandrel.postMessage({ cmd: ${JSON.stringify(cmd)}, args }).then(
       (text) => done({ raw: text }), (e) => done({ error: e.message }));`,
  );
}

test('whole seconds pass the decoder, fractions and exponents do not', async () => {
  const cases = [
    // Accepted arguments reach the body, which then needs a workspace.
    ['{date: "2025-01-01", requestedSeconds: 3600, reason: "r"}', { error: 'No org selected' }],
    ['{date: "2025-01-01", requestedSeconds: 3600, reason: "r", projectId: null}', { error: 'No org selected' }],
    ['{date: "2025-01-01", requestedSeconds: 3600.5, reason: "r"}', /invalid args `requestedSeconds` for command `create_manual_time_request`/],
    ['{date: "2025-01-01", requestedSeconds: 1e21, reason: "r"}', /invalid args `requestedSeconds`/],
    ['{date: "2025-01-01", requestedSeconds: -1, reason: "r"}', /invalid args `requestedSeconds`/],
    ['{date: "2025-01-01", requestedSeconds: "3600", reason: "r"}', /invalid args `requestedSeconds`/],
    ['{requestedSeconds: 3600, reason: "r"}', /invalid args `date`.*missing required key date/],
  ];
  for (const [args, want] of cases) {
    const r = await callWith('create_manual_time_request', args);
    if (want instanceof RegExp) assert.match(r.error ?? '', want, args);
    else assert.deepEqual(r, want, args);
  }
});

test('signed numbers and flags', async () => {
  let r = await callWith('discard_session_interval', '{fromUnix: -5, toUnix: 10}');
  assert.deepEqual(r, { error: 'No active session' });
  r = await callWith('discard_session_interval', '{fromUnix: 1.5, toUnix: 10}');
  assert.match(r.error, /invalid args `fromUnix`/);
  r = await callWith('set_notify_on_screenshot', '{enabled: "false"}');
  assert.match(r.error, /invalid args `enabled` for command `set_notify_on_screenshot`/);
  r = await callWith('set_notify_on_screenshot', '{enabled: false}');
  assert.deepEqual(r, { raw: 'null' });
});

test('unknown names are refused by the shell naming them', async () => {
  for (const name of ['get_active_or', 'GET_ACTIVE_ORG', 'get_active_org ', 'x'.repeat(36), '']) {
    const r = await callWith(name, '{}');
    assert.ok(r.error, name);
    assert.ok(r.error.includes(name), `${JSON.stringify(name)} -> ${r.error}`);
  }
  assert.deepEqual(await callWith('get_active_org', '{}'), { raw: 'null' });
});
