// The page's main road in the real program against the dev backend: sign in by pairing, pick
// a workspace, start, pause, resume and end the shift with a note; the sign-in and the page's
// local storage survive a restart.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';

import { execFileSync } from 'node:child_process';
import { setTimeout as delay } from 'node:timers/promises';

import { App, binary, makeHome, processesWithHome, requireBackend, skipWithoutBackend } from './lib/app.mjs';
import { clickButton, env, find, signInAndPick, text, waitEnabled, waitForElement } from './lib/page.mjs';
import { waitFor } from './lib/webdriver.mjs';

// Starts the timer with the last native session tick the page received kept in
// window.__lastElapsed, and waits until that tick reaches `seconds`.
async function startTimerAndWatch(app, seconds) {
  await app.session.execute(`const deliver = window.__vandrel_event;
    window.__elapsedEvents = 0;
    window.__vandrel_event = (name, payload) => {
      if (name === 'session-elapsed') { window.__lastElapsed = payload; window.__elapsedEvents++; }
      deliver(name, payload);
    };`);
  await clickButton(app, 'Start Timer');
  await waitEnabled(app, 'Pause');
  await waitFor(() => app.session.execute(`return window.__lastElapsed >= arguments[0]`, [seconds]), {
    timeout: 20_000,
    what: 'session-elapsed events',
  });
}

const skip = skipWithoutBackend;
beforeEach(requireBackend);

test('pairing, a workspace and a whole shift with a note', { skip }, async (t) => {
  const app = await App.launch({ env });
  t.after(() => app.close());
  await signInAndPick(app);

  await startTimerAndWatch(app, 2);
  await clickButton(app, 'Pause');
  // Paused, nothing moves the clock; it shows at least the native figure.
  const [h, m, sec] = (await text(app, 'clock')).split(':').map(Number);
  const native = await app.session.execute(`return window.__lastElapsed`);
  assert.ok(h * 3600 + m * 60 + sec >= Math.floor(native), `clock ${h}:${m}:${sec} against ${native}`);
  await clickButton(app, 'Resume');
  await waitEnabled(app, 'Pause');
  await waitFor(async () => /Synced|Syncing/.test((await text(app, 'sync-line')) ?? ''), { what: 'the sync line' });

  await clickButton(app, 'End Shift');
  await clickButton(app, 'End shift');
  const note = await waitForElement(app, '//textarea', 'the note field');
  await app.session.cmd('POST', `/element/${note}/value`, { text: 'Reviewed the landing page' });
  await waitFor(async () => (await text(app, 'note-count')) === '25/500', { what: 'the note counter' });
  await clickButton(app, 'Save & end shift');
  await waitEnabled(app, 'Start Timer');
  assert.equal(await text(app, 'clock'), '00:00:00');
  assert.equal(await app.session.execute(`return document.querySelector('[role=dialog]')`), null);
});

test('an unmapped window gets the clock only with command answers, and the clock catches up once it shows again', { skip }, async (t) => {
  const app = await App.launch({ env });
  t.after(() => app.close());
  await signInAndPick(app);
  await startTimerAndWatch(app, 1);

  const [program] = processesWithHome(app.home.home, { withArgs: true }).filter((p) => p.args[0] === binary);
  const window = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(program.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
  const seconds = async () => (await text(app, 'clock')).split(':').reduce((sum, part) => sum * 60 + Number(part), 0);
  // While hidden, the latest clock value waits and goes out only just before a command's answer
  // (the page acts on answers), and the page's own passes ask every 2 s. So between two answers
  // at most one clock event arrives; sent every second, two would. Runs are counted from the
  // first answer after the window went, as one event may have been on its way then.
  await app.session.execute(`const handler = window.webkit.messageHandlers.vandrel;
    const post = handler.postMessage.bind(handler);
    window.__run = null;
    window.__longestRun = 0;
    window.__answers = 0;
    const answered = () => { if (document.visibilityState === 'hidden') { window.__run = 0; window.__answers++; } };
    handler.postMessage = (message) => { const p = post(message); p.then(answered, answered); return p; };
    const deliver = window.__vandrel_event;
    window.__vandrel_event = (name, payload) => {
      if (name === 'session-elapsed' && window.__run !== null) window.__longestRun = Math.max(window.__longestRun, ++window.__run);
      deliver(name, payload);
    };`);
  execFileSync('xdotool', ['windowunmap', '--sync', window]);
  await waitFor(() => app.session.execute(`return document.visibilityState === 'hidden'`), { what: 'the page to be hidden' });
  const hiddenAt = await app.session.execute(`return window.__lastElapsed`);
  await delay(5000);
  const [longestRun, answers] = await app.session.execute(`return [window.__longestRun, window.__answers]`);
  assert.ok(answers >= 2, `only ${answers} command answers while hidden`);
  assert.ok(longestRun <= 1, `${longestRun} clock events in a row without a command answer while hidden`);
  execFileSync('xdotool', ['windowmap', '--sync', window]);
  await waitFor(() => app.session.execute(`return document.visibilityState === 'visible'`), { what: 'the page to show' });
  await waitFor(() => app.session.execute(`return window.__lastElapsed >= arguments[0] + 3`, [hiddenAt]), {
    what: 'the clock events to come again',
  });
  const native = await app.session.execute(`return window.__lastElapsed`);
  await waitFor(async () => (await seconds()) >= native, { what: `the clock to show at least ${native} s` });
});

test('the sign-in and local storage survive a restart', { skip }, async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  const first = await App.launch({ home, env });
  try {
    await signInAndPick(first);
    await waitFor(() => first.session.execute(`return localStorage.getItem('vandrel.autostart-bootstrapped') === '1'`), {
      what: 'the start-at-login set-up',
    });
  } finally {
    await first.close();
  }

  const second = await App.launch({ home, env });
  t.after(() => second.close());
  await waitForElement(second, '//*[@data-testid="main-layout"]', 'the restored main layout');
  assert.equal(await text(second, 'workspace-title'), 'Northwind Studio');
  assert.equal(await text(second, 'user-name'), 'Dana Reyes');
  assert.equal(await second.session.execute(`return localStorage.getItem('vandrel.autostart-bootstrapped')`), '1');
});

test('projects with their tasks and a manual time request from the dev backend', { skip }, async (t) => {
  const app = await App.launch({ env });
  t.after(() => app.close());
  await signInAndPick(app);

  await clickButton(app, 'Projects');
  await app.session.click(await waitForElement(app, '//*[@data-testid="project-card"]//button[.//*[normalize-space()="Website Redesign"]]', 'the project list'));
  await waitFor(async () => /Design review/.test((await text(app, 'project-tasks')) ?? ''), { timeout: 20_000, what: 'the tasks' });
  assert.match(await text(app, 'project-tasks'), /Build landing page/);

  await clickButton(app, 'Manual Time');
  await waitForElement(app, '//*[normalize-space()="New Manual Entry"]', 'the manual time form');
  // Wait until the first list load has settled before filling the form.
  await waitFor(() => app.session.execute(`return !document.body.innerText.includes('Loading...')`), { timeout: 20_000, what: 'the request list' });
  const type = async (label, value) => {
    const field = await waitForElement(app, `//*[@aria-label=${JSON.stringify(label)}]`, label);
    await app.session.cmd('POST', `/element/${field}/clear`, {});
    await app.session.cmd('POST', `/element/${field}/value`, { text: value });
  };
  await type('Hours', '1');
  await type('Minutes', '30');
  await type('Reason', 'Workshop with the client');
  await app.session.execute(
    `const select = document.querySelector('[aria-label="Project"]');
     const option = [...select.options].find((o) => o.textContent === 'Website Redesign');
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, option.value);
     select.dispatchEvent(new Event('change', { bubbles: true }));`,
  );
  await clickButton(app, 'Submit for Approval');
  await waitFor(
    async () => {
      const error = await app.session.execute(`return document.querySelector('[role=alert]')?.textContent ?? null`);
      if (error) throw new Error(`submission failed: ${error}`);
      return app.session.execute(`return [...document.querySelectorAll('[data-testid=request-row]')].some((r) => r.textContent.includes('Workshop with the client'))`);
    },
    { timeout: 20_000, what: 'the submitted request in the list' },
  );
  await waitEnabled(app, 'Submit for Approval');
  const row = await app.session.execute(
    `return [...document.querySelectorAll('[data-testid=request-row]')].find((r) => r.textContent.includes('Workshop with the client')).textContent`,
  );
  assert.match(row, /1h 30m/);
});

test('a capture taken from the Screenshots page shows its thumbnail through the asset scheme', { skip }, async (t) => {
  const app = await App.launch({ env });
  t.after(() => app.close());
  await signInAndPick(app);
  await clickButton(app, 'Start Timer');
  await waitEnabled(app, 'Pause');
  await clickButton(app, 'Screenshots');
  await clickButton(app, 'Capture Now');
  const loaded = await waitFor(
    () =>
      app.session.execute(`const img = document.querySelector('[data-testid=shot-tile] img');
        return img && img.complete && img.naturalWidth > 0 ? [img.getAttribute('src'), img.naturalWidth, img.naturalHeight] : null`),
    { timeout: 30_000, what: 'a loaded thumbnail' },
  );
  const [src, width, height] = loaded;
  assert.match(src, /^asset:\/\/localhost\/%2F.*thumbnails%2F/);
  assert.ok(width <= 320 && height <= 180, `${width}x${height}`);
  await app.session.click(await find(app, '//*[@data-testid="shot-tile"]'));
  await waitFor(
    () => app.session.execute(`const img = document.querySelector('[alt="Screenshot preview"]'); return !!img && img.naturalWidth > 0`),
    { what: 'the enlarged thumbnail' },
  );
});
