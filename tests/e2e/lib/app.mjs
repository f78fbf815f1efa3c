// Starts the real program under WebKitWebDriver with a private home and data folder, on our
// own page, and talks to it through the page's real command channel.
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Driver, waitFor } from './webdriver.mjs';

const root = resolve(fileURLToPath(new URL('../../..', import.meta.url)));
export const binary = process.env.VANDREL_E2E_BINARY ?? join(root, 'build-e2e', 'vandrel');
// Set by the suite when the standalone fake backend runs (on the build's base URL).
export const backendUrl = process.env.VANDREL_E2E_BACKEND_URL ?? null;
// A full run (scripts/test) requires the backend: there a flow that needs it fails without it.
// Use as the flow's `skip` option, and call requireBackend() before it starts.
export const backendRequired = process.env.VANDREL_E2E_REQUIRE_BACKEND === '1';
export const skipWithoutBackend = !backendUrl && !backendRequired && 'needs the dev backend';
export function requireBackend() {
  if (!backendUrl) throw new Error('the dev backend is not running (build/vandrel-dev-backend is missing or did not start)');
  return backendUrl;
}
export const pageUrl = 'vandrel://localhost/index.html';

// A fresh home for one app; its data folder is <home>/data/com.vandrel.desktop.
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'vandrel-e2e-'));
  mkdirSync(join(home, 'data'));
  return {
    home,
    dataDir: join(home, 'data', 'com.vandrel.desktop'),
    remove: () => rmSync(home, { recursive: true, force: true }),
  };
}

export class App {
  // Options: home (from makeHome; a new one when absent), env (added to the environment),
  // navigate (default true: open our page and wait for the page's bridge), program (what the
  // driver starts instead of the binary, e.g. a wrapper that records the exit status).
  static async launch({ home, env = {}, navigate = true, program = binary } = {}) {
    const owned = !home;
    home ??= makeHome();
    const driver = await Driver.start({
      env: { ...process.env, HOME: home.home, XDG_DATA_HOME: join(home.home, 'data'), ...env },
    });
    let session;
    try {
      session = await driver.newSession(program, ['--automation']);
    } catch (e) {
      await driver.stop();
      if (owned) home.remove();
      throw new Error(`${e.message}\n${driver.log}`);
    }
    const app = new App(driver, session, home, owned);
    if (navigate) await app.open();
    return app;
  }

  constructor(driver, session, home, ownsHome) {
    this.driver = driver;
    this.session = session;
    this.home = home;
    this.ownsHome = ownsHome;
  }

  // Opens our page and waits until it has rendered into #root.
  async open(url = pageUrl) {
    await this.session.navigate(url);
    await waitFor(() => this.session.execute('return document.readyState === "complete" && !!document.querySelector("#root > *")'), {
      timeout: 30000,
      what: 'the page to render',
    });
  }

  // One command through the page's channel: { value } with the parsed answer, or { error }.
  async call(cmd, args = {}) {
    return this.session.executeAsync(
      `const [cmd, args, done] = arguments;
       window.webkit.messageHandlers.vandrel.postMessage({ cmd, args }).then(
         (text) => done({ raw: text, value: text === undefined ? undefined : JSON.parse(text) }),
         (e) => done({ error: e instanceof Error ? e.message : String(e), isError: e instanceof Error }));`,
      [cmd, args],
    );
  }

  async close() {
    try {
      await this.session.close();
    } catch {
      // the program may already have ended
    }
    await this.driver.stop();
    // A program the driver no longer knows (after a restart) is found by its private home.
    for (const pid of processesWithHome(this.home.home)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    if (this.ownsHome) this.home.remove();
  }
}

// Processes whose environment has HOME=home, with their command lines.
export function processesWithHome(home, { withArgs = false } = {}) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      const env = readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
      if (!env.includes(`HOME=${home}`)) continue;
      const args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').slice(0, -1);
      found.push(withArgs ? { pid: Number(name), args } : Number(name));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}
