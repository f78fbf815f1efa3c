// A small WebDriver client over plain HTTP for WebKitWebDriver, which drives our own binary.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { setTimeout as delay } from 'node:timers/promises';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Polls `probe` until it answers something truthy, or fails with `what` at the deadline.
export async function waitFor(probe, { timeout = 15000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await probe();
      if (v) return v;
      last = v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    await delay(interval);
  }
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ''}`);
    this.status = status;
    this.value = value;
  }
}

// One WebKitWebDriver process on a port of its own; the browser it starts inherits `env`.
export class Driver {
  static async start({ env = process.env } = {}) {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const driver = new Driver(port, child);
    child.stdout.on('data', (d) => (driver.log += d));
    child.stderr.on('data', (d) => (driver.log += d));
    await waitFor(async () => (await driver.request('GET', '/status')).ready, { what: 'WebKitWebDriver to listen' });
    return driver;
  }

  constructor(port, child) {
    this.base = `http://127.0.0.1:${port}`;
    this.child = child;
    this.log = '';
    this.exited = new Promise((resolve) => child.once('exit', resolve));
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    const parsed = text ? JSON.parse(text) : {};
    if (!res.ok) throw new WebDriverError(res.status, parsed.value);
    return parsed.value;
  }

  async newSession(binary, args) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    return new Session(this, value.sessionId);
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      await Promise.race([this.exited, delay(5000)]);
      if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
    }
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }
  cmd(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }
  navigate(url) {
    return this.cmd('POST', '/url', { url });
  }
  url() {
    return this.cmd('GET', '/url');
  }
  title() {
    return this.cmd('GET', '/title');
  }
  windowRect() {
    return this.cmd('GET', '/window/rect');
  }
  // Runs a function body in the page; `arguments` holds args.
  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  // Runs a function body whose last argument is the callback to answer with.
  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }
  async findCss(selector) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: selector });
    return Object.values(v)[0];
  }
  click(elementId) {
    return this.cmd('POST', `/element/${elementId}/click`, {});
  }
  close() {
    return this.cmd('DELETE', '');
  }
}
