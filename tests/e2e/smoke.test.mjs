// The real program under WebKitWebDriver: the embedded page, the command channel and the
// window it opens.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { App, pageUrl } from './lib/app.mjs';

let app;
before(async () => {
  app = await App.launch();
});
after(async () => {
  await app?.close();
});

test('the page loads from the embedded files and is titled Vandrel', async () => {
  assert.equal(await app.session.url(), pageUrl);
  assert.equal(await app.session.title(), 'Vandrel');
  const sources = await app.session.execute(
    `return [...document.querySelectorAll('script[src], link[rel=stylesheet]')].map((e) => e.src || e.href)`,
  );
  assert.ok(sources.length >= 2, JSON.stringify(sources));
  for (const s of sources) assert.match(s, /^vandrel:\/\/localhost\/assets\//);
});

test('the page is a secure context with local storage', async () => {
  const r = await app.session.execute(
    `localStorage.setItem('vandrel-e2e', 'x');
     return { secure: window.isSecureContext, uuid: typeof crypto.randomUUID, stored: localStorage.getItem('vandrel-e2e') }`,
  );
  assert.deepEqual(r, { secure: true, uuid: 'function', stored: 'x' });
});

test('embedded files are served with their content types, unknown paths get 404', async () => {
  const r = await app.session.executeAsync(
    `const done = arguments[0];
     const paths = [...document.querySelectorAll('script[src], link[rel=stylesheet]')]
       .map((e) => new URL(e.src || e.href).pathname);
     paths.push('/index.html', '/logo.png', '/no-such-file.js', '/assets/', '/../../etc/passwd', '/index.html/x');
     Promise.all(paths.map(async (p) => {
       const res = await fetch(p);
       const body = await res.arrayBuffer();
       return [p, res.status, res.headers.get('content-type'), body.byteLength];
     })).then(done, (e) => done(String(e)));`,
  );
  assert.ok(Array.isArray(r), String(r));
  const byPath = Object.fromEntries(r.map(([p, ...rest]) => [p, rest]));
  const expected = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html', '.png': 'image/png' };
  for (const [path, [status, type, size]] of Object.entries(byPath)) {
    const ext = path.slice(path.lastIndexOf('.'));
    if (path === '/no-such-file.js' || path === '/assets/' || path === '/index.html/x' || path.includes('passwd')) {
      assert.equal(status, 404, path);
    } else {
      assert.equal(status, 200, path);
      assert.equal(type, expected[ext], path);
      assert.ok(size > 0, path);
    }
  }
  assert.ok(byPath['/logo.png']);
});

test('a command round trip goes through the real channel', async () => {
  assert.deepEqual(await app.call('get_active_org'), { raw: 'null', value: null });
  assert.deepEqual(await app.call('plugin:app|version'), { raw: '"0.1.1"', value: '0.1.1' });
  assert.deepEqual(await app.call('plugin:event|listen', { event: 'session-elapsed' }), { raw: 'null', value: null });
  assert.deepEqual(await app.call('plugin:event|unlisten', { event: 'session-elapsed' }), { raw: 'null', value: null });
});

test('unknown and malformed calls are rejected with an Error naming the problem', async () => {
  for (const name of ['no_such_command', 'get_active_orgs', 'GET_ACTIVE_ORG', '', 'plugin:shell|execute']) {
    const r = await app.call(name);
    assert.equal(r.isError, true, name);
    assert.match(r.error, new RegExp(`command ${name.replace(/[|]/g, '\\|')} not`), name);
  }
  const bad = await app.session.executeAsync(
    `const done = arguments[0];
     window.webkit.messageHandlers.vandrel.postMessage({ args: {} }).then((v) => done({ v }), (e) => done({ e: e.message }));`,
  );
  assert.match(bad.e, /cmd/);
});

test('many concurrent calls are each answered', async () => {
  const r = await app.session.executeAsync(
    `const done = arguments[0];
     const post = (cmd) => window.webkit.messageHandlers.vandrel.postMessage({ cmd, args: {} });
     const calls = [];
     for (let i = 0; i < 200; i++) calls.push(post(i % 2 ? 'get_active_org' : 'plugin:app|version').then((v) => v, (e) => 'E:' + e.message));
     Promise.all(calls).then(done);`,
  );
  assert.equal(r.length, 200);
  r.forEach((v, i) => assert.equal(v, i % 2 ? 'null' : '"0.1.1"'));
});

test('the window is 1200 by 800', async () => {
  const rect = await app.session.windowRect();
  assert.equal(rect.width, 1200);
  assert.equal(rect.height, 800);
});
