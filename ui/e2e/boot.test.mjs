import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { ada, eventually, expectCalls, expectText, memberships, signedIn, signedOut, startBrowser, PAGES_AT_ONCE } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

describe('boot, sign-in and screen choice', { concurrency: PAGES_AT_ONCE }, () => {
  test('splash runs its phases, then the sign-in view shows for a signed-out user', async () => {
    const { page, native, close } = await browser.open(signedOut(), { keepSplash: true, paused: true });
    try {
      const splash = page.getByTestId('splash');
      await splash.waitFor();
      assert.equal(await splash.getAttribute('data-phase'), 'enter');
      await page.clock.runFor(100);
      await eventually(async () => assert.equal(await splash.getAttribute('data-phase'), 'hold'));
      await page.clock.runFor(1000);
      await browser.shot(page, 'splash');
      assert.equal(await page.getByTestId('sign-in').count(), 0);
      await page.clock.runFor(1300);
      await eventually(async () => assert.equal(await splash.getAttribute('data-phase'), 'exit'));
      await page.clock.runFor(800);
      await page.getByTestId('sign-in').waitFor();
      assert.equal(await splash.count(), 0);
      await expectCalls(native, 'get_current_user', 1);
      assert.equal((await native.calls('get_active_org')).length, 0);
      await page.getByRole('button', { name: 'Sign in with Vandrel.app' }).waitFor();
      await expectText(page.getByText("Don't have an account?"), "Don't have an account? Sign up at vandrel.app first.");
      await page.getByText('Sign in through your browser to start tracking time.').waitFor();
      await browser.shot(page, 'sign-in');
    } finally {
      await close();
    }
  });

  test('a slow sign-in check shows nothing after the splash until it settles', async () => {
    const { page, native, close } = await browser.open(signedOut({ get_current_user: { hold: true } }));
    try {
      await expectCalls(native, 'get_current_user', 1);
      assert.equal(await page.getByTestId('splash').count(), 0);
      assert.equal(await page.locator('#root').innerHTML(), '');
      await native.release('get_current_user', { value: null });
      await page.getByTestId('sign-in').waitFor();
    } finally {
      await close();
    }
  });

  test('pairing: opening, waiting, then signed in with no workspace chosen', async () => {
    const answers = signedOut({
      open_external_url: { hold: true },
      desktop_auth_poll: { sequence: [{ value: null }, { value: { user: ada, memberships } }] },
    });
    const { page, native, close } = await browser.open(answers, { paused: true });
    try {
      await page.getByRole('button', { name: 'Sign in with Vandrel.app' }).click();
      const opening = page.getByRole('button', { name: 'Opening browser…' });
      await opening.waitFor();
      assert.equal(await opening.isDisabled(), true);
      await expectCalls(native, 'open_external_url', 1);
      assert.deepEqual((await native.calls('open_external_url'))[0].args, { url: 'https://example.test/pair?s=1' });
      assert.deepEqual((await native.calls('desktop_auth_init'))[0].args, {});
      await native.release('open_external_url', { value: null });
      await page.getByText('Finish signing in in your browser.').waitFor();
      await page.getByText("We'll automatically continue once you're done.").waitFor();
      await page.getByRole('button', { name: 'Cancel' }).waitFor();
      await browser.shot(page, 'sign-in-waiting');
      // The first poll comes one delay after the browser opened, not before.
      await page.clock.runFor(1999);
      assert.equal((await native.calls('desktop_auth_poll')).length, 0);
      await page.clock.runFor(1);
      await expectCalls(native, 'desktop_auth_poll', 1);
      assert.deepEqual((await native.calls('desktop_auth_poll'))[0].args, { pairingState: 'pair-1' });
      await page.clock.runFor(1999);
      assert.equal((await native.calls('desktop_auth_poll')).length, 1);
      await page.clock.runFor(1);
      await page.getByTestId('main-layout').waitFor();
      await expectText(page.getByTestId('workspace-title'), 'Select a workspace to start');
      assert.equal(await page.getByTestId('workspace-subtitle').count(), 0);
      await expectText(page.getByTestId('org-name'), 'Acme Corp');
      const start = page.getByRole('button', { name: 'Pick a workspace to start' });
      assert.equal(await start.isDisabled(), true);
      assert.equal(await start.getAttribute('title'), 'Pick a workspace above to start tracking.');
      assert.equal(
        await page.getByTestId('workspace-picker').getByRole('button').first().getAttribute('title'),
        'You must select a workspace before tracking time.',
      );
    } finally {
      await close();
    }
  });

  test('pairing failure shows the native text and offers the button again', async () => {
    const answers = signedOut({ desktop_auth_poll: { error: 'Sign-in window expired — please try again.' } });
    const { page, close } = await browser.open(answers);
    try {
      await page.getByRole('button', { name: 'Sign in with Vandrel.app' }).click();
      await page.getByText('Finish signing in in your browser.').waitFor();
      await page.clock.fastForward(2000);
      await expectText(page.getByTestId('sign-in-error'), 'Sign-in window expired — please try again.');
      await page.getByRole('button', { name: 'Sign in with Vandrel.app' }).waitFor();
      await browser.shot(page, 'sign-in-error');
    } finally {
      await close();
    }
  });

  test('cancel returns to the button and polls no more', async () => {
    const { page, native, close } = await browser.open(signedOut());
    try {
      await page.getByRole('button', { name: 'Sign in with Vandrel.app' }).click();
      await page.getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('button', { name: 'Sign in with Vandrel.app' }).waitFor();
      await page.clock.fastForward(5000);
      await page.clock.fastForward(5000);
      assert.equal((await native.calls('desktop_auth_poll')).length, 0);
    } finally {
      await close();
    }
  });

  test('signed in: grey screen while checking, the gate when denied, the layout when granted', async () => {
    const { page, native, close } = await browser.open(signedIn({ check_screen_recording_permission: { hold: true } }));
    try {
      await page.getByTestId('checking').waitFor();
      await native.release('check_screen_recording_permission', { value: { hasPermission: false } });
      await page.getByText('Screen Recording Permission Required').waitFor();
      await browser.shot(page, 'permission-gate');
      assert.equal((await native.calls('get_projects')).length, 0);
      await native.set('check_screen_recording_permission', { value: { hasPermission: true } });
      await page.clock.fastForward(3000);
      await page.getByTestId('main-layout').waitFor();
      for (const cmd of ['get_projects', 'get_daily_stats', 'get_settings']) await expectCalls(native, cmd, 1);
      // Once from the restored user's preference, once from the signed-in loads.
      await expectCalls(native, 'set_notify_on_screenshot', 2);
      assert.deepEqual((await native.calls('set_notify_on_screenshot')).at(-1).args, { enabled: true });
      assert.deepEqual((await native.calls('get_tasks'))[0].args, { projectId: 'p2' });
      // Losing and regaining the permission loads once more.
      await native.set('check_screen_recording_permission', { value: { hasPermission: false } });
      await page.clock.fastForward(10_000);
      await page.getByTestId('permission-gate').waitFor();
      await native.set('check_screen_recording_permission', { value: { hasPermission: true } });
      await page.clock.fastForward(3000);
      await page.getByTestId('main-layout').waitFor();
      await expectCalls(native, 'get_projects', 2);
    } finally {
      await close();
    }
  });

  test('the gate grants on request and signs out', async () => {
    const answers = signedIn({
      check_screen_recording_permission: { value: { hasPermission: false } },
      request_screen_recording_permission: { hold: true },
    });
    const { page, native, close } = await browser.open(answers);
    try {
      await page.getByRole('button', { name: 'Grant Permission' }).click();
      const requesting = page.getByRole('button', { name: 'Requesting…' });
      await requesting.waitFor();
      assert.equal(await requesting.isDisabled(), true);
      await native.release('request_screen_recording_permission', { value: { hasPermission: true } });
      await page.getByTestId('main-layout').waitFor();
      await page.getByRole('button', { name: 'Sign Out' }).click();
      await page.getByTestId('sign-in').waitFor();
      await expectCalls(native, 'logout', 1);
    } finally {
      await close();
    }
  });

  test('start-at-login set-up stores its key once; only Windows turns autostart on', async () => {
    for (const [platform, enableCalls] of [
      ['linux', 0],
      ['windows', 1],
    ]) {
      const answers = signedIn({
        get_launch_info: { value: { platform, autostartEnabled: false, isWorkingDay: false, launchedAtUnix: 0 } },
        set_autostart_enabled: { value: null },
      });
      const { page, native, close } = await browser.open(answers);
      try {
        await eventually(async () =>
          assert.equal(await page.evaluate(() => localStorage.getItem('vandrel.autostart-bootstrapped')), '1'),
        );
        const calls = await native.calls('set_autostart_enabled');
        assert.equal(calls.length, enableCalls, platform);
        if (enableCalls) assert.deepEqual(calls[0].args, { enable: true });
      } finally {
        await close();
      }
    }
  });

  test('a failing set-up leaves the key unset; a stored key skips it', async () => {
    const failing = await browser.open(signedIn({ get_launch_info: { error: 'boom' } }));
    try {
      // Once for the set-up, once for the prompt controller.
      await expectCalls(failing.native, 'get_launch_info', 2);
      await failing.page.getByTestId('main-layout').waitFor();
      assert.equal(await failing.page.evaluate(() => localStorage.getItem('vandrel.autostart-bootstrapped')), null);
    } finally {
      await failing.close();
    }
    const done = await browser.open(signedIn(), { storage: { 'vandrel.autostart-bootstrapped': '1' } });
    try {
      await done.page.getByTestId('main-layout').waitFor();
      await expectCalls(done.native, 'get_projects', 1);
      // Only the prompt controller asks.
      await expectCalls(done.native, 'get_launch_info', 1);
      assert.equal(await done.page.evaluate(() => localStorage.getItem('vandrel.autostart-bootstrapped')), '1');
    } finally {
      await done.close();
    }
  });
});
