// Answers that come back after the user moved on: each test holds one, changes the page's
// inputs, and releases it late.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { ada, button, eventually, expectCalls, expectText, memberships, nav, signedIn, signedOut, startBrowser, textOf, PAGES_AT_ONCE } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

const welcomeBack = { desktop_auth_poll: { value: { user: ada, memberships } } };

async function enabled(page, name) {
  await eventually(async () => assert.equal(await button(page, name).isDisabled(), false, name));
}

async function signOut(page) {
  await button(page, 'Sign Out').click();
  await page.getByTestId('sign-in').waitFor();
}

// Pairs again (the poll answers the user) and waits for the main layout.
async function signInAgain(page) {
  await button(page, 'Sign in with Vandrel.app').click();
  await page.getByText('Finish signing in in your browser.').waitFor();
  await page.clock.runFor(2000);
  await page.getByTestId('main-layout').waitFor();
}

async function pickWorkspace(page, name) {
  await page.getByTestId('workspace-picker').getByRole('button').first().click();
  await page.getByTestId('workspace-picker').getByRole('option', { name: new RegExp(`^${name}`) }).click();
  await expectText(page.getByTestId('workspace-title'), name);
}

// Leaves the timer page and comes back, so what the page shows afterwards is drawn from the
// store as it stands after everything released before.
async function redrawn(page) {
  await nav(page, 'Projects').click();
  await page.getByTestId('projects-page').waitFor();
  await nav(page, 'Timer').click();
  await page.getByTestId('clock').waitFor();
}

const figures = (sessionId) => ({ type: 'session.updated', payload: { sessionId, status: 'active', activeSeconds: 3000, idleSeconds: 60 } });
const staleClose = (sessionId) => ({ type: 'session.updated', payload: { sessionId, status: 'completed', reason: 'stale', totalSeconds: 3060 } });

describe('late answers', { concurrency: PAGES_AT_ONCE }, () => {
  test('a start answered after sign-out never becomes the session of the next sign-in', async () => {
    const { page, native, close } = await browser.open(signedIn({ start_session: { hold: true }, ...welcomeBack }));
    try {
      await button(page, 'Start Timer').click();
      await eventually(async () => assert.equal(await native.heldCount('start_session'), 1));
      await signOut(page);
      await native.release('start_session', { value: { id: 'sess-1', status: 'active' } });
      await signInAgain(page);
      // Server news about that session finds no session on the page.
      await native.emit('realtime', figures('sess-1'));
      await redrawn(page);
      await expectText(page.getByTestId('clock'), '00:00:00');
      await expectText(page.getByTestId('footer-status'), 'Syncing');
      await native.emit('realtime', staleClose('sess-1'));
      await redrawn(page);
      assert.equal(await page.getByTestId('server-ended').count(), 0);
      await expectText(page.getByTestId('footer-status'), 'Syncing');
      assert.equal(await page.getByTestId('workspace-lock').count(), 0);
    } finally {
      await close();
    }
  });

  for (const [outcome, late] of [
    ['session', { value: { id: 'sess-1', status: 'active' } }],
    ['failure', { error: 'API error: 503 Service Unavailable' }],
  ]) {
    test(`a start ${outcome} from before a sign-out leaves the newer start alone`, async () => {
      const { page, native, close } = await browser.open(signedIn({ start_session: { hold: true }, ...welcomeBack }));
      try {
        await button(page, 'Start Timer').click();
        await eventually(async () => assert.equal(await native.heldCount('start_session'), 1));
        await signOut(page);
        await signInAgain(page);
        await pickWorkspace(page, 'Acme Corp');
        await button(page, 'Start Timer').click();
        await eventually(async () => assert.equal(await native.heldCount('start_session'), 2));
        await native.release('start_session', late);
        await redrawn(page);
        // The newer start is still under way: shown as running, its buttons waiting.
        assert.equal(await button(page, 'Pause').isDisabled(), true);
        assert.equal(await button(page, 'Start Timer').count(), 0);
        await native.release('start_session', { value: { id: 'sess-2', status: 'active' } });
        await enabled(page, 'Pause');
        await native.emit('realtime', staleClose('sess-1'));
        await native.emit('realtime', { type: 'session.updated', payload: { sessionId: 'sess-2', status: 'active', activeSeconds: 100, idleSeconds: 20 } });
        await expectText(page.getByTestId('clock'), '00:02:00');
        assert.equal(await page.getByTestId('server-ended').count(), 0);
        await expectText(page.getByTestId('footer-status'), 'System Synced');
      } finally {
        await close();
      }
    });
  }

  test('a stop that fails after sign-out brings no session back', async () => {
    const { page, native, close } = await browser.open(signedIn({ stop_session: { hold: true }, ...welcomeBack }));
    try {
      await button(page, 'Start Timer').click();
      await enabled(page, 'Pause');
      await native.emit('session-elapsed', 1200);
      await page.clock.runFor(2000);
      // The idle prompt's stop leaves no dialog in front of the sidebar while it is out.
      await native.set('get_os_idle_seconds', { value: 601 });
      await page.clock.runFor(2000);
      await page.getByRole('dialog', { name: 'Still working?' }).waitFor();
      await native.set('get_os_idle_seconds', { value: 0 });
      await button(page, 'Stop session').click();
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      await eventually(async () => assert.equal(await native.heldCount('stop_session'), 1));
      await signOut(page);
      await native.release('stop_session', { error: 'offline' });
      await signInAgain(page);
      await redrawn(page);
      await expectText(page.getByTestId('clock'), '00:00:00');
      assert.equal(await button(page, 'Pause').count(), 0);
      assert.equal(await button(page, 'End Shift').count(), 0);
      assert.equal(await page.getByTestId('workspace-lock').count(), 0);
      await expectText(page.getByTestId('workspace-title'), 'Select a workspace to start');
      assert.equal(await button(page, 'Pick a workspace to start').count(), 1);
      // Nor does the prompt memory of that session come back: no restart prompt.
      await page.clock.runFor(20_000);
      assert.equal(await page.getByRole('dialog').count(), 0);
    } finally {
      await close();
    }
  });

  for (const [outcome, late] of [
    ['"not yet"', { value: null }],
    ['expiry', { error: 'Sign-in window expired — please try again.' }],
  ]) {
    test(`an old pairing's ${outcome} after cancel and a new sign-in leaves the new pairing polling alone`, async () => {
      const init = (state) => ({ value: { state, authUrl: 'https://example.test/pair', interval: 2 } });
      const answers = signedOut({
        desktop_auth_init: { sequence: [init('pair-1'), init('pair-2')] },
        desktop_auth_poll: { hold: true },
      });
      const { page, native, close } = await browser.open(answers);
      try {
        const waiting = page.getByText('Finish signing in in your browser.');
        await button(page, 'Sign in with Vandrel.app').click();
        await waiting.waitFor();
        await page.clock.runFor(2000);
        await eventually(async () => assert.equal(await native.heldCount('desktop_auth_poll'), 1));
        await button(page, 'Cancel').click();
        await button(page, 'Sign in with Vandrel.app').click();
        await waiting.waitFor();
        await page.clock.runFor(2000);
        await eventually(async () => assert.equal(await native.heldCount('desktop_auth_poll'), 2));

        await native.release('desktop_auth_poll', late);
        await native.release('desktop_auth_poll', { value: null });
        await native.set('desktop_auth_poll', { value: null });
        await page.clock.runFor(2000);
        await page.clock.runFor(2000);
        await expectCalls(native, 'desktop_auth_poll', 4);
        const states = (await native.calls('desktop_auth_poll')).map((c) => c.args.pairingState);
        assert.deepEqual(states, ['pair-1', 'pair-2', 'pair-2', 'pair-2']);
        assert.equal(await waiting.isVisible(), true);
        assert.equal(await page.getByRole('alert').count(), 0);

        await native.set('desktop_auth_poll', { value: { user: ada, memberships } });
        await page.clock.runFor(2000);
        await page.getByTestId('main-layout').waitFor();
      } finally {
        await close();
      }
    });
  }

  test('Manual Time: "Select project..." while tasks load ends the wait; the dropped answer changes nothing', async () => {
    const { page, native, close } = await browser.open(signedIn({ get_manual_time_requests: { value: [] } }));
    try {
      await nav(page, 'Manual Time').click();
      await page.getByText('No manual time entries yet').waitFor();
      const project = page.getByLabel('Project');
      const task = page.getByLabel('Task (optional)');
      const firstTaskEntry = async () => textOf(task.locator('option').first());
      await native.set('get_tasks', { hold: true });
      await project.selectOption('p1');
      await eventually(async () => assert.equal(await firstTaskEntry(), 'Loading...'));
      assert.equal(await task.isDisabled(), true);

      await project.selectOption('');
      await eventually(async () => assert.equal(await firstTaskEntry(), '— No task —'));
      assert.equal(await task.isDisabled(), true);
      assert.equal(await task.locator('option').count(), 1);

      // A new choice loads again; the first choice's answer, released late, is dropped.
      await project.selectOption('p2');
      await eventually(async () => assert.equal(await native.heldCount('get_tasks'), 2));
      await eventually(async () => assert.equal(await firstTaskEntry(), 'Loading...'));
      await native.release('get_tasks', { value: [{ id: 't1', title: 'Design' }] });
      await native.release('get_tasks', { value: [{ id: 't9', title: 'Research' }] });
      await eventually(async () => assert.equal(await task.isDisabled(), false));
      assert.deepEqual((await task.locator('option').allTextContents()).map((t) => t.trim()), ['— No task —', 'Research']);
      assert.deepEqual((await native.calls('get_tasks')).slice(-2).map((c) => c.args), [{ projectId: 'p1' }, { projectId: 'p2' }]);
    } finally {
      await close();
    }
  });

  test('a newer stale close gets its own 30 s of notice', async () => {
    const answers = signedIn({ start_session: { sequence: [{ value: { id: 'sess-1' } }, { value: { id: 'sess-2' } }] } });
    const { page, native, close } = await browser.open(answers);
    try {
      const notice = page.getByTestId('server-ended');
      await button(page, 'Start Timer').click();
      await enabled(page, 'Pause');
      await native.emit('realtime', staleClose('sess-1'));
      await notice.waitFor();
      await page.clock.runFor(20_000);
      assert.equal(await notice.isVisible(), true);
      // A new session, closed 20 s into the first notice.
      await button(page, 'Start Timer').click();
      await enabled(page, 'Pause');
      await native.emit('realtime', { ...staleClose('sess-2'), payload: { ...staleClose('sess-2').payload, totalSeconds: 120 } });
      await eventually(async () => assert.match(await textOf(notice), /recorded 2m up to/));
      // Past the first close's 30 s, within the second's.
      await page.clock.runFor(29_000);
      assert.equal(await notice.isVisible(), true);
      await page.clock.runFor(1_500);
      await notice.waitFor({ state: 'detached' });
    } finally {
      await close();
    }
  });
});
