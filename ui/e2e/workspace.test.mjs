// Time goes to the workspace picked on the page: a switch starts the timer page over for the
// new workspace, and the start prompt starts nothing while none is picked.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { ada, button, eventually, expectCalls, expectText, memberships, nav, signedIn, startBrowser, PAGES_AT_ONCE } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

const acme = {
  projects: [{ id: 'a1', name: 'Acme site', isDefault: true }, { id: 'a2', name: 'Acme shop' }],
  tasks: [{ id: 'at1', title: 'Acme task' }],
};
const beta = {
  projects: [{ id: 'b1', name: 'Beta app' }, { id: 'b2', name: 'Beta web', isDefault: true }],
  tasks: [{ id: 'bt1', title: 'Beta task' }],
};

// The stand-in answers for whichever workspace it was last told about.
const twoWorkspaces = (extra = {}) =>
  signedIn({
    get_projects: { byOrg: { o1: { value: acme.projects }, o2: { value: beta.projects } } },
    get_tasks: { byOrg: { o1: { value: acme.tasks }, o2: { value: beta.tasks } } },
    get_daily_stats: { byOrg: { o1: { value: { todayTotalSeconds: 3600 } }, o2: { value: { todayTotalSeconds: 7200 } } } },
    get_settings: { byOrg: { o1: { value: { screenshotIntervalSeconds: 600 } }, o2: { value: { screenshotIntervalSeconds: 300 } } } },
    ...extra,
  });

const choices = (page, label) => page.getByLabel(label).locator('option').allTextContents();

async function pick(page, name) {
  await page.getByTestId('workspace-picker').getByRole('button').first().click();
  await page.getByTestId('workspace-picker').getByRole('option', { name: new RegExp(`^${name}`) }).click();
  await expectText(page.getByTestId('workspace-title'), name);
}

const launchInfo = {
  value: { launchedAtUnix: Math.floor(Date.now() / 1000) - 600, wasAutostarted: false, isWorkingDay: true, autostartEnabled: false, platform: 'linux' },
};

describe('workspace of the timer page', { concurrency: PAGES_AT_ONCE }, () => {
  test('a switch empties the choices, drops the old workspace\'s late answer and Start sends the new one\'s project', async () => {
    const { page, native, close } = await browser.open(twoWorkspaces());
    try {
      await eventually(async () => assert.equal(await page.getByLabel('Active Project').inputValue(), 'a1'));
      assert.deepEqual(await choices(page, 'Current Task'), ['Select task', 'Acme task']);
      await expectText(page.getByTestId('day-total'), '01:00:00');

      // A load for the old workspace is still out when the switch happens.
      await native.set('get_projects', { hold: true });
      await nav(page, 'Projects').click();
      await eventually(async () => assert.equal(await native.heldCount('get_projects'), 1));
      await nav(page, 'Timer').click();
      await pick(page, 'Beta Labs');
      await eventually(async () => assert.equal(await native.heldCount('get_projects'), 2));
      assert.deepEqual(await choices(page, 'Active Project'), ['Select project']);
      assert.deepEqual(await choices(page, 'Current Task'), ['Select task']);
      assert.equal(await page.getByLabel('Active Project').inputValue(), '');
      // No Start is offered while the new workspace's projects are still out.
      assert.equal(await button(page, 'Start Timer').isDisabled(), true);

      await native.release('get_projects', { value: acme.projects });
      assert.deepEqual(await choices(page, 'Active Project'), ['Select project']);
      assert.equal(await button(page, 'Start Timer').isDisabled(), true);
      await native.release('get_projects', { value: beta.projects });
      await eventually(async () => assert.equal(await button(page, 'Start Timer').isDisabled(), false));
      await eventually(async () => assert.equal(await page.getByLabel('Active Project').inputValue(), 'b2'));
      assert.deepEqual(await choices(page, 'Active Project'), ['Select project', 'Beta app', 'Beta web']);
      await eventually(async () => assert.deepEqual(await choices(page, 'Current Task'), ['Select task', 'Beta task']));
      await expectText(page.getByTestId('day-total'), '02:00:00');
      const settings = await native.calls('get_settings');
      assert.equal(settings.at(-1).org, 'o2');
      await nav(page, 'Settings').click();
      await expectText(page.getByTestId('card-Screenshots').getByText('Capture Interval').locator('..'), 'Capture Interval5 min');
      await nav(page, 'Timer').click();

      await button(page, 'Start Timer').click();
      await expectCalls(native, 'start_session', 1);
      const [start] = await native.calls('start_session');
      assert.equal(start.org, 'o2');
      assert.deepEqual(start.args, { projectId: 'b2', taskId: 'bt1' });
      assert.ok(!acme.projects.some((p) => p.id === start.args.projectId));
    } finally {
      await close();
    }
  });

  test('the start prompt starts nothing without a workspace picked on the page; it leads to the picker', async () => {
    const answers = twoWorkspaces({ get_launch_info: launchInfo, desktop_auth_poll: { value: { user: ada, memberships } } });
    const { page, native, close } = await browser.open(answers);
    try {
      const manual = page.getByRole('dialog', { name: 'Ready to start your session?' });
      await page.clock.runFor(2000);
      await manual.waitFor();
      await button(page, 'Skip for now').click();
      await manual.waitFor({ state: 'detached' });

      // Signed out and in again: the native side still remembers a workspace, the page has none.
      await button(page, 'Sign Out').click();
      await page.getByTestId('sign-in').waitFor();
      await button(page, 'Sign in with Vandrel.app').click();
      await page.getByText('Finish signing in in your browser.').waitFor();
      await page.clock.runFor(2000);
      await page.getByTestId('main-layout').waitFor();
      await eventually(async () => assert.equal(await page.getByLabel('Active Project').inputValue(), 'a1'));
      await nav(page, 'Settings').click();
      await page.clock.runFor(2000);
      await manual.waitFor();
      await manual.getByText('You must select a workspace before tracking time.').waitFor();
      assert.equal(await manual.getByText('Pick a project from the sidebar first — then click Start Session.').count(), 0);
      assert.equal(await button(page, 'Start Session').count(), 0);
      await browser.shot(page, 'start-prompt-no-workspace');
      await button(page, 'Pick a workspace').click();
      await manual.waitFor({ state: 'detached' });
      await page.getByTestId('timer-page').waitFor();
      await expectText(page.getByTestId('workspace-title'), 'Select a workspace to start');
      assert.equal((await native.calls('start_session')).length, 0);

      // With a workspace picked the prompt, when it next comes, starts in that one.
      await pick(page, 'Beta Labs');
      await eventually(async () => assert.equal(await page.getByLabel('Active Project').inputValue(), 'b2'));
      await page.clock.runFor(300_000);
      await manual.waitFor();
      assert.equal(await manual.getByText('You must select a workspace before tracking time.').count(), 0);
      await button(page, 'Start Session').click();
      await expectCalls(native, 'start_session', 1);
      const [start] = await native.calls('start_session');
      assert.equal(start.org, 'o2');
      assert.deepEqual(start.args, { projectId: 'b2', taskId: 'bt1' });
    } finally {
      await close();
    }
  });
});
