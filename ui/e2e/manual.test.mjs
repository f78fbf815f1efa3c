import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { eventually, expectCalls, expectText, nav, signedIn, startBrowser, PAGES_AT_ONCE } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

const requests = [
  { id: 'r1', date: '2025-01-05', requestedSeconds: 5400, reason: 'Client workshop', status: 'approved', project: { name: 'Website' }, task: { title: 'Design' } },
  { id: 'r2', date: '2025-02-10', requestedSeconds: 3600, reason: 'Travel', status: 'rejected', project: null, task: null, reviewNotes: 'Not billable' },
  { id: 'r3', date: '2025-03-01', requestedSeconds: 0, reason: 'Other', status: 'pending', project: { name: 'Mobile App' }, task: null },
];

async function fill(page, { hours = '1', minutes = '0', reason = 'Forgot to start', project = 'p1' } = {}) {
  await page.getByLabel('Hours').fill(hours);
  await page.getByLabel('Minutes').fill(minutes);
  await page.getByLabel('Reason').fill(reason);
  if (project) await page.getByLabel('Project').selectOption(project);
}

describe('manual time page', { concurrency: PAGES_AT_ONCE }, () => {
  test('lists requests with dates as given, durations and badges; reloads on the realtime message', async () => {
    const { page, native, close } = await browser.open(signedIn({ get_manual_time_requests: { value: requests } }));
    try {
      await nav(page, 'Manual Time').click();
      await eventually(async () => assert.equal(await page.getByTestId('request-row').count(), 3));
      assert.deepEqual(await page.getByTestId('request-date').allTextContents(), ['Jan 5, 2025', 'Feb 10, 2025', 'Mar 1, 2025']);
      assert.deepEqual(await page.getByTestId('request-duration').allTextContents(), ['1h 30m', '1h', '0m']);
      assert.deepEqual((await page.getByTestId('status-badge').allTextContents()).map((t) => t.trim()), ['Approved', 'Rejected', 'Pending']);
      assert.deepEqual(await page.getByTestId('request-project').allTextContents(), ['Website · Design', 'Mobile App']);
      await page.getByText('Not billable').waitFor();
      assert.deepEqual((await native.calls('get_manual_time_requests'))[0].args, { status: null });
      const today = await page.evaluate(() => {
        const d = new Date();
        return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
      });
      assert.equal(await page.getByLabel('Date').inputValue(), today);
      assert.equal(await page.getByLabel('Date').getAttribute('max'), today);
      await browser.shot(page, 'manual-time');
      await native.emit('realtime', { type: 'manual_time.updated', payload: {} });
      await expectCalls(native, 'get_manual_time_requests', 2);
    } finally {
      await close();
    }
  });

  test('request dates read the same and today is the local day in far-apart zones', async () => {
    for (const timezoneId of ['Pacific/Kiritimati', 'Pacific/Pago_Pago']) {
      const { page, close } = await browser.open(signedIn({ get_manual_time_requests: { value: requests } }), { timezoneId });
      try {
        await nav(page, 'Manual Time').click();
        await eventually(async () => assert.equal(await page.getByTestId('request-row').count(), 3));
        assert.deepEqual(await page.getByTestId('request-date').allTextContents(), ['Jan 5, 2025', 'Feb 10, 2025', 'Mar 1, 2025'], timezoneId);
        const expected = new Intl.DateTimeFormat('en-CA', { timeZone: timezoneId, year: 'numeric', month: '2-digit', day: '2-digit' }).format(
          await page.evaluate(() => Date.now()),
        );
        assert.equal(await page.getByLabel('Date').inputValue(), expected, timezoneId);
      } finally {
        await close();
      }
    }
  });

  test('the page checks its figures before anything is sent', async () => {
    const { page, native, close } = await browser.open(signedIn({ get_manual_time_requests: { value: [] } }));
    try {
      await nav(page, 'Manual Time').click();
      await page.getByText('No manual time entries yet').waitFor();
      const submit = page.getByRole('button', { name: 'Submit for Approval' });
      for (const [values, message] of [
        [{ hours: '0', minutes: '0' }, 'Please enter a duration greater than zero.'],
        [{ hours: '24', minutes: '30' }, 'Duration cannot exceed 24 hours.'],
        [{ reason: '   ' }, 'Please provide a reason (at least 3 characters).'],
      ]) {
        await fill(page, values);
        await submit.click();
        await expectText(page.getByRole('alert'), message);
      }
      // A missing project is stopped by the form itself.
      await page.getByLabel('Project').selectOption('');
      await fill(page, { project: null });
      await submit.click();
      assert.equal(await page.getByLabel('Project').evaluate((el) => el.validity.valueMissing), true);
      assert.equal((await native.calls('create_manual_time_request')).length, 0);
    } finally {
      await close();
    }
  });

  test('a submission shows a provisional row, sends the request and reloads', async () => {
    const answers = signedIn({
      get_manual_time_requests: { sequence: [{ value: [] }, { value: [requests[0]] }] },
      create_manual_time_request: { hold: true },
      get_tasks: { value: [{ id: 't9', title: 'Research' }] },
    });
    const { page, native, close } = await browser.open(answers);
    try {
      await nav(page, 'Manual Time').click();
      await page.getByText('No manual time entries yet').waitFor();
      await fill(page, { hours: '2', minutes: '15', reason: '  Offsite planning  ', project: 'p2' });
      await eventually(async () => assert.equal(await page.getByLabel('Task (optional)').isDisabled(), false));
      await page.getByLabel('Task (optional)').selectOption('t9');
      await page.getByRole('button', { name: 'Submit for Approval' }).click();
      await eventually(async () => assert.equal(await page.getByRole('button', { name: 'Submitting...' }).isDisabled(), true));
      await expectText(page.getByTestId('request-project'), 'Mobile App · Research');
      await expectText(page.getByTestId('status-badge'), 'Pending');
      // What was entered stays until the request is sent (or kept to be sent).
      assert.equal(await page.getByLabel('Hours').inputValue(), '2');
      assert.equal(await page.getByLabel('Reason').inputValue(), '  Offsite planning  ');
      assert.equal(await page.getByRole('status').count(), 0);
      const [call] = await native.calls('create_manual_time_request');
      assert.equal(call.args.requestedSeconds, 8100);
      assert.equal(call.args.reason, 'Offsite planning');
      assert.equal(call.args.projectId, 'p2');
      assert.equal(call.args.taskId, 't9');
      assert.match(call.args.date, /^\d{4}-\d{2}-\d{2}$/);
      await native.release('create_manual_time_request', { value: { id: 'r1' } });
      await expectText(page.getByRole('status'), 'Request submitted. Waiting for admin approval.');
      assert.equal(await page.getByLabel('Hours').inputValue(), '0');
      assert.equal(await page.getByLabel('Reason').inputValue(), '');
      await expectText(page.getByTestId('request-project'), 'Website · Design');
      await expectCalls(native, 'get_manual_time_requests', 2);
    } finally {
      await close();
    }
  });

  test('a failed submission removes the provisional row and says why in a sentence', async () => {
    const answers = signedIn({
      get_manual_time_requests: { value: [] },
      create_manual_time_request: { error: 'API error: 422 Unprocessable Entity' },
    });
    const { page, native, close } = await browser.open(answers);
    try {
      await nav(page, 'Manual Time').click();
      await page.getByText('No manual time entries yet').waitFor();
      await fill(page);
      await page.getByRole('button', { name: 'Submit for Approval' }).click();
      await expectText(
        page.getByRole('alert'),
        'The server turned this down (422 Unprocessable Entity). Check what you entered, then try again.',
      );
      assert.equal(await page.getByRole('status').count(), 0);
      assert.equal(await page.getByTestId('request-row').count(), 0);
      // Nothing was kept: what was entered stays for another try.
      assert.equal(await page.getByLabel('Hours').inputValue(), '1');
      assert.equal(await page.getByLabel('Reason').inputValue(), 'Forgot to start');
      assert.deepEqual((await native.calls('create_manual_time_request'))[0].args.taskId, null);
    } finally {
      await close();
    }
  });

  test('a request kept natively to be sent later shows waiting, never failed, until the list holds it', async () => {
    const sent = { id: 'r7', date: '2025-03-04', requestedSeconds: 3600, reason: 'Forgot to start', status: 'pending', projectId: 'p1' };
    const answers = signedIn({
      get_manual_time_requests: { sequence: [{ value: [] }, { error: "Couldn't connect to server" }, { value: [sent] }] },
      create_manual_time_request: { value: { status: 'queued_offline' } },
    });
    const { page, native, close } = await browser.open(answers);
    try {
      await nav(page, 'Manual Time').click();
      await page.getByText('No manual time entries yet').waitFor();
      await page.getByLabel('Date').fill('2025-03-04');
      await fill(page);
      await page.getByRole('button', { name: 'Submit for Approval' }).click();
      await expectText(page.getByRole('status'), 'Saved offline — it will be sent when the connection is back.');
      await expectText(page.getByTestId('status-badge'), 'Waiting to be sent');
      assert.equal(await page.getByRole('alert').count(), 0);
      assert.equal(await page.getByText(/fail/i).count(), 0);
      assert.equal(await page.getByLabel('Reason').inputValue(), '');
      // Still unreachable: the list cannot load, the request still shows waiting.
      await native.emit('realtime', { type: 'manual_time.updated', payload: {} });
      await expectCalls(native, 'get_manual_time_requests', 2);
      await expectText(page.getByTestId('status-badge'), 'Waiting to be sent');
      // Sent meanwhile: the backend's list has it, once.
      await native.emit('realtime', { type: 'manual_time.updated', payload: {} });
      await expectCalls(native, 'get_manual_time_requests', 3);
      await expectText(page.getByTestId('status-badge'), 'Pending');
      assert.equal(await page.getByTestId('request-row').count(), 1);
    } finally {
      await close();
    }
  });

  test("a server answer that is no JSON (a Wi-Fi sign-in page) never shows the parser's words", async () => {
    const raw =
      "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'";
    const answers = signedIn({ get_manual_time_requests: { value: [] }, create_manual_time_request: { error: raw } });
    const { page, close } = await browser.open(answers);
    try {
      await nav(page, 'Manual Time').click();
      await page.getByText('No manual time entries yet').waitFor();
      await fill(page);
      await page.getByRole('button', { name: 'Submit for Approval' }).click();
      await expectText(
        page.getByRole('alert'),
        "The server's answer could not be read. If this network has a sign-in page (as hotel or airport Wi-Fi does), open it in your browser, then try again.",
      );
      assert.equal(await page.getByText('json.exception').count(), 0);
      assert.equal(await page.getByText('parse_error').count(), 0);
    } finally {
      await close();
    }
  });
});
