import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { ada, button, eventually, expectCalls, expectText, memberships, signedIn, startBrowser, textOf, PAGES_AT_ONCE } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

const pickerButton = (page) => page.getByTestId('workspace-picker').getByRole('button').first();

describe('application shell and workspace picker', { concurrency: PAGES_AT_ONCE }, () => {
  test('sidebar badge and names follow the user', async () => {
    const cases = [
      [{ firstName: 'Ada', lastName: 'Lovelace' }, 'AL', 'Ada Lovelace'],
      [{ firstName: 'Ada' }, 'A', 'Ada'],
      [{ firstName: '', lastName: 'Byron' }, 'B', 'Byron'],
    ];
    for (const [user, badge, name] of cases) {
      const { page, close } = await browser.open(signedIn({ get_current_user: { value: { user, memberships } } }));
      try {
        await expectText(page.getByTestId('initials'), badge);
        await expectText(page.getByTestId('user-name'), name);
        await expectText(page.getByTestId('org-name'), 'Acme Corp');
        await expectText(page.getByTestId('version'), 'v0.1.1');
      } finally {
        await close();
      }
    }
  });

  test('the sidebar moves between pages and a failed version query shows no version', async () => {
    const { page, native, close } = await browser.open(signedIn({ 'plugin:app|version': { error: 'denied' } }));
    try {
      await page.getByTestId('sidebar').waitFor();
      const labels = (await page.getByTestId('sidebar').locator('nav button').allTextContents()).map((t) => t.trim());
      assert.deepEqual(labels, ['Timer', 'Projects', 'Screenshots', 'Activity', 'Manual Time', 'Settings']);
      await expectCalls(native, 'plugin:app|version', 1);
      assert.equal(await page.getByTestId('version').count(), 0);
      await page.getByRole('button', { name: 'Settings' }).click();
      assert.equal(await page.getByRole('button', { name: 'Settings' }).getAttribute('aria-current'), 'page');
      assert.equal(await page.getByTestId('timer-page').count(), 0);
      await button(page, 'Timer').click();
      await page.getByTestId('timer-page').waitFor();
    } finally {
      await close();
    }
  });

  test('signing out during a session shows the sign-in view; signing in again shows no session', async () => {
    const answers = signedIn({ desktop_auth_poll: { value: { user: ada, memberships } } });
    const { page, native, close } = await browser.open(answers);
    try {
      await button(page, 'Start Timer').click();
      await eventually(async () => assert.equal(await button(page, 'Pause').isDisabled(), false));
      await page.getByRole('button', { name: 'Sign Out' }).click();
      await page.getByTestId('sign-in').waitFor();
      await expectCalls(native, 'logout', 1);
      await page.getByRole('button', { name: 'Sign in with Vandrel.app' }).click();
      await page.getByText('Finish signing in in your browser.').waitFor();
      await page.clock.runFor(2000);
      // Through the grey screen until the first permission answer.
      await page.getByTestId('main-layout').waitFor();
      await expectText(page.getByTestId('clock'), '00:00:00');
      await expectText(page.getByTestId('workspace-title'), 'Select a workspace to start');
      assert.equal(await page.getByTestId('workspace-lock').count(), 0);
      assert.equal(await button(page, 'Pick a workspace to start').isDisabled(), true);
    } finally {
      await close();
    }
  });

  test('the picker lists memberships, switches and shows a failed switch under it', async () => {
    const answers = signedIn({
      get_current_user: { value: { user: ada, memberships: [...memberships, { organization: { id: 'o3' } }] } },
      set_active_org: { sequence: [{ error: 'Stop the current session before switching workspaces.' }, { hold: true }] },
    });
    const { page, native, close } = await browser.open(answers);
    try {
      assert.equal(await pickerButton(page).getAttribute('title'), 'Click to switch workspace');
      await pickerButton(page).click();
      const options = page.getByTestId('workspace-picker').getByRole('option');
      await eventually(async () =>
        assert.deepEqual((await options.allTextContents()).map((t) => t.trim()), ['Acme CorpAdmin', 'Beta LabsMember', 'WorkspaceMember']),
      );
      assert.equal(await options.first().getAttribute('aria-selected'), 'true');
      await browser.shot(page, 'workspace-list');
      // The current one only closes the list.
      await options.first().click();
      await eventually(async () => assert.equal(await options.count(), 0));
      assert.equal((await native.calls('set_active_org')).length, 0);

      await pickerButton(page).click();
      await options.nth(1).click();
      await expectText(page.getByTestId('workspace-error'), 'Stop the current session before switching workspaces.');
      assert.equal(await options.count(), 3);
      await expectText(page.getByTestId('workspace-title'), 'Acme Corp');

      await options.nth(1).click();
      await eventually(async () => assert.equal(await page.getByTestId('workspace-error').count(), 0));
      await eventually(async () => assert.equal(await options.nth(0).isDisabled(), true));
      assert.equal(await pickerButton(page).isDisabled(), true);
      await native.release('set_active_org', { value: null });
      await expectText(page.getByTestId('workspace-title'), 'Beta Labs');
      await expectText(page.getByTestId('workspace-subtitle'), 'Tracking against this workspace · member');
      await expectText(page.getByTestId('org-name'), 'Beta Labs');
      assert.equal(await options.count(), 0);
      assert.deepEqual((await native.calls('set_active_org')).map((c) => c.args), [{ orgId: 'o2' }, { orgId: 'o2' }]);
    } finally {
      await close();
    }
  });

  test('picker first line falls back to the org name, then to "Select a workspace"', async () => {
    const cases = [
      [{ firstName: 'Bo' }, 'o1', 'Select a workspace', 'You are not a member of any workspace.'],
      [{ user: ada, memberships: [{ organization: { id: 'o1' } }] }, 'o1', 'Workspace', null],
    ];
    for (const [user, org, title, empty] of cases) {
      const { page, close } = await browser.open(signedIn({ get_current_user: { value: user }, get_active_org: { value: org } }));
      try {
        await expectText(page.getByTestId('workspace-title'), title);
        await expectText(page.getByTestId('workspace-subtitle'), 'Tracking against this workspace');
        if (empty) {
          await pickerButton(page).click();
          await page.getByText(empty).waitFor();
        }
      } finally {
        await close();
      }
    }
  });

  test('footer follows the sync status', async () => {
    const { page, native, close } = await browser.open(signedIn({ send_heartbeat: { hold: true } }));
    try {
      const footer = page.getByTestId('status-footer');
      await eventually(async () => assert.match(await textOf(footer), /^System Synced\s*•\s*Connected/));
      await button(page, 'Start Timer').click();
      await eventually(async () => assert.equal(await button(page, 'Pause').isDisabled(), false));
      await page.clock.fastForward(30_000);
      await expectCalls(native, 'send_heartbeat', 1);
      await expectText(page.getByTestId('footer-status'), 'Syncing');
      await native.release('send_heartbeat', { error: 'No active session' });
      await expectText(page.getByTestId('footer-status'), 'System Offline');
      await expectText(page.getByTestId('footer-connection'), 'Reconnecting');
      assert.equal(await page.getByTestId('footer-dot').getAttribute('data-status'), 'offline');
    } finally {
      await close();
    }
  });

  test('update banner offers, installs, recovers from a failed install and closes', async () => {
    const answers = signedIn({
      check_for_updates: { value: { available: true, version: '0.2.0', body: 'Faster sync.' } },
      install_update: { sequence: [{ hold: true }, { error: 'network' }] },
    });
    const { page, native, close } = await browser.open(answers);
    try {
      const banner = page.getByTestId('update-banner');
      await expectText(banner.locator('span').first(), 'Version 0.2.0 is available.');
      await banner.getByText('Faster sync.').waitFor();
      await browser.shot(page, 'update-banner');
      await button(page, 'Update Now').click();
      await eventually(async () => assert.equal(await button(page, 'Installing...').isDisabled(), true));
      await native.release('install_update', { error: 'network' });
      await eventually(async () => assert.equal(await button(page, 'Update Now').isDisabled(), false));
      await banner.getByRole('button', { name: 'Close' }).click();
      await banner.waitFor({ state: 'detached' });
      await native.set('check_for_updates', { value: { available: true, version: '0.3.0' } });
      await page.clock.fastForward(1_800_000);
      await expectCalls(native, 'check_for_updates', 2);
      assert.equal(await banner.count(), 0);
    } finally {
      await close();
    }
  });

  test('no update and a failed check leave the banner hidden', async () => {
    const { page, native, close } = await browser.open(signedIn({ check_for_updates: { error: 'offline' } }));
    try {
      await expectCalls(native, 'check_for_updates', 1);
      await page.getByTestId('timer-page').waitFor();
      assert.equal(await page.getByTestId('update-banner').count(), 0);
    } finally {
      await close();
    }
  });

  test('realtime messages reload the day total and settings only while signed in', async () => {
    const { page, native, close } = await browser.open(signedIn());
    try {
      await expectCalls(native, 'get_daily_stats', 1);
      await expectCalls(native, 'get_settings', 1);
      await native.emit('realtime', { type: 'manual_time.updated', payload: {} });
      await native.emit('realtime', { type: 'timesheet.updated', payload: {} });
      await native.emit('realtime', { type: 'settings.updated', payload: {} });
      await native.emit('realtime', { type: 'something.else', payload: {} });
      await expectCalls(native, 'get_daily_stats', 3);
      await expectCalls(native, 'get_settings', 2);
      await page.getByRole('button', { name: 'Sign Out' }).click();
      await page.getByTestId('sign-in').waitFor();
      await native.emit('realtime', { type: 'settings.updated', payload: {} });
      await native.emit('realtime', { type: 'timesheet.updated', payload: {} });
      await expectCalls(native, 'get_daily_stats', 3);
      await expectCalls(native, 'get_settings', 2);
    } finally {
      await close();
    }
  });
});
