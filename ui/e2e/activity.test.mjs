import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { eventually, expectCalls, expectText, nav, signedIn, startBrowser, PAGES_AT_ONCE } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

const rows = Array.from({ length: 8 }, (_, i) => ({
  appName: ['Code', 'Firefox', 'Terminal', 'Slack'][i % 4],
  category: ['app', 'browser', 'system', 'chat'][i % 4],
  windowTitle: `Window ${i}`,
  url: i % 4 === 1 ? 'https://docs.example.test/page' : null,
  startedAt: new Date(Date.UTC(2026, 0, 5, 9, 0) + i * 60_000).toISOString(),
  endedAt: new Date(Date.UTC(2026, 0, 5, 9, 1) + i * 60_000).toISOString(),
  durationSeconds: 60 * (i + 1),
}));

describe('activity page', { concurrency: PAGES_AT_ONCE }, () => {
  test('figures from local rows with paging, refreshed by events and the freshness rule', async () => {
    const answers = signedIn({ get_app_activity_today: { value: { totalSeconds: 3600 } }, get_app_activity_local: { value: rows } });
    const { page, native, close } = await browser.open(answers);
    try {
      await nav(page, 'Activity').click();
      await expectText(page.getByTestId('activity-total'), 'Today · 1h 0m tracked');
      assert.deepEqual((await native.calls('get_app_activity_today'))[0].args, { userId: null });
      assert.deepEqual((await native.calls('get_app_activity_local'))[0].args, {});
      await eventually(async () => assert.equal(await page.getByTestId('activity-row').count(), 7));
      await expectText(page.getByTestId('recent-activities').getByTestId('pager-range'), '1–7 of 8');
      await expectText(page.getByTestId('recent-activities').getByTestId('pager-page'), '1 / 2');
      // A first read into an empty cache is shown as the native side ordered it.
      await expectText(page.getByTestId('activity-row').first().locator('td').nth(1), 'Code');
      // Four app entries computed from the rows: the pager shows; one URL with two visits: no pager.
      assert.equal(await page.getByTestId('app-row').count(), 3);
      await page.getByTestId('top-apps').getByTestId('pager').waitFor();
      assert.equal(await page.getByTestId('top-urls').getByTestId('pager').count(), 0);
      await expectText(page.getByTestId('url-row'), 'https://docs.example.test/pageFirefox · 2 visits8m 0s');
      await expectText(page.getByTestId('app-row').first(), 'Slackchat12m 0s2 segments');
      await browser.shot(page, 'activity');
      await page.getByTestId('recent-activities').getByRole('button', { name: 'Next page' }).click();
      await eventually(async () => assert.equal(await page.getByTestId('activity-row').count(), 1));
      assert.equal(await page.getByTestId('recent-activities').getByRole('button', { name: 'Next page' }).isDisabled(), true);

      await native.emit('app-activity-segment', { appName: 'Code' });
      await expectCalls(native, 'get_app_activity_local', 2);
      // Merged into a filled cache, the rows come newest first.
      await page.getByTestId('recent-activities').getByRole('button', { name: 'Previous page' }).click();
      await expectText(page.getByTestId('activity-row').first().locator('td').nth(1), 'Slack');
      await page.clock.runFor(30_000);
      await expectCalls(native, 'get_app_activity_local', 3);

      // Back within 10 s of the last refresh: the cache is shown as it is.
      await nav(page, 'Timer').click();
      await page.clock.runFor(5_000);
      await nav(page, 'Activity').click();
      await eventually(async () => assert.equal(await page.getByTestId('activity-row').count(), 7));
      assert.equal((await native.calls('get_app_activity_local')).length, 3);
      // After more than 10 s: a refresh at once.
      await nav(page, 'Timer').click();
      await page.clock.runFor(11_000);
      await nav(page, 'Activity').click();
      await expectCalls(native, 'get_app_activity_local', 4);
      // Leaving ends the event subscription.
      await nav(page, 'Timer').click();
      await native.emit('app-activity-segment', {});
      await page.clock.runFor(31_000);
      assert.equal((await native.calls('get_app_activity_local')).length, 4);
    } finally {
      await close();
    }
  });

  test('nothing today shows the empty panel; failures count as nothing', async () => {
    const answers = signedIn({ get_app_activity_today: { error: 'API error: 500 Internal Server Error' }, get_app_activity_local: { value: [] } });
    const { page, close } = await browser.open(answers);
    try {
      await nav(page, 'Activity').click();
      await page.getByText('No activity yet today').waitFor();
      await expectText(page.getByTestId('activity-total'), 'Today · 0s tracked');
      await page.getByText('Get a live timeline of every app switch.').waitFor();
    } finally {
      await close();
    }
  });

  test('a server summary with apps and URLs wins over the rows', async () => {
    const summary = {
      totalSeconds: 125,
      apps: [{ appName: 'Figma', category: 'design', durationSeconds: 100, segmentCount: 1 }],
      urls: [],
    };
    const { page, close } = await browser.open(signedIn({ get_app_activity_today: { value: summary }, get_app_activity_local: { value: rows.slice(0, 2) } }));
    try {
      await nav(page, 'Activity').click();
      await expectText(page.getByTestId('activity-total'), 'Today · 2m 5s tracked');
      await expectText(page.getByTestId('app-row'), 'Figmadesign1m 40s1 segment');
      await page.getByText('No browser activity').waitFor();
      assert.equal(await page.getByTestId('app-bar').evaluate((el) => el.style.width), '100%');
    } finally {
      await close();
    }
  });
});
