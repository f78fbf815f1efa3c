import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { button, eventually, expectCalls, expectText, nav, signedIn, startBrowser, textOf, PAGES_AT_ONCE } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

describe('data pages', { concurrency: PAGES_AT_ONCE }, () => {
  test('projects: dots, default badge, tasks fetched once per visit', async () => {
    const answers = signedIn({
      get_projects: {
        value: [
          { id: 'p1', name: 'Website', color: '#ff0000' },
          { id: 'p2', name: 'Mobile App', isDefault: true },
          { id: 'p3', name: 'Broken' },
        ],
      },
    });
    const { page, native, close } = await browser.open(answers);
    try {
      await expectCalls(native, 'get_tasks', 1); // the timer page's default selection
      await nav(page, 'Projects').click();
      await page.getByText('Your assigned projects and tasks').waitFor();
      await expectCalls(native, 'get_projects', 2);
      const cards = page.getByTestId('project-card');
      await eventually(async () => assert.equal(await cards.count(), 3));
      const dots = await page.getByTestId('project-dot').evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor));
      assert.deepEqual(dots, ['rgb(255, 0, 0)', 'rgb(59, 130, 246)', 'rgb(59, 130, 246)']);
      assert.equal(await cards.nth(1).getByText('Default', { exact: true }).count(), 1);

      await native.set('get_tasks', { hold: true });
      await cards.nth(0).getByRole('button').click();
      await expectText(page.getByTestId('project-tasks'), 'Loading tasks...');
      await native.release('get_tasks', { value: [{ id: 't1', title: 'Landing page', isDefault: true }, { id: 't2', title: 'Blog' }] });
      await expectText(page.getByTestId('project-tasks'), 'Landing pageDefaultBlog');
      await browser.shot(page, 'projects');
      await cards.nth(0).getByRole('button').click();
      assert.equal(await page.getByTestId('project-tasks').count(), 0);
      await cards.nth(0).getByRole('button').click();
      await expectText(page.getByTestId('project-tasks'), 'Landing pageDefaultBlog');
      await expectCalls(native, 'get_tasks', 2);

      await native.set('get_tasks', { error: 'API error: 404 Not Found' });
      await cards.nth(2).getByRole('button').click();
      await eventually(async () => assert.equal(await page.getByTestId('project-tasks').count(), 1));
      await expectText(page.getByTestId('project-tasks'), 'No tasks in this project');
      assert.equal(await cards.nth(0).getAttribute('aria-expanded'), null);
      assert.equal(await cards.nth(0).getByRole('button').getAttribute('aria-expanded'), 'false');
      assert.deepEqual((await native.calls('get_tasks')).at(-1).args, { projectId: 'p3' });

      // A new visit asks again; the timer page's task choice was not touched.
      await nav(page, 'Timer').click();
      await eventually(async () => assert.equal(await page.getByLabel('Current Task').inputValue(), 't2'));
      await nav(page, 'Projects').click();
      await native.set('get_tasks', { value: [] });
      await page.getByTestId('project-card').nth(0).getByRole('button').click();
      await expectCalls(native, 'get_tasks', 4);
    } finally {
      await close();
    }
  });

  test('projects: empty list', async () => {
    const { page, close } = await browser.open(signedIn({ get_projects: { value: [] } }));
    try {
      await nav(page, 'Projects').click();
      await page.getByText('No projects assigned').waitFor();
    } finally {
      await close();
    }
  });

  test('screenshots: groups, tiles, lightbox, capture and the event', async () => {
    // The page clock starts at local noon, so "Today" and "Yesterday" never straddle midnight.
    const noon = new Date();
    noon.setHours(12, 0, 0, 0);
    const now = noon.getTime();
    const shots = [
      { id: 'abcdef1234567', capturedAt: new Date(now - 60_000).toISOString(), thumbnailPath: '/data/thumbnails/a b.png' },
      { id: 'second-shot', capturedAt: new Date(now - 26 * 3600_000).toISOString(), thumbnailPath: null },
      { id: 'third', capturedAt: new Date(now - 120_000).toISOString(), thumbnailPath: '/data/thumbnails/c.png' },
      { id: 'nodate', thumbnailPath: null },
    ];
    const answers = signedIn({ get_recent_screenshots: { value: shots }, take_screenshot: { hold: true } });
    const { page, native, close } = await browser.open(answers, { time: now });
    try {
      await nav(page, 'Screenshots').click();
      await page.getByText('Review screenshots captured during your work sessions').waitFor();
      const capture = page.getByRole('button', { name: 'Capture Now' });
      assert.equal(await capture.isDisabled(), true);
      assert.equal(await capture.getAttribute('title'), 'Start a session to capture');
      await eventually(async () => assert.equal(await page.getByTestId('shot-group').count(), 3));
      const labels = await page.getByTestId('group-label').allTextContents();
      assert.equal(labels[0], 'Today');
      assert.equal(labels[2], 'Earlier');
      assert.equal(labels[1], 'Yesterday');
      assert.deepEqual(await page.getByTestId('group-count').allTextContents(), ['2 captures', '1 capture', '1 capture']);
      const img = page.getByTestId('shot-tile').first().locator('img');
      assert.equal(await img.getAttribute('src'), 'asset://localhost/%2Fdata%2Fthumbnails%2Fa%20b.png');
      assert.match(await img.getAttribute('alt'), /^Screenshot \d\d:\d\d:\d\d/);
      assert.equal(await page.getByTestId('shot-time').nth(3).textContent(), '');
      await browser.shot(page, 'screenshots');

      await page.getByTestId('shot-tile').first().click();
      const box = page.getByTestId('lightbox');
      await box.waitFor();
      assert.match(await textOf(page.getByTestId('lightbox-line')), /^Today · \d\d:\d\d:\d\d( [AP]M)?\s*·\s*abcdef12$/);
      assert.equal(await box.getByAltText('Screenshot preview').count(), 1);
      await box.click({ position: { x: 10, y: 700 } });
      await box.waitFor({ state: 'detached' });
      await page.getByTestId('shot-tile').nth(2).click();
      assert.equal(await box.getByTestId('no-thumbnail').count(), 0);
      await box.getByRole('button', { name: 'Close' }).click();
      await box.waitFor({ state: 'detached' });

      // Capturing while a session runs: one capture, held 800 ms after it ends.
      await nav(page, 'Timer').click();
      await button(page, 'Start Timer').click();
      await eventually(async () => assert.equal(await button(page, 'Pause').isDisabled(), false));
      await nav(page, 'Screenshots').click();
      const loads = (await native.calls('get_recent_screenshots')).length;
      await capture.click();
      const busy = page.getByRole('button', { name: 'Capturing…' });
      await eventually(async () => assert.equal(await busy.isDisabled(), true));
      await busy.click({ force: true });
      await native.release('take_screenshot', { value: { status: 'completed' } });
      await expectCalls(native, 'get_recent_screenshots', loads + 1);
      await page.clock.runFor(700);
      assert.equal(await busy.isDisabled(), true);
      await page.clock.runFor(200);
      await eventually(async () => assert.equal(await capture.isDisabled(), false));
      assert.equal((await native.calls('take_screenshot')).length, 1);
      await native.emit('screenshot-captured', { status: 'completed' });
      await expectCalls(native, 'get_recent_screenshots', loads + 2);
      await nav(page, 'Projects').click();
      await native.emit('screenshot-captured', { status: 'completed' });
      await page.getByText('Your assigned projects and tasks').waitFor();
      assert.equal((await native.calls('get_recent_screenshots')).length, loads + 2);
    } finally {
      await close();
    }
  });

  test('screenshots: a capture kept for a later upload shows its placeholder and says it uploads later', async () => {
    const answers = signedIn({ get_recent_screenshots: { value: [] }, take_screenshot: { value: { status: 'queued_offline' } } });
    const { page, close } = await browser.open(answers);
    try {
      await button(page, 'Start Timer').click();
      await eventually(async () => assert.equal(await button(page, 'Pause').isDisabled(), false));
      await nav(page, 'Screenshots').click();
      await page.getByText('No screenshots yet').waitFor();
      await page.getByRole('button', { name: 'Capture Now' }).click();
      await expectText(page.getByTestId('capture-notice'), 'Saved offline — it will be uploaded when the connection is back.');
      await eventually(async () => assert.equal(await page.getByTestId('shot-tile').count(), 1));
      assert.equal(await page.getByTestId('shot-tile').locator('img').count(), 0, 'the placeholder, no picture yet');
      assert.deepEqual(await page.getByTestId('group-label').allTextContents(), ['Today']);
    } finally {
      await close();
    }
  });

  test('screenshots: empty and disabled', async () => {
    const answers = signedIn({ get_recent_screenshots: { value: [] }, get_settings: { value: { screenshotsEnabled: false } } });
    const { page, close } = await browser.open(answers);
    try {
      await nav(page, 'Screenshots').click();
      await page.getByText('Screenshots are currently disabled').waitFor();
      await page.getByText('No screenshots yet').waitFor();
      await page.getByText('Start a session and screenshots will be captured automatically at the configured interval.').waitFor();
    } finally {
      await close();
    }
  });
});
