import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { ada, eventually, expectCalls, expectText, memberships, nav, signedIn, startBrowser, PAGES_AT_ONCE } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

const card = (page, title) => page.getByTestId(`card-${title}`);
const stored = (page) => page.evaluate(() => localStorage.getItem('vandrel-security-policy'));

async function commit(field, text) {
  await field.fill(text);
  await field.press('Enter');
}

describe('settings page', { concurrency: PAGES_AT_ONCE }, () => {
  test('account, capture settings, notices and the test capture', async () => {
    const answers = signedIn({
      get_current_user: { value: { user: { ...ada, lastName: undefined }, memberships } },
      get_settings: { value: { screenshotIntervalSeconds: 720, screenshotsEnabled: true } },
      test_screenshot: { sequence: [{ value: { success: true, message: 'Screenshot captured successfully (123 KB)' } }, { value: { success: false, message: 'No display' } }, { error: '' }] },
    });
    const { page, native, close } = await browser.open(answers);
    try {
      await nav(page, 'Settings').click();
      await page.getByText('Your workspace configuration').waitFor();
      await expectText(card(page, 'Account'), 'AccountNameAda Emailada@example.testOrganizationAcme Corp');
      await expectText(card(page, 'Screenshots').getByText('Capture Interval').locator('..'), 'Capture Interval12 min');
      await card(page, 'Screenshots').getByText('Managed by admin').waitFor();
      await card(page, 'Screenshots').getByText('Enabled', { exact: true }).waitFor();
      // The Startup card goes once the launch information says this is not Windows.
      await eventually(async () => assert.equal(await card(page, 'Startup').count(), 0));
      await expectText(card(page, 'Application'), 'ApplicationVersion1.0.0PlatformDesktop (WebKitGTK)');
      await browser.shot(page, 'settings');

      const notice = page.getByLabel('Show notification when a screenshot is captured');
      assert.equal(await notice.isChecked(), true);
      await notice.uncheck();
      await expectCalls(native, 'update_user_preferences', 1);
      assert.deepEqual((await native.calls('update_user_preferences'))[0].args, { updates: { notifyOnScreenshot: false } });
      assert.deepEqual((await native.calls('set_notify_on_screenshot')).at(-1).args, { enabled: false });
      assert.equal(await page.evaluate(() => localStorage.getItem('vandrel-notify-on-screenshot')), 'false');

      const test1 = page.getByRole('button', { name: 'Test Screenshot Now' });
      await test1.click();
      await expectText(page.getByTestId('test-result'), 'Screenshot captured successfully (123 KB)');
      assert.match(await page.getByTestId('test-result').getAttribute('class'), /green/);
      await test1.click();
      await expectText(page.getByTestId('test-result'), 'No display');
      assert.match(await page.getByTestId('test-result').getAttribute('class'), /red/);
      await test1.click();
      await expectText(page.getByTestId('test-result'), 'Unknown error');
    } finally {
      await close();
    }
  });

  test('daily goal and the policy fields commit on Enter with their rules', async () => {
    const { page, close } = await browser.open(signedIn());
    try {
      await nav(page, 'Settings').click();
      const goal = page.getByLabel('Daily goal');
      await commit(goal, '0.5');
      await commit(goal, '25');
      assert.equal(await goal.inputValue(), '25');
      const risk = page.getByLabel('Risk score threshold');
      await commit(risk, '150');
      await eventually(async () => assert.equal(await risk.inputValue(), '100'));
      await commit(risk, '30');
      await eventually(async () => assert.equal(await risk.inputValue(), '40'));
      await commit(risk, '30');
      assert.equal(await risk.inputValue(), '30');
      const streak = page.getByLabel('Suspicious heartbeat streak');
      await commit(streak, '4.8');
      await eventually(async () => assert.equal(await streak.inputValue(), '4'));
      await page.getByLabel('Immediate pause on injected events').uncheck();
      assert.equal(await stored(page), '{"riskScoreThreshold":40,"suspiciousStreakThreshold":4,"immediatePauseOnInjected":false}');
      await page.getByRole('button', { name: 'Reset Security Policy to Defaults' }).click();
      await eventually(async () => assert.equal(await streak.inputValue(), '2'));
      assert.equal(await risk.inputValue(), '70');
      assert.equal(await stored(page), '{"riskScoreThreshold":70,"suspiciousStreakThreshold":2,"immediatePauseOnInjected":true}');
      await nav(page, 'Timer').click();
      await expectText(page.getByTestId('day-goal'), '/ 0.5h 00m');
    } finally {
      await close();
    }
  });

  test('an organisation policy locks the inputs; a stored policy is read at load', async () => {
    const answers = signedIn({ get_settings: { value: { inputSuspiciousStreak: 9 } } });
    const storage = { 'vandrel-security-policy': '{"riskScoreThreshold":85,"suspiciousStreakThreshold":3,"immediatePauseOnInjected":false}' };
    const { page, close } = await browser.open(answers, { storage });
    try {
      await nav(page, 'Settings').click();
      const policy = card(page, 'Input Security Policy');
      await policy.getByText('Managed by admin').waitFor();
      await eventually(async () => assert.equal(await page.getByLabel('Suspicious heartbeat streak').inputValue(), '6'));
      assert.equal(await page.getByLabel('Risk score threshold').inputValue(), '85');
      for (const control of [
        page.getByLabel('Risk score threshold'),
        page.getByLabel('Suspicious heartbeat streak'),
        page.getByLabel('Immediate pause on injected events'),
        page.getByRole('button', { name: 'Reset Security Policy to Defaults' }),
      ]) {
        assert.equal(await control.isDisabled(), true);
      }
      assert.equal(await page.getByLabel('Immediate pause on injected events').isChecked(), false);
      assert.equal(await stored(page), '{"riskScoreThreshold":85,"suspiciousStreakThreshold":6,"immediatePauseOnInjected":false}');
    } finally {
      await close();
    }
  });

  test('the start-up switch on Windows', async () => {
    const answers = signedIn({
      get_launch_info: { value: { platform: 'windows', autostartEnabled: true, isWorkingDay: false, launchedAtUnix: 0 } },
      is_autostart_enabled: { hold: true },
      set_autostart_enabled: { sequence: [{ value: true }, { error: 'registry locked' }] },
    });
    const { page, native, close } = await browser.open(answers, { storage: { 'vandrel.autostart-bootstrapped': '1' } });
    try {
      await nav(page, 'Settings').click();
      const toggle = page.getByLabel('Launch Vandrel when I sign in to Windows');
      await toggle.waitFor();
      assert.equal(await toggle.isDisabled(), true);
      await native.release('is_autostart_enabled', { value: false });
      await eventually(async () => assert.equal(await toggle.isDisabled(), false));
      await toggle.check();
      await eventually(async () => assert.equal(await toggle.isChecked(), true));
      assert.deepEqual((await native.calls('set_autostart_enabled'))[0].args, { enable: true });
      await toggle.uncheck({ trial: false }).catch(() => {});
      await page.getByText('Could not update autostart: registry locked').waitFor();
      assert.equal(await toggle.isChecked(), true);
    } finally {
      await close();
    }
  });
});
