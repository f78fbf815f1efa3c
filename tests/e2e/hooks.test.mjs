// The input hook and the foreground sampler seen through the real program: on a private X
// display, input sent through XTEST is counted (and only counted), and the window named active
// on the root becomes a segment that is stored and uploaded.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';

import { App, backendUrl, binary, makeHome } from './lib/app.mjs';
import { signInByCommands } from './lib/page.mjs';
import { Driver, waitFor } from './lib/webdriver.mjs';

const skip = !backendUrl && 'needs the dev backend';
// Typed on the display; it must end up nowhere.
const secretWord = 'quokkaplumbrisket';

// An Xvfb of this test's own, so its typing reaches no other test's window.
async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-nolisten', 'tcp', '-screen', '0', '1280x800x24'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    child.on('exit', () => reject(new Error('Xvfb ended before it chose a display')));
  });
  return { display: `:${number}`, stop: () => child.kill('SIGTERM') };
}

// An HTTP proxy in front of the dev backend that keeps every request the program sends.
async function startRecordingProxy() {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      requests.push({ method: req.method, url: req.url, headers: JSON.stringify(req.headers), body: body.toString('utf8') });
      const target = new URL(req.url);
      const upstream = http.request(
        { host: target.hostname, port: target.port, path: target.pathname + target.search, method: req.method, headers: req.headers },
        (answer) => {
          res.writeHead(answer.statusCode, answer.headers);
          answer.pipe(res);
        },
      );
      upstream.on('error', () => res.destroy());
      upstream.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, requests, stop: () => server.close() };
}

function x(display, tool, ...args) {
  return execFileSync(tool, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 20_000 });
}

// A window with a known class and title, by an X client that leaves both alone.
async function openWindow(display, cls, title) {
  const child = spawn('xterm', ['-class', cls, '-T', title, '-e', 'sleep', '600'], {
    env: { ...process.env, DISPLAY: display },
    stdio: 'ignore',
  });
  const id = x(display, 'xdotool', 'search', '--sync', '--class', cls).trim().split('\n')[0];
  return { id, close: () => child.kill('SIGKILL') };
}

const activate = (display, id) => x(display, 'xprop', '-root', '-f', '_NET_ACTIVE_WINDOW', '32x', '-set', '_NET_ACTIVE_WINDOW', id);

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const kind = statSync(path);
    // Regular files only: the instance socket cannot be read like a file.
    if (kind.isDirectory()) out.push(...filesUnder(path));
    else if (kind.isFile()) out.push(path);
  }
  return out;
}

// The program with its HTTP requests (libcurl) sent through the proxy. The driver's link to the
// program stays direct: the proxy is set by a wrapper only the program runs under, and GIO (the
// program's side of that link) is told to ignore it.
async function launchThroughProxy(display, proxyUrl) {
  const home = makeHome();
  const wrapper = join(home.home, 'vandrel-through-proxy');
  writeFileSync(wrapper, `#!/bin/sh\nexport http_proxy='${proxyUrl}' no_proxy='' NO_PROXY='' GIO_USE_PROXY_RESOLVER=dummy\nexec '${binary}' "$@"\n`);
  chmodSync(wrapper, 0o755);
  const driver = await Driver.start({
    env: { ...process.env, HOME: home.home, XDG_DATA_HOME: join(home.home, 'data'), DISPLAY: display, BROWSER: '/bin/true', VANDREL_LOG: 'trace' },
  });
  try {
    const app = new App(driver, await driver.newSession(wrapper, ['--automation']), home, true);
    await app.open();
    return app;
  } catch (e) {
    await driver.stop();
    home.remove();
    throw new Error(`${e.message}\n${driver.log}`);
  }
}

test('input through XTEST is counted, the window in front becomes an uploaded segment, the typing is kept nowhere', { skip, timeout: 150_000 }, async (t) => {
  const xvfb = await startXvfb();
  t.after(() => xvfb.stop());
  const proxy = await startRecordingProxy();
  t.after(() => proxy.stop());
  const docs = await openWindow(xvfb.display, 'VandrelDocs', 'Quarterly plan');
  t.after(() => docs.close());
  const mail = await openWindow(xvfb.display, 'VandrelMail', 'Inbox');
  t.after(() => mail.close());

  const app = await launchThroughProxy(xvfb.display, proxy.url);
  t.after(() => app.close());
  await signInByCommands(app);

  // Monitoring runs from the sign-in on; no session yet, so no heartbeat resets the counts.
  x(xvfb.display, 'xdotool', 'type', '--delay', '5', secretWord);
  x(xvfb.display, 'xdotool', 'click', '1', 'click', '1', 'click', '3');
  const counts = await waitFor(
    async () => {
      const c = (await app.call('get_activity_counts')).value;
      return c.keyboard >= secretWord.length && c.mouse >= 3 ? c : null;
    },
    { timeout: 20_000, what: 'the typed keys and clicks in the counts' },
  );
  assert.equal(counts.keyboard, secretWord.length);
  assert.equal(counts.mouse, 3);
  assert.equal(counts.injectedEvents, secretWord.length + 3);

  const started = await app.call('start_session', { projectId: 'proj-1', taskId: 'task-1' });
  assert.equal(started.error, undefined, JSON.stringify(started));
  activate(xvfb.display, docs.id);
  // Two sync passes (5 s apart) see the first window before the second comes to the front.
  const since = (await app.call('get_session_elapsed')).value;
  await waitFor(async () => (await app.call('get_session_elapsed')).value >= since + 11, {
    timeout: 30_000,
    interval: 250,
    what: 'two sync passes with the first window in front',
  });
  activate(xvfb.display, mail.id);
  const segment = await waitFor(
    async () => (await app.call('get_app_activity_local')).value.find((s) => s.appName === 'VandrelDocs'),
    { timeout: 20_000, interval: 500, what: 'the first window as a local segment' },
  );
  assert.equal(segment.windowTitle, 'Quarterly plan');
  assert.equal(segment.category, 'app');
  assert.equal(segment.url, null);
  assert.ok(segment.durationSeconds >= 2, JSON.stringify(segment));

  const upload = await waitFor(
    () => proxy.requests.find((r) => r.method === 'POST' && r.url.endsWith('/api/organizations/org-1/app-activity')),
    { timeout: 60_000, interval: 500, what: 'the activity upload' },
  );
  const item = JSON.parse(upload.body).items.find((s) => s.appName === 'VandrelDocs');
  assert.ok(item, upload.body);
  assert.equal(item.windowTitle, 'Quarterly plan');
  assert.equal(item.startedAt, segment.startedAt);

  // The word typed on the display is in no log, no file of the data folder and no request.
  assert.ok(app.driver.log.includes('vandrel_lib::activity'), 'the program logs reach the test');
  assert.ok(!app.driver.log.includes(secretWord), 'a log holds the typed word');
  for (const file of filesUnder(app.home.dataDir)) {
    assert.ok(!readFileSync(file).includes(secretWord), `${file} holds the typed word`);
  }
  assert.ok(proxy.requests.length > 3, 'the requests went through the recording proxy');
  for (const r of proxy.requests) {
    assert.ok(!`${r.url} ${r.headers} ${r.body}`.includes(secretWord), `${r.method} ${r.url} holds the typed word`);
  }
});
