// The program with its HTTP requests (libcurl) sent through a proxy of the test's own, in front
// of the dev backend: the proxy keeps every request, can answer some itself, can go down
// (every request cut before a status) while it still records what was tried, and can freeze
// (requests held unanswered, then passed on in order by thaw(), as a stopped server that is
// continued reads what waited for it).
import { chmodSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import assert from 'node:assert/strict';

import { App, binary, makeHome } from './app.mjs';
import { Driver, waitFor } from './webdriver.mjs';

// answer(request) may return { status, json } to answer in the backend's place.
export async function startRecordingProxy({ answer = () => null } = {}) {
  const requests = [];
  const held = [];
  const proxy = { requests, down: false, frozen: false };
  proxy.thaw = () => {
    proxy.frozen = false;
    for (const pass of held.splice(0)) pass();
  };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const seen = { method: req.method, url: req.url, headers: JSON.stringify(req.headers), body: body.toString('utf8'), down: proxy.down, frozen: proxy.frozen };
      requests.push(seen);
      if (proxy.down) {
        res.destroy();
        return;
      }
      const pass = () => forward(seen, req, body, res);
      if (proxy.frozen) held.push(pass);
      else pass();
    });
  });
  const forward = (seen, req, body, res) => {
      const own = answer(seen);
      if (own) {
        res.writeHead(own.status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(own.json));
        return;
      }
      const target = new URL(req.url);
      const upstream = http.request(
        { host: target.hostname, port: target.port, path: target.pathname + target.search, method: req.method, headers: req.headers },
        (reply) => {
          res.writeHead(reply.statusCode, reply.headers);
          reply.pipe(res);
        },
      );
      upstream.on('error', () => res.destroy());
      upstream.end(body);
  };
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  proxy.url = `http://127.0.0.1:${server.address().port}`;
  proxy.stop = () => server.close();
  return proxy;
}

// The driver's link to the program stays direct: the proxy is set by a wrapper only the program
// runs under, and GIO (the program's side of that link) is told to ignore it.
export async function launchThroughProxy(display, proxyUrl) {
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

export async function signIn(app) {
  const init = await app.call('desktop_auth_init', {});
  assert.ok(init.value?.state, JSON.stringify(init));
  await waitFor(
    async () => {
      const poll = await app.call('desktop_auth_poll', { pairingState: init.value.state });
      if (poll.error) throw new Error(poll.error);
      return poll.value ?? null;  // null until the backend has verified the pairing
    },
    { timeout: 20_000, interval: 500, what: 'a verified pairing' },
  );
  assert.deepEqual(await app.call('set_active_org', { orgId: 'org-1' }), { raw: 'null', value: null });
}
