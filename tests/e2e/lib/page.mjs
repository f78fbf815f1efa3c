// Steps on our page that several end-to-end flows share.
import assert from 'node:assert/strict';
import { setTimeout as delay } from 'node:timers/promises';

import { waitFor } from './webdriver.mjs';

// xdg-open must not start a real browser for the pairing address.
export const env = { BROWSER: '/bin/true' };

export const xpathText = (tag, text) => `//${tag}[normalize-space()=${JSON.stringify(text)}]`;

export async function find(app, xpath) {
  const found = await app.session.cmd('POST', '/elements', { using: 'xpath', value: xpath });
  return found.length ? Object.values(found[0])[0] : null;
}

export async function waitForElement(app, xpath, what) {
  return waitFor(() => find(app, xpath), { timeout: 20_000, what });
}

export async function waitEnabled(app, text) {
  const xpath = xpathText('button', text);
  await waitFor(
    () => app.session.execute(`const b = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue; return !!b && !b.disabled`, [xpath]),
    { timeout: 20_000, what: `button "${text}"` },
  );
  return find(app, xpath);
}

// A button the page is just putting back (a re-render, a layout step) can be refused as not
// interactable for a moment; the click is tried again on the button as it then stands.
export async function clickButton(app, text) {
  const end = Date.now() + 10_000;
  for (;;) {
    try {
      await app.session.click(await waitEnabled(app, text));
      return;
    } catch (e) {
      const passing = /not interactable|stale element/.test(e?.value?.error ?? '');
      if (!passing || Date.now() > end) throw e;
    }
    await delay(200);
  }
}

export const text = (app, testId) => app.session.execute(`return document.querySelector('[data-testid="${testId}"]')?.textContent ?? null`);

export async function signInAndPick(app) {
  await clickButton(app, 'Sign in with Vandrel.app');
  await waitForElement(app, `//*[@data-testid="waiting" or @data-testid="main-layout"]`, 'the waiting view');
  await waitFor(
    async () => {
      const error = await text(app, 'sign-in-error');
      if (error) throw new Error(`sign-in failed: ${error}`);
      return find(app, '//*[@data-testid="main-layout"]');
    },
    { timeout: 20_000, what: 'the main layout after pairing' },
  );
  assert.equal(await text(app, 'workspace-title'), 'Select a workspace to start');
  assert.equal(await text(app, 'user-name'), 'Dana Reyes');
  await app.session.click(await find(app, '//*[@data-testid="workspace-picker"]//button[1]'));
  await app.session.click(await waitForElement(app, '//*[@role="option"][.//*[normalize-space()="Northwind Studio"]]', 'the workspace list'));
  await waitFor(async () => (await text(app, 'workspace-title')) === 'Northwind Studio', { timeout: 20_000, what: 'the chosen workspace' });
}
