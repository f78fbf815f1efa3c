// Backend answers in shapes the page does not expect: each list leaves out or names what it
// cannot use and shows the rest; a view that throws anyway shows an error with a way back.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { ada, button, eventually, expectText, memberships, nav, signedIn, startBrowser, textOf, PAGES_AT_ONCE } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

const junk = [null, 7, 'text', [1]];

async function noViewError(page) {
  assert.equal(await page.getByTestId('view-error').count(), 0, 'an error view shows');
}

describe('malformed backend answers', { concurrency: PAGES_AT_ONCE }, () => {
  test('projects and tasks: entries without an id are left out, names that are no text read as unnamed', async () => {
    const answers = signedIn({
      get_projects: {
        value: [...junk, { name: 'No id' }, { id: 'p1', name: { first: 'x' }, color: 7 }, { id: 'p2', name: 'Website', isDefault: 'yes' }],
      },
      get_tasks: { value: [...junk, { id: 't1', title: 42 }, { title: 'No id' }, { id: 't2', title: 'Design' }] },
    });
    const { page, close } = await browser.open(answers);
    try {
      const project = page.getByLabel('Active Project');
      await eventually(async () =>
        assert.deepEqual(await project.locator('option').allTextContents(), ['Select project', 'Unnamed project', 'Website']),
      );
      // No project is marked default as a boolean, so the first one is chosen.
      assert.equal(await project.inputValue(), 'p1');
      await eventually(async () =>
        assert.deepEqual(await page.getByLabel('Current Task').locator('option').allTextContents(), ['Select task', 'Untitled task', 'Design']),
      );
      await button(page, 'Start Timer').waitFor();

      await nav(page, 'Projects').click();
      const cards = page.getByTestId('project-card');
      await eventually(async () => assert.equal(await cards.count(), 2));
      await expectText(cards.nth(0).getByRole('button'), 'Unnamed project');
      const dots = await page.getByTestId('project-dot').evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor));
      assert.deepEqual(dots, ['rgb(59, 130, 246)', 'rgb(59, 130, 246)']);
      assert.equal(await cards.nth(1).getByText('Default', { exact: true }).count(), 0);
      await cards.nth(1).getByRole('button').click();
      await expectText(page.getByTestId('project-tasks'), 'Untitled taskDesign');
      await noViewError(page);
    } finally {
      await close();
    }
  });

  test('screenshots: odd entries show as captures without a time or thumbnail', async () => {
    const capturedAt = new Date().toISOString();
    const answers = signedIn({
      get_recent_screenshots: {
        value: [...junk, { id: 5, capturedAt: { at: 1 }, thumbnailPath: 9 }, { id: 'shot-good-1', capturedAt, thumbnailPath: null }],
      },
    });
    const { page, close } = await browser.open(answers);
    try {
      await nav(page, 'Screenshots').click();
      await eventually(async () => assert.equal(await page.getByTestId('shot-tile').count(), 2));
      assert.deepEqual(await page.getByTestId('group-label').allTextContents(), ['Earlier', 'Today']);
      assert.equal(await page.getByTestId('no-thumbnail').count(), 2);
      await page.getByTestId('shot-tile').first().click();
      await expectText(page.getByTestId('lightbox-line'), 'Earlier · ·');
      await noViewError(page);
    } finally {
      await close();
    }
  });

  test('activity: a summary part in the wrong shape falls back to the rows; odd rows read as unknown', async () => {
    const startedAt = new Date(Date.UTC(2026, 0, 5, 9, 0)).toISOString();
    const answers = signedIn({
      get_app_activity_today: { value: { totalSeconds: 'lots', apps: 'none', urls: [null, { url: 5, windowTitle: 'Docs', appName: {}, visitCount: 'x' }] } },
      get_app_activity_local: {
        value: [...junk, { appName: { n: 1 }, windowTitle: ['x'], url: 3, category: 4, startedAt, endedAt: startedAt, durationSeconds: 120 }],
      },
    });
    const { page, close } = await browser.open(answers);
    try {
      await nav(page, 'Activity').click();
      await expectText(page.getByTestId('activity-total'), 'Today · 2m 0s tracked');
      await eventually(async () => assert.equal(await page.getByTestId('activity-row').count(), 1));
      await expectText(page.getByTestId('activity-row').locator('td').nth(1), '(unknown)');
      await expectText(page.getByTestId('app-row'), '(unknown)2m 0s1 segment');
      await expectText(page.getByTestId('url-row'), 'Docs(unknown) · 0 visits0s');
      await noViewError(page);
    } finally {
      await close();
    }
  });

  test('manual time: odd requests show with what they have', async () => {
    const answers = signedIn({
      get_manual_time_requests: {
        value: [
          ...junk,
          { id: 'r1', date: { d: 1 }, requestedSeconds: 'x', reason: 5, status: {}, project: { name: {} }, task: 'x', reviewNotes: 3 },
          { id: 'r2', date: '2025-01-05', requestedSeconds: 3600, reason: 'Travel', status: 'rejected', project: { name: 'Website' }, task: { title: [] }, reviewNotes: 'Not billable' },
        ],
      },
      get_tasks: { value: [{ id: 't1', title: { t: 1 } }, 'x'] },
    });
    const { page, close } = await browser.open(answers);
    try {
      await nav(page, 'Manual Time').click();
      await eventually(async () => assert.equal(await page.getByTestId('request-row').count(), 2));
      assert.deepEqual(await page.getByTestId('request-date').allTextContents(), ['', 'Jan 5, 2025']);
      assert.deepEqual(await page.getByTestId('request-duration').allTextContents(), ['0m', '1h']);
      assert.deepEqual((await page.getByTestId('status-badge').allTextContents()).map((t) => t.trim()), ['Pending', 'Rejected']);
      assert.deepEqual(await page.getByTestId('request-project').allTextContents(), ['Unnamed project', 'Website · Untitled task']);
      await page.getByText('Not billable').waitFor();
      await page.getByLabel('Project').selectOption('p1');
      await eventually(async () =>
        assert.deepEqual(await page.getByLabel('Task (optional)').locator('option').allTextContents(), ['— No task —', 'Untitled task']),
      );
      await noViewError(page);
    } finally {
      await close();
    }
  });

  test('settings and the workspace list: odd values fall back to what a missing one shows', async () => {
    const answers = signedIn({
      get_current_user: {
        value: { user: { ...ada, lastName: { l: 1 }, email: 5 }, memberships: [...junk, ...memberships, { organization: 'o9', role: 3 }] },
      },
      get_settings: { value: { screenshotIntervalSeconds: { s: 1 }, screenshotsEnabled: 'no', inputRiskScoreThreshold: '90' } },
    });
    const { page, close } = await browser.open(answers);
    try {
      await page.getByTestId('workspace-picker').getByRole('button').first().click();
      const options = page.getByTestId('workspace-picker').getByRole('option');
      await eventually(async () =>
        assert.deepEqual((await options.allTextContents()).map((t) => t.trim()), ['Acme CorpAdmin', 'Beta LabsMember', 'WorkspaceMember']),
      );
      await nav(page, 'Settings').click();
      await expectText(page.getByTestId('card-Account'), 'AccountNameAda EmailOrganizationAcme Corp');
      await expectText(page.getByTestId('card-Screenshots').getByText('Capture Interval').locator('..'), 'Capture Interval10 min');
      await page.getByTestId('card-Screenshots').getByText('Enabled', { exact: true }).waitFor();
      assert.equal(await page.getByLabel('Risk score threshold').isDisabled(), false);
      await noViewError(page);
    } finally {
      await close();
    }
  });

  test('a view that throws shows the error with a way back; the rest of the window stays', async () => {
    const capturedAt = new Date().toISOString();
    const answers = signedIn({ get_recent_screenshots: { value: [{ id: 'shot-1', capturedAt, thumbnailPath: null }] } });
    const { page, close } = await browser.open(answers);
    try {
      // The page's own time formatting fails, so the Screenshots view throws while drawing.
      await page.evaluate(() => {
        const original = Date.prototype.toLocaleTimeString;
        window.__restoreTime = () => {
          Date.prototype.toLocaleTimeString = original;
        };
        Date.prototype.toLocaleTimeString = () => {
          throw new Error('time formatting is broken');
        };
      });
      await nav(page, 'Screenshots').click();
      const error = page.getByTestId('view-error');
      await error.waitFor();
      await expectText(page.getByTestId('view-error-message'), 'time formatting is broken');
      assert.match(await textOf(error), /^Something went wrong/);
      await page.getByTestId('sidebar').waitFor();
      await page.getByTestId('status-footer').waitFor();
      await browser.shot(page, 'view-error');

      await button(page, 'Back to Timer').click();
      await page.getByTestId('timer-page').waitFor();
      await noViewError(page);

      // Another page from the sidebar starts afresh too.
      await nav(page, 'Screenshots').click();
      await error.waitFor();
      await page.evaluate(() => window.__restoreTime());
      await nav(page, 'Projects').click();
      await page.getByTestId('projects-page').waitFor();
      await nav(page, 'Screenshots').click();
      await eventually(async () => assert.equal(await page.getByTestId('shot-tile').count(), 1));
      await noViewError(page);
    } finally {
      await close();
    }
  });

  test('a failure outside the page views offers a reload', async () => {
    const { page, close } = await browser.open(signedIn());
    try {
      await page.getByTestId('timer-page').waitFor();
      // The sidebar's initials break the next time it draws.
      await page.evaluate(() => {
        const original = String.prototype.charAt;
        window.__restoreCharAt = () => {
          String.prototype.charAt = original;
        };
        String.prototype.charAt = function () {
          throw new Error('text is broken');
        };
      });
      await nav(page, 'Settings').click();
      await page.getByTestId('view-error').waitFor();
      await expectText(page.getByTestId('view-error-message'), 'text is broken');
      assert.equal(await page.getByTestId('sidebar').count(), 0);
      await page.evaluate(() => window.__restoreCharAt());
      await button(page, 'Reload').click();
      await page.waitForLoadState('load');
      await page.clock.runFor(3300);
      await page.getByTestId('main-layout').waitFor();
      await noViewError(page);
    } finally {
      await close();
    }
  });
});
