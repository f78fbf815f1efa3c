// Runs the built page in Debian's chromium against a stand-in for the native
// side. The stand-in implements the command channel and the event function
// itself, so the production bridge is what the page runs.
import { createServer } from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

// Tests a file runs at once. The suite runs VANDREL_PAGE_FILES files side by side; together
// they open about one page per core, so waits measured in real time keep their margin.
export const PAGES_AT_ONCE = Math.max(1, Math.min(3, Math.floor(availableParallelism() / (Number(process.env.VANDREL_PAGE_FILES) || 1))));

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../dist');
export const SHOTS = path.join(tmpdir(), 'vandrel-page-shots');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

function serve() {
  return new Promise((resolve) => {
    const server = createServer(async (req, res) => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const file = path.join(dist, path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ''));
      if (!file.startsWith(dist + path.sep)) {
        res.writeHead(403).end();
        return;
      }
      try {
        const body = await readFile(file);
        res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' }).end(body);
      } catch {
        res.writeHead(404).end();
      }
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

export const ada = { id: 'u1', firstName: 'Ada', lastName: 'Lovelace', email: 'ada@example.test', notifyOnScreenshot: true };
export const memberships = [
  { organization: { id: 'o1', name: 'Acme Corp' }, role: 'admin' },
  { organization: { id: 'o2', name: 'Beta Labs' }, role: 'member' },
];

// Answers of a signed-in user with the permission granted; tests override.
export function signedIn(overrides = {}) {
  return {
    get_current_user: { value: { user: ada, memberships } },
    get_active_org: { value: 'o1' },
    ...baseAnswers(),
    ...overrides,
  };
}

export function signedOut(overrides = {}) {
  return { get_current_user: { error: 'Not authenticated' }, ...baseAnswers(), ...overrides };
}

function baseAnswers() {
  return {
    'plugin:event|listen': { value: null },
    'plugin:event|unlisten': { value: null },
    'plugin:app|version': { value: '0.1.1' },
    check_screen_recording_permission: { value: { hasPermission: true, message: '', needsRestart: false } },
    get_projects: {
      value: [
        { id: 'p1', name: 'Website', isDefault: false, color: '#f00' },
        { id: 'p2', name: 'Mobile App', isDefault: true, color: '#0f0' },
      ],
    },
    get_tasks: { value: [{ id: 't1', title: 'Design' }, { id: 't2', title: 'Review', isDefault: true }] },
    get_daily_stats: { value: { todayTotalSeconds: 3600 } },
    get_settings: { value: { screenshotIntervalSeconds: 600, screenshotsEnabled: true } },
    set_notify_on_screenshot: { value: null },
    get_launch_info: {
      value: { platform: 'linux', autostartEnabled: false, launchedAtUnix: 0, wasAutostarted: false, isWorkingDay: false },
    },
    check_for_updates: { value: { available: false } },
    get_session_elapsed: { value: 0 },
    get_activity_counts: { value: { mouse: 0, keyboard: 0, fakeDetected: false } },
    get_os_idle_seconds: { value: 0 },
    send_heartbeat: { value: { transport: 'ws' } },
    start_session: { value: { id: 'sess-1', status: 'active' } },
    stop_session: { value: null },
    pause_session: { value: null },
    resume_session: { value: null },
    update_session_notes: { value: null },
    logout: { value: null },
    set_active_org: { value: null },
    desktop_auth_init: { value: { state: 'pair-1', authUrl: 'https://example.test/pair?s=1', interval: 2 } },
    open_external_url: { value: null },
    desktop_auth_poll: { value: null },
    update_user_preferences: { value: {} },
  };
}

// Installed into the page before its own scripts. An answer is {value},
// {error} or {hold: true}; {sequence: [...]} gives one per call, the last repeating;
// {byOrg: {id: answer}} answers for the workspace the stand-in was last told about (the one
// "get_active_org" names at first, then each "set_active_org" that succeeds). Every call
// records that workspace as its "org".
function standIn(answers) {
  const native = {
    answers,
    org: answers.get_active_org?.value ?? null,
    calls: [],
    held: [],
    set(cmd, answer) {
      native.answers[cmd] = answer;
    },
    release(cmd, answer) {
      const index = native.held.findIndex((h) => h.cmd === cmd);
      if (index < 0) throw new Error(`no held call of ${cmd}`);
      const [call] = native.held.splice(index, 1);
      call.settle(answer);
    },
    heldCount(cmd) {
      return native.held.filter((h) => h.cmd === cmd).length;
    },
    emit(name, payload) {
      window.__vandrel_event(name, payload);
    },
  };
  const answerFor = (cmd) => {
    let answer = native.answers[cmd];
    if (answer && answer.sequence) answer = answer.sequence.length > 1 ? answer.sequence.shift() : answer.sequence[0];
    if (answer && answer.byOrg) answer = answer.byOrg[native.org] ?? { error: 'No org selected' };
    return answer;
  };
  const settleWith = (answer, resolve, reject) => {
    if (!answer) reject(new Error('no stand-in answer'));
    else if ('error' in answer) reject(new Error(answer.error));
    else resolve(JSON.stringify(answer.value ?? null));
  };
  window.__native = native;
  window.webkit = {
    messageHandlers: {
      vandrel: {
        postMessage(message) {
          native.calls.push({ cmd: message.cmd, args: message.args, at: Date.now(), org: native.org });
          return new Promise((resolve, reject) => {
            const settle = (a) => {
              if (message.cmd === 'set_active_org' && a && !('error' in a)) native.org = message.args.orgId;
              settleWith(a, resolve, reject);
            };
            const answer = answerFor(message.cmd);
            if (answer && answer.hold) native.held.push({ cmd: message.cmd, settle });
            else settle(answer ?? { error: `unknown command ${message.cmd}` });
          });
        },
      },
    },
  };
}

export async function startBrowser() {
  if (!existsSync(path.join(dist, 'index.html'))) throw new Error('ui/dist is missing: run npm run build');
  const server = await serve();
  // launch() gives every run a new empty profile folder of its own.
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  }).catch((error) => {
    server.close();
    throw error;
  });
  await mkdir(SHOTS, { recursive: true });
  const base = `http://127.0.0.1:${server.address().port}/index.html`;
  return {
    // Opens the page with the given answers. The page clock stands still unless
    // the test moves it, so timers fire only when asked; the splash is run
    // through unless keepSplash is set.
    // time sets the page clock's start (ms since the epoch); the real clock by default.
    // viewport sets the window's size, 1200 by 800 unless given.
    async open(answers, { keepSplash = false, paused = true, storage = {}, timezoneId, time, viewport = { width: 1200, height: 800 } } = {}) {
      const context = await browser.newContext({ viewport, timezoneId });
      context.setDefaultTimeout(15_000);
      context.setDefaultNavigationTimeout(30_000);
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(error));
      const installedAt = Date.now();
      const start = time ?? installedAt;
      await page.clock.install({ time: start });
      // A paused clock lets a test step through the page's timers itself. The pause point
      // allows for the real time spent since the install, with room to spare: on a slow
      // machine seconds can pass before this call, and pausing in the page's past is an error.
      if (paused) await page.clock.pauseAt(start + (Date.now() - installedAt) + 10_000);
      await page.addInitScript(standIn, answers);
      if (Object.keys(storage).length > 0) {
        await page.addInitScript((items) => {
          for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
        }, storage);
      }
      await page.goto(base);
      if (!keepSplash) await (paused ? page.clock.runFor(3300) : page.clock.fastForward(3300));
      const native = {
        calls: (cmd) => page.evaluate((c) => window.__native.calls.filter((x) => !c || x.cmd === c), cmd),
        set: (cmd, answer) => page.evaluate(([c, a]) => window.__native.set(c, a), [cmd, answer]),
        release: (cmd, answer) => page.evaluate(([c, a]) => window.__native.release(c, a), [cmd, answer]),
        heldCount: (cmd) => page.evaluate((c) => window.__native.heldCount(c), cmd),
        emit: (name, payload) => page.evaluate(([n, p]) => window.__native.emit(n, p), [name, payload]),
      };
      // An uncaught error in the page fails the test that caused it.
      const close = async () => {
        await context.close();
        if (errors.length > 0) throw new Error(`uncaught page errors: ${errors.map((e) => e.message).join('; ')}`);
      };
      return { page, native, close };
    },
    shot: (page, name) => page.screenshot({ path: path.join(SHOTS, `${name}.png`) }),
    async close() {
      await browser.close();
      server.close();
    },
  };
}

// Polls a condition in node until it holds or the deadline passes.
export async function eventually(check, { timeout = 5000, interval = 25 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const result = await check();
      if (result !== false) return result;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw last ?? new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, interval));
  }
}

import assert from 'node:assert/strict';

// The page's buttons by their exact accessible name; `nav` is one of the sidebar's.
export const button = (page, name) => page.getByRole('button', { name, exact: true });
export const nav = (page, label) => page.getByTestId('sidebar').getByRole('button', { name: label, exact: true });

export const textOf = async (locator) => ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();

export function expectText(locator, expected) {
  return eventually(async () => assert.equal(await textOf(locator), expected));
}

export function expectCalls(native, cmd, count) {
  return eventually(async () => assert.equal((await native.calls(cmd)).length, count, `${cmd} calls`));
}
