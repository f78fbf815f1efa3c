import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { eventually, expectCalls, expectText, signedIn, startBrowser, textOf, PAGES_AT_ONCE } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

const button = (page, name) => page.getByRole('button', { name, exact: true });
const launchInfo = (extra = {}) => ({
  value: { launchedAtUnix: Math.floor(Date.now() / 1000) - 600, wasAutostarted: false, isWorkingDay: true, autostartEnabled: false, platform: 'linux', ...extra },
});

describe('prompts', { concurrency: PAGES_AT_ONCE }, () => {
  test('start prompt on a working day starts the session', async () => {
    const { page, native, close } = await browser.open(signedIn({ get_launch_info: launchInfo(), get_os_idle_seconds: { value: 100 } }));
    try {
      await page.clock.runFor(2000);
      const dialog = page.getByRole('dialog', { name: 'Ready to start your session?' });
      await dialog.waitFor();
      await dialog
        .getByText("It's been 5 minutes since you opened Vandrel and you haven't started a session. Want to start one now?")
        .waitFor();
      await expectCalls(native, 'focus_main_window', 1);
      await browser.shot(page, 'start-prompt');
      await button(page, 'Start Session').click();
      await dialog.waitFor({ state: 'detached' });
      await expectCalls(native, 'start_session', 1);
    } finally {
      await close();
    }
  });

  test('autostart wording; without a project the start button waits and Skip closes', async () => {
    const answers = signedIn({ get_launch_info: launchInfo({ wasAutostarted: true }), get_projects: { value: [] } });
    const { page, close } = await browser.open(answers);
    try {
      await page.clock.runFor(2000);
      const dialog = page.getByRole('dialog', { name: "Welcome back — let's start tracking?" });
      await dialog.waitFor();
      await dialog.getByText('Pick a project from the sidebar first — then click Start Session.').waitFor();
      assert.equal(await button(page, 'Start Session').isDisabled(), true);
      await button(page, 'Skip for now').click();
      await dialog.waitFor({ state: 'detached' });
    } finally {
      await close();
    }
  });

  test('idle prompt shows the idle stretch and discards it', async () => {
    const answers = signedIn({ discard_session_interval: { value: null }, get_recent_screenshots: { value: [] } });
    const { page, native, close } = await browser.open(answers);
    try {
      await button(page, 'Start Timer').click();
      await eventually(async () => assert.equal(await button(page, 'Pause').isDisabled(), false));
      await native.emit('session-elapsed', 1200);
      await page.clock.runFor(2000);
      await native.set('get_os_idle_seconds', { value: 601 });
      await page.clock.runFor(2000);
      const dialog = page.getByRole('dialog', { name: 'Still working?' });
      await dialog.waitFor();
      await expectText(page.getByTestId('idle-duration'), '10 minutes');
      await dialog.getByText("If you're reading on a phone or in a doc, keep the time. If you stepped away, discard it.").waitFor();
      await browser.shot(page, 'idle-prompt');
      await button(page, 'Discard idle time').click();
      await dialog.waitFor({ state: 'detached' });
      const [call] = await native.calls('discard_session_interval');
      const gap = call.args.toUnix - call.args.fromUnix;
      // 601 s idle at the pass that opened it, plus the time until the click (under one pass).
      assert.ok(gap >= 601 && gap <= 603, `gap ${gap}`);
      await eventually(async () => assert.match(await textOf(page.getByTestId('clock')), /^00:(09:5\d|10:0\d)$/));
    } finally {
      await close();
    }
  });

  test('restart prompt after a stop with input restarts the session', async () => {
    const { page, native, close } = await browser.open(signedIn());
    try {
      await button(page, 'Start Timer').click();
      await eventually(async () => assert.equal(await button(page, 'Pause').isDisabled(), false));
      await button(page, 'End Shift').click();
      await button(page, 'End shift').click();
      await button(page, 'Skip note & end').click();
      await eventually(async () => assert.equal(await button(page, 'Start Timer').isDisabled(), false));
      // 15 s after the stop, or the first pass after that.
      await page.clock.runFor(13_000);
      assert.equal(await page.getByRole('dialog').count(), 0);
      await page.clock.runFor(4_000);
      const dialog = page.getByRole('dialog', { name: 'Activity detected — restart your session?' });
      await dialog.waitFor();
      await browser.shot(page, 'restart-prompt');
      await button(page, 'Restart Session').click();
      await dialog.waitFor({ state: 'detached' });
      await expectCalls(native, 'start_session', 2);
      assert.deepEqual((await native.calls('start_session'))[1].args, { projectId: 'p2', taskId: 't2' });
    } finally {
      await close();
    }
  });
});
