// Starts the real program under WebKitWebDriver with a private home and data folder, on our
// own page, and talks to it through the page's real command channel.
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Driver, waitFor } from './webdriver.mjs';

const root = resolve(fileURLToPath(new URL('../../..', import.meta.url)));
export const binary = process.env.VANDREL_E2E_BINARY ?? join(root, 'build-e2e', 'vandrel');
// Set by the suite when the standalone fake backend runs (on the build's base URL).
export const backendUrl = process.env.VANDREL_E2E_BACKEND_URL ?? null;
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
  // navigate (default true: open our page and wait for the page's bridge).
  static async launch({ home, env = {}, navigate = true } = {}) {
    const owned = !home;
    home ??= makeHome();
    const driver = await Driver.start({
      env: { ...process.env, HOME: home.home, XDG_DATA_HOME: join(home.home, 'data'), ...env },
    });
    let session;
    try {
      session = await driver.newSession(binary, ['--automation']);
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
    if (this.ownsHome) this.home.remove();
  }
}
