import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { button, eventually, expectCalls, expectText, signedIn, startBrowser, textOf, PAGES_AT_ONCE } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

// Starts a session shown at 00:20:00 and lets the OS report 601 s idle until the idle prompt opens.
async function idlePrompt(page, native) {
  await button(page, 'Start Timer').click();
  await eventually(async () => assert.equal(await button(page, 'Pause').isDisabled(), false));
  await native.emit('session-elapsed', 1200);
  await page.clock.runFor(2000);
  await native.set('get_os_idle_seconds', { value: 601 });
  await page.clock.runFor(2000);
  const dialog = page.getByRole('dialog', { name: 'Still working?' });
  await dialog.waitFor();
  return dialog;
}

// Ends the running session from the timer card, without a note.
async function endShift(page) {
  await button(page, 'End Shift').click();
  await button(page, 'End shift').click();
  await button(page, 'Skip note & end').click();
  await eventually(async () => assert.equal(await button(page, 'Start Timer').isDisabled(), false));
}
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
      const dialog = await idlePrompt(page, native);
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

  test('"No, I\'m done" holds the start prompt off for 5 minutes from the answer', async () => {
    const { page, native, close } = await browser.open(signedIn({ get_launch_info: launchInfo() }));
    try {
      await page.clock.runFor(2000);
      await page.getByRole('dialog', { name: 'Ready to start your session?' }).waitFor();
      await button(page, 'Start Session').click();
      await eventually(async () => assert.equal(await button(page, 'Pause').isDisabled(), false));
      await endShift(page);
      await page.clock.runFor(17_000);
      await page.getByRole('dialog', { name: 'Activity detected — restart your session?' }).waitFor();
      const answeredAt = await page.evaluate(() => Date.now());
      await button(page, "No, I'm done").click();
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      const focusesBefore = (await native.calls('focus_main_window')).length;
      // The stop's own hold-off ends about 17 s before this one.
      await page.clock.runFor(290_000);
      assert.equal(await page.getByRole('dialog').count(), 0);
      await page.clock.runFor(12_000);
      await page.getByRole('dialog', { name: 'Ready to start your session?' }).waitFor();
      const focuses = await native.calls('focus_main_window');
      assert.equal(focuses.length, focusesBefore + 1);
      const waited = focuses.at(-1).at - answeredAt;
      assert.ok(waited >= 300_000 && waited <= 302_500, `start prompt ${waited} ms after the answer`);
    } finally {
      await close();
    }
  });

  // Restart Session takes the ended session's project and task only where the user has none.
  for (const { name, before, after, expected } of [
    { name: 'a choice made after the stop is kept', before: null, after: { project: 'p1', task: 't1' }, expected: { projectId: 'p1', taskId: 't1' } },
    { name: 'no project chosen takes both from the ended session', before: { project: 'p1', task: 't1' }, after: { project: '' }, expected: { projectId: 'p1', taskId: 't1' } },
  ]) {
    test(`Restart Session: ${name}`, async () => {
      const { page, native, close } = await browser.open(signedIn());
      try {
        const project = page.getByLabel('Active Project');
        const task = page.getByLabel('Current Task');
        const choose = async ({ project: p, task: t }) => {
          await project.selectOption(p);
          if (p) await eventually(async () => assert.equal(await task.inputValue(), 't2'));
          else await eventually(async () => assert.equal(await task.locator('option').count(), 1));
          if (t) await task.selectOption(t);
        };
        await eventually(async () => assert.equal(await task.inputValue(), 't2'));
        if (before) await choose(before);
        await button(page, 'Start Timer').click();
        await eventually(async () => assert.equal(await button(page, 'Pause').isDisabled(), false));
        await endShift(page);
        await choose(after);
        await page.clock.runFor(17_000);
        const dialog = page.getByRole('dialog', { name: 'Activity detected — restart your session?' });
        await dialog.waitFor();
        await button(page, 'Restart Session').click();
        await dialog.waitFor({ state: 'detached' });
        await expectCalls(native, 'start_session', 2);
        assert.deepEqual((await native.calls('start_session'))[1].args, expected);
      } finally {
        await close();
      }
    });
  }

  test('a failed discard still lowers the clock, logs and reloads the day total and the captures', async () => {
    const answers = signedIn({ discard_session_interval: { error: 'offline' }, get_recent_screenshots: { value: [] } });
    const { page, native, close } = await browser.open(answers);
    const logged = [];
    page.on('console', (message) => logged.push(message.text()));
    try {
      const dialog = await idlePrompt(page, native);
      const stats = (await native.calls('get_daily_stats')).length;
      const shots = (await native.calls('get_recent_screenshots')).length;
      await button(page, 'Discard idle time').click();
      await dialog.waitFor({ state: 'detached' });
      await expectCalls(native, 'discard_session_interval', 1);
      await expectCalls(native, 'get_daily_stats', stats + 1);
      await expectCalls(native, 'get_recent_screenshots', shots + 1);
      await eventually(() => assert.ok(logged.some((line) => line.startsWith('Failed to discard idle interval:')), logged.join('\n')));
      await eventually(async () => assert.match(await textOf(page.getByTestId('clock')), /^00:(09:5\d|10:0\d)$/));
      // The session goes on.
      assert.equal(await button(page, 'Pause').isDisabled(), false);
    } finally {
      await close();
    }
  });
});
