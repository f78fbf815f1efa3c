// The page's main road in the real program against the dev backend: sign in by pairing, pick
// a workspace, start, pause, resume and end the shift with a note; the sign-in and the page's
// local storage survive a restart.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { App, backendUrl, makeHome } from './lib/app.mjs';
import { waitFor } from './lib/webdriver.mjs';

// xdg-open must not start a real browser for the pairing address.
const env = { BROWSER: '/bin/true' };
const skip = !backendUrl && 'needs the dev backend';

const xpathText = (tag, text) => `//${tag}[normalize-space()=${JSON.stringify(text)}]`;

async function find(app, xpath) {
  const found = await app.session.cmd('POST', '/elements', { using: 'xpath', value: xpath });
  return found.length ? Object.values(found[0])[0] : null;
}

async function waitForElement(app, xpath, what) {
  return waitFor(() => find(app, xpath), { timeout: 20_000, what });
}

async function clickButton(app, text, { enabled = true } = {}) {
  const xpath = xpathText('button', text);
  await waitFor(
    () => app.session.execute(`const b = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue; return !!b && (!arguments[1] || !b.disabled)`, [xpath, enabled]),
    { timeout: 20_000, what: `button "${text}"` },
  );
  await app.session.click(await find(app, xpath));
}

const text = (app, testId) => app.session.execute(`return document.querySelector('[data-testid="${testId}"]')?.textContent ?? null`);

async function signInAndPick(app) {
  await clickButton(app, 'Sign in with Vandrel.app');
  await waitForElement(app, `//*[normalize-space()="Finish signing in in your browser."]`, 'the waiting view');
  await waitForElement(app, '//*[@data-testid="main-layout"]', 'the main layout after pairing');
  assert.equal(await text(app, 'workspace-title'), 'Select a workspace to start');
  assert.equal(await text(app, 'user-name'), 'Dana Reyes');
  await app.session.click(await find(app, '//*[@data-testid="workspace-picker"]//button[1]'));
  await app.session.click(await waitForElement(app, '//*[@role="option"][.//*[normalize-space()="Northwind Studio"]]', 'the workspace list'));
  await waitFor(async () => (await text(app, 'workspace-title')) === 'Northwind Studio', { timeout: 20_000, what: 'the chosen workspace' });
}

test('pairing, a workspace and a whole shift with a note', { skip }, async (t) => {
  const app = await App.launch({ env });
  t.after(() => app.close());
  await signInAndPick(app);

  await clickButton(app, 'Start Timer');
  await clickButton(app, 'Pause');
  // The native session tick moves the clock.
  await waitFor(async () => (await text(app, 'clock')) >= '00:00:02', { timeout: 20_000, what: 'the clock to move' });
  await waitFor(async () => /Synced|Syncing/.test((await text(app, 'sync-line')) ?? ''), { what: 'the sync line' });

  await clickButton(app, 'Pause');
  await clickButton(app, 'Resume');
  await clickButton(app, 'Pause');
  await clickButton(app, 'End Shift');
  await clickButton(app, 'End shift');
  const note = await waitForElement(app, '//textarea', 'the note field');
  await app.session.cmd('POST', `/element/${note}/value`, { text: 'Reviewed the landing page' });
  await waitFor(async () => (await text(app, 'note-count')) === '25/500', { what: 'the note counter' });
  await clickButton(app, 'Save & end shift');
  await clickButton(app, 'Start Timer');
  assert.equal(await text(app, 'clock'), '00:00:00');
  assert.equal(await app.session.execute(`return document.querySelector('[role=dialog]')`), null);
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
    await first.session.execute(`localStorage.setItem('vandrel-notify-on-screenshot', 'false')`);
  } finally {
    await first.close();
  }

  const second = await App.launch({ home, env });
  t.after(() => second.close());
  await waitForElement(second, '//*[@data-testid="main-layout"]', 'the restored main layout');
  assert.equal(await text(second, 'workspace-title'), 'Northwind Studio');
  assert.equal(await second.session.execute(`return localStorage.getItem('vandrel.autostart-bootstrapped')`), '1');
  await clickButton(second, 'Settings');
  await waitForElement(second, '//*[normalize-space()="Your workspace configuration"]', 'the settings page');
  assert.equal(
    await second.session.execute(`return document.querySelector('[aria-label="Show notification when a screenshot is captured"]').checked`),
    false,
  );
});
