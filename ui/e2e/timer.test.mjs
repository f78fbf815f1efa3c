import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { button, eventually, expectCalls, expectText, nav, signedIn, startBrowser, textOf, PAGES_AT_ONCE } from './harness.mjs';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

async function disabled(page, name, expected) {
  await eventually(async () => assert.equal(await button(page, name).isDisabled(), expected, name));
}

// Opens the timer page, then starts a session and waits until it runs.
async function running(answers = signedIn()) {
  const opened = await browser.open(answers);
  await button(opened.page, 'Start Timer').click();
  await disabled(opened.page, 'Pause', false);
  return opened;
}

// What the page sees when its window is unmapped or iconified.
function hide(page, hidden) {
  return page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

describe('timer page', { concurrency: PAGES_AT_ONCE }, () => {
  test('every button state from start to end of shift, with a note', async () => {
    const answers = signedIn({
      start_session: { hold: true },
      pause_session: { hold: true },
      resume_session: { hold: true },
      stop_session: { hold: true },
      get_daily_stats: { sequence: [{ value: { todayTotalSeconds: 3600 } }, { value: { todayTotalSeconds: 4000 } }] },
    });
    const { page, native, close } = await browser.open(answers);
    try {
      await expectText(page.getByTestId('workspace-title'), 'Acme Corp');
      await expectText(page.getByTestId('workspace-subtitle'), 'Tracking against this workspace · admin');
      await expectText(page.getByTestId('day-total'), '01:00:00');
      await expectText(page.getByTestId('day-goal'), '/ 8h 00m');
      await browser.shot(page, 'timer-idle');

      await button(page, 'Start Timer').click();
      await disabled(page, 'Pause', true);
      await disabled(page, 'End Shift', true);
      await expectText(page.getByTestId('sync-line'), 'Syncing…');
      assert.deepEqual((await native.calls('start_session'))[0].args, { projectId: 'p2', taskId: 't2' });
      await page.getByTestId('workspace-lock').waitFor();
      assert.equal(
        await page.getByTestId('workspace-picker').getByRole('button').first().getAttribute('title'),
        'Stop the current session before switching workspace.',
      );
      await native.release('start_session', { value: { id: 'sess-1' } });
      await disabled(page, 'Pause', false);
      assert.equal(await button(page, 'End Shift').getAttribute('title'), "End your shift. You'll be asked to confirm.");

      await button(page, 'Pause').click();
      await disabled(page, 'Pausing...', true);
      await disabled(page, 'End Shift', true);
      await native.release('pause_session', { value: null });
      await disabled(page, 'Resume', false);
      await page.getByText('PAUSED').waitFor();
      await browser.shot(page, 'timer-paused');

      await button(page, 'Resume').click();
      await disabled(page, 'Pause', true);
      await native.release('resume_session', { value: null });
      await disabled(page, 'Pause', false);
      assert.equal(await page.getByText('PAUSED').count(), 0);

      await native.emit('session-elapsed', 600);
      await expectText(page.getByTestId('clock'), '00:10:00');
      await expectText(page.getByTestId('day-total'), '01:10:00');
      await button(page, 'End Shift').click();
      const dialog = page.getByRole('dialog', { name: 'End your shift?' });
      await dialog.waitFor();
      await expectText(dialog.getByText('Tracking against'), 'Tracking against Acme Corp.');
      await expectText(page.getByTestId('figure-session'), '10m');
      await expectText(page.getByTestId('figure-today'), '1h 0m');
      await dialog.getByText('Ending stops the timer and finalizes the session.').waitFor();
      await browser.shot(page, 'end-shift-confirm');
      await button(page, 'End shift').click();
      const note = page.getByRole('dialog', { name: 'Add a note? (optional)' });
      await note.waitFor();
      const area = note.getByPlaceholder('What did you work on this session?');
      await eventually(async () => assert.equal(await area.evaluate((el) => el === document.activeElement), true));
      await disabled(page, 'Save & end shift', true);
      await area.fill('  Shipped the sign-in view  ');
      await expectText(page.getByTestId('note-count'), '28/500');
      await browser.shot(page, 'end-shift-note');
      await button(page, 'Save & end shift').click();
      await expectCalls(native, 'stop_session', 1);
      assert.deepEqual((await native.calls('update_session_notes'))[0].args, { notes: 'Shipped the sign-in view' });
      await disabled(page, 'Saving…', true);
      await disabled(page, 'Ending…', true);
      await disabled(page, 'Cancel', true);
      await page.clock.runFor(50);
      await page.keyboard.press('Escape');
      await page.getByTestId('dialog-backdrop').click({ position: { x: 5, y: 5 }, force: true });
      assert.equal(await note.isVisible(), true);
      // Behind the dialog (hidden from the accessibility tree) the card already shows the stop under way.
      const behind = page.getByTestId('timer-card').locator('button');
      await eventually(async () => assert.deepEqual((await behind.allTextContents()).map((t) => t.trim()), ['Pause', 'Ending shift…']));
      for (const b of await behind.all()) assert.equal(await b.isDisabled(), true);
      await native.release('stop_session', { value: null });
      await note.waitFor({ state: 'detached' });
      await disabled(page, 'Start Timer', false);
      await expectText(page.getByTestId('day-total'), '01:06:40');
      assert.equal(await page.getByTestId('sync-line').count(), 0);
    } finally {
      await close();
    }
  });

  test('a blank note cannot be saved; skipping ends without one; the note stops at 500', async () => {
    const { page, native, close } = await running();
    try {
      await button(page, 'End Shift').click();
      await button(page, 'End shift').click();
      const area = page.getByPlaceholder('What did you work on this session?');
      await area.fill('    ');
      await disabled(page, 'Save & end shift', true);
      await area.fill('x'.repeat(499));
      await area.press('y');
      await area.press('z');
      await expectText(page.getByTestId('note-count'), '500/500');
      assert.equal((await area.inputValue()).length, 500);
      await button(page, 'Skip note & end').click();
      await disabled(page, 'Start Timer', false);
      assert.equal((await native.calls('update_session_notes')).length, 0);
      await expectCalls(native, 'stop_session', 1);
    } finally {
      await close();
    }
  });

  test('a failed note save still ends the shift, showing why', async () => {
    const answers = signedIn({ update_session_notes: { error: 'API error: 502 Bad Gateway' }, stop_session: { hold: true } });
    const { page, native, close } = await running(answers);
    try {
      await button(page, 'End Shift').click();
      await button(page, 'End shift').click();
      await page.getByPlaceholder('What did you work on this session?').fill('notes');
      await button(page, 'Save & end shift').click();
      await expectText(page.getByRole('alert'), 'Note save failed: The server had a problem (502 Bad Gateway). Ending shift anyway…');
      await browser.shot(page, 'end-shift-note-failed');
      await native.release('stop_session', { value: null });
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      await disabled(page, 'Start Timer', false);
    } finally {
      await close();
    }
  });

  test('a failed stop closes the dialog and restores the running session', async () => {
    const answers = signedIn({ stop_session: { error: 'offline' } });
    const { page, close } = await running(answers);
    try {
      await page.evaluate(() => window.__native.emit('session-elapsed', 125));
      await expectText(page.getByTestId('clock'), '00:02:05');
      await button(page, 'End Shift').click();
      await button(page, 'End shift').click();
      await button(page, 'Skip note & end').click();
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      await disabled(page, 'Pause', false);
      assert.match(await textOf(page.getByTestId('clock')), /^00:02:0\d$/);
    } finally {
      await close();
    }
  });

  test('escape, the backdrop and Cancel close the dialog when not busy; each opening starts over', async () => {
    const { page, close } = await running();
    try {
      const dialog = page.getByRole('dialog');
      for (const closeIt of [
        () => page.keyboard.press('Escape'),
        () => page.getByTestId('dialog-backdrop').click({ position: { x: 5, y: 5 }, force: true }),
        () => button(page, 'Cancel').click(),
      ]) {
        await button(page, 'End Shift').click();
        await dialog.waitFor();
        // The dialog arms its outside-click watch on a zero timeout.
        await page.clock.runFor(50);
        assert.equal(await dialog.getAttribute('data-step'), 'confirm');
        await closeIt();
        await dialog.waitFor({ state: 'detached' });
      }
      await button(page, 'End Shift').click();
      await button(page, 'End shift').click();
      await page.getByPlaceholder('What did you work on this session?').fill('half typed');
      await button(page, 'Cancel').click();
      await button(page, 'End Shift').click();
      await button(page, 'End shift').click();
      assert.equal(await page.getByPlaceholder('What did you work on this session?').inputValue(), '');
    } finally {
      await close();
    }
  });

  test('a failed start brings the Start button back and the footer keeps Syncing', async () => {
    const { page, close } = await browser.open(signedIn({ start_session: { error: 'No org selected' } }));
    try {
      await button(page, 'Start Timer').click();
      await disabled(page, 'Start Timer', false);
      await expectText(page.getByTestId('footer-status'), 'Syncing');
      await expectText(page.getByTestId('footer-connection'), 'Reconnecting');
    } finally {
      await close();
    }
  });

  test('the clock follows native events and heartbeats, and only rises from the native read', async () => {
    const answers = signedIn({
      get_session_elapsed: { sequence: [{ value: 3600 }, { value: 5 }] },
      send_heartbeat: { value: { totalSeconds: 120, activeSeconds: 100, idleSeconds: 20 } },
    });
    const { page, native, close } = await running(answers);
    try {
      // Real time flows meanwhile, so the page tick may add a few seconds.
      await eventually(async () => assert.match(await textOf(page.getByTestId('clock')), /^01:00:0\d$/));
      await native.emit('session-elapsed', '12.7');
      await expectText(page.getByTestId('clock'), '00:00:12');
      await native.emit('session-elapsed', -1);
      await native.emit('session-elapsed', 'soon');
      await expectText(page.getByTestId('clock'), '00:00:12');
      assert.equal(await page.getByTestId('server-figures').count(), 0);
      await page.clock.fastForward(30_000);
      await expectText(page.getByTestId('server-figures'), 'Active 1m · Idle 0m');
      await expectText(page.getByTestId('clock'), '00:02:00');
      await expectText(page.getByTestId('sync-line'), 'Synced · just now · heartbeat #1');
      await expectText(page.getByTestId('footer-status'), 'System Synced');
      await browser.shot(page, 'timer-running');
      await page.clock.fastForward(75_000 - 30_000);
      // Only one pass ran in that jump; its answer refreshes lastSyncAt, so check the "ago" text via a failing beat.
      await native.set('send_heartbeat', { error: 'No active session' });
      await page.clock.fastForward(30_000);
      await eventually(async () => assert.match(await textOf(page.getByTestId('sync-line')), /^Offline · last sync (\d+s|1m) ago · heartbeat #2$/));
      await expectText(page.getByTestId('footer-status'), 'System Offline');
      // Pausing and resuming reads the native clock again; a smaller answer is ignored.
      await button(page, 'Pause').click();
      await button(page, 'Resume').click();
      await expectCalls(native, 'get_session_elapsed', 2);
      await eventually(async () => assert.match(await textOf(page.getByTestId('clock')), /^00:02:\d\d$/));
    } finally {
      await close();
    }
  });

  test('held heartbeats read syncing, then offline with the kept sentence, until one is delivered', async () => {
    const held = { value: { delivered: false, transport: 'ws' } };
    const answers = signedIn({ send_heartbeat: { sequence: [{ value: { delivered: true, transport: 'ws' } }, held, held, held] } });
    const { page, native, close } = await running(answers);
    try {
      await page.clock.fastForward(30_000);
      await expectText(page.getByTestId('footer-status'), 'System Synced');
      await expectText(page.getByTestId('sync-line'), 'Synced · just now · heartbeat #1');
      await page.clock.fastForward(30_000);
      await expectCalls(native, 'send_heartbeat', 2);
      await expectText(page.getByTestId('footer-status'), 'Syncing');
      await expectText(page.getByTestId('footer-connection'), 'Reconnecting');
      assert.equal(await page.getByTestId('offline-kept').count(), 0);
      await page.clock.fastForward(30_000);
      await expectCalls(native, 'send_heartbeat', 3);
      await expectText(page.getByTestId('footer-status'), 'System Offline');
      await eventually(async () => assert.match(await textOf(page.getByTestId('sync-line')), /^Offline · last sync (\d+s|1m) ago · heartbeat #1$/));
      await expectText(
        page.getByTestId('offline-kept'),
        "Can't reach the Vandrel server. Check your connection; your work is kept and will be sent when you're back online.",
      );
      await native.set('send_heartbeat', { value: { delivered: true, transport: 'ws' } });
      await page.clock.fastForward(30_000);
      await expectText(page.getByTestId('footer-status'), 'System Synced');
      await expectText(page.getByTestId('sync-line'), 'Synced · just now · heartbeat #2');
      assert.equal(await page.getByTestId('offline-kept').count(), 0);
    } finally {
      await close();
    }
  });

  for (const [what, cmd, act, shows] of [
    ['pause', 'pause_session', async (page) => button(page, 'Pause').click(), (page) => button(page, 'Resume')],
    [
      'end of shift',
      'stop_session',
      async (page) => {
        await button(page, 'End Shift').click();
        await button(page, 'End shift').click();
        await button(page, 'Skip note & end').click();
      },
      (page) => button(page, 'Start Timer'),
    ],
  ]) {
    test(`a ${what} kept to be sent later takes effect and says it is saved offline`, async () => {
      const { page, native, close } = await running(signedIn({ [cmd]: { value: { status: 'queued_offline' } } }));
      try {
        await act(page);
        await shows(page).waitFor();
        await expectText(page.getByTestId('offline-notice'), 'Saved offline — it will be sent when the connection is back.');
        await expectText(page.getByTestId('footer-status'), 'System Offline');
        assert.equal(await page.getByRole('dialog').count(), 0);
        await expectCalls(native, cmd, 1);
      } finally {
        await close();
      }
    });
  }

  test('realtime figures for the current session only', async () => {
    const { page, native, close } = await running();
    try {
      await native.emit('realtime', { type: 'session.updated', payload: { sessionId: 'other', status: 'active', activeSeconds: 9, idleSeconds: 9 } });
      await native.emit('realtime', null);
      await native.emit('realtime', { type: 'session.updated', payload: { sessionId: 'sess-1', status: 'active', activeSeconds: 0 } });
      await expectText(page.getByTestId('server-figures'), 'Active 0m · Idle 0m');
      await native.emit('realtime', { type: 'session.updated', payload: { sessionId: 'sess-1', status: 'active', activeSeconds: 3600, idleSeconds: 660 } });
      await expectText(page.getByTestId('server-figures'), 'Active 1h 0m · Idle 11m');
      await expectText(page.getByTestId('clock'), '01:11:00');
    } finally {
      await close();
    }
  });

  test('a stale close ends the session with the amber notice, which closes by itself after 30 s', async () => {
    const { page, native, close } = await running();
    try {
      const stale = (sessionId, extra = {}) =>
        native.emit('realtime', { type: 'session.updated', payload: { sessionId, status: 'completed', reason: 'stale', ...extra } });
      await stale('someone-else', { totalSeconds: 60 });
      await native.emit('realtime', { type: 'session.updated', payload: { sessionId: 'sess-1', status: 'completed', reason: 'manual' } });
      await disabled(page, 'Pause', false);
      await stale('sess-1', { totalSeconds: 4500 });
      const notice = page.getByTestId('server-ended');
      await expectText(
        notice,
        'Your session was ended by the serverNo heartbeat reached the server for 10+ minutes (network drop, sleep, or app crash), so we closed the session and recorded 1h 15m up to the last heartbeat. Start a new session to keep tracking.',
      );
      await disabled(page, 'Start Timer', false);
      await expectText(page.getByTestId('footer-status'), 'System Offline');
      await expectText(page.getByTestId('clock'), '00:00:00');
      await expectCalls(native, 'get_daily_stats', 2);
      await browser.shot(page, 'server-ended');
      await page.clock.fastForward(29_000);
      assert.equal(await notice.isVisible(), true);
      await page.clock.fastForward(1_500);
      await notice.waitFor({ state: 'detached' });
      // A close without a total reports 0m, and Dismiss closes it at once.
      await button(page, 'Start Timer').click();
      await disabled(page, 'Pause', false);
      await stale('sess-1');
      await eventually(async () => assert.match(await textOf(notice), /recorded 0m up to/));
      await page.getByRole('button', { name: 'Dismiss' }).click();
      await notice.waitFor({ state: 'detached' });
    } finally {
      await close();
    }
  });

  test('project and task choices; no project empties the tasks; the note field saves on leaving', async () => {
    const { page, native, close } = await browser.open(signedIn());
    try {
      const project = page.getByLabel('Active Project');
      const task = page.getByLabel('Current Task');
      await eventually(async () => assert.equal(await project.inputValue(), 'p2'));
      await eventually(async () => assert.equal(await task.inputValue(), 't2'));
      const noteField = page.getByLabel('Session Note');
      assert.equal(await noteField.isDisabled(), true);
      await project.selectOption('');
      await eventually(async () => assert.equal(await task.locator('option').count(), 1));
      assert.equal(await task.inputValue(), '');
      await project.selectOption('p1');
      await eventually(async () => assert.equal(await task.inputValue(), 't2'));
      await task.selectOption('t1');
      await button(page, 'Start Timer').click();
      await disabled(page, 'Pause', false);
      assert.deepEqual((await native.calls('start_session'))[0].args, { projectId: 'p1', taskId: 't1' });
      await noteField.fill('Refactoring');
      await noteField.blur();
      await expectCalls(native, 'update_session_notes', 1);
      assert.deepEqual((await native.calls('update_session_notes'))[0].args, { notes: 'Refactoring' });
    } finally {
      await close();
    }
  });

  test('a hidden page keeps counting and shows the right time once shown again', async () => {
    const { page, native, close } = await running();
    const setHidden = (hidden) => hide(page, hidden);
    const seconds = (text) => text.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);
    const clockText = (total) => [Math.floor(total / 3600), Math.floor(total / 60) % 60, total % 60].map((n) => String(n).padStart(2, '0')).join(':');
    try {
      await expectText(page.getByTestId('clock'), '00:00:00');
      const dayBefore = seconds(await textOf(page.getByTestId('day-total')));
      await setHidden(true);
      await native.emit('session-elapsed', 125);
      await page.clock.runFor(3000);
      // Nothing of the view follows while hidden.
      assert.equal(await textOf(page.getByTestId('clock')), '00:00:00');
      assert.equal(seconds(await textOf(page.getByTestId('day-total'))), dayBefore);
      await setHidden(false);
      await expectText(page.getByTestId('clock'), '00:02:08');
      await expectText(page.getByTestId('day-total'), clockText(dayBefore + 128));
      await native.emit('session-elapsed', 200);
      await expectText(page.getByTestId('clock'), '00:03:20');
    } finally {
      await close();
    }
  });

  test('the sync line reads the time when the clock steps, not on a timer of its own', async () => {
    const { page, native, close } = await running();
    try {
      await page.clock.fastForward(30_000);
      await expectText(page.getByTestId('sync-line'), 'Synced · just now · heartbeat #1');
      // The time moves on with no timer firing; only the native clock's step can refresh the text.
      await page.clock.setSystemTime((await page.evaluate(() => Date.now())) + 12_000);
      await native.emit('session-elapsed', 200);
      await expectText(page.getByTestId('clock'), '00:03:20');
      assert.equal(await textOf(page.getByTestId('sync-line')), 'Synced · 12s ago · heartbeat #1');
    } finally {
      await close();
    }
  });

  test('while the clock stands still the sync line follows the time on its own timer, which rests while the page is hidden', async () => {
    const { page, close } = await running();
    const line = page.getByTestId('sync-line');
    try {
      await page.clock.fastForward(30_000);
      await expectText(line, 'Synced · just now · heartbeat #1');
      await button(page, 'Pause').click();
      await disabled(page, 'Resume', false);
      await page.clock.runFor(12_000);
      await eventually(async () => assert.match(await textOf(line), /^Synced · 1\ds ago · heartbeat #1$/));
      await hide(page, true);
      const held = await textOf(line);
      await page.clock.runFor(20_000);
      assert.equal(await textOf(line), held);
      await hide(page, false);
      await eventually(async () => assert.match(await textOf(line), /^Synced · [34]\ds ago · heartbeat #1$/));
    } finally {
      await close();
    }
  });

  test('the day bar keeps its width over sub-pixel steps, jumps a pixel and glides over longer steps', async () => {
    const { page, native, close } = await running(signedIn({ get_daily_stats: { value: { todayTotalSeconds: 0 } } }));
    const bar = page.getByTestId('day-bar');
    const width = () => bar.evaluate((el) => el.style.width);
    const transition = () => bar.evaluate((el) => getComputedStyle(el).transitionDuration);
    try {
      await native.emit('session-elapsed', 3600);
      await eventually(async () => assert.equal(await width(), '12.5%'));
      assert.equal(await bar.getAttribute('data-glide'), 'true');
      assert.notEqual(await transition(), '0s');
      // Seconds of the 8-hour goal that move the bar by `pixels` across its track.
      const track = await bar.evaluate((el) => el.parentElement.getBoundingClientRect().width);
      const secondsFor = (pixels) => 3600 + Math.ceil((pixels / track) * 8 * 3600);
      await native.emit('session-elapsed', 3601);
      await expectText(page.getByTestId('clock'), '01:00:01');
      assert.equal(await width(), '12.5%');
      assert.equal(await bar.getAttribute('data-glide'), 'true');
      await native.emit('session-elapsed', secondsFor(1.2));
      await eventually(async () => assert.notEqual(await width(), '12.5%'));
      assert.equal(await bar.getAttribute('data-glide'), 'false');
      assert.equal(await transition(), '0s');
      await native.emit('session-elapsed', secondsFor(12));
      await eventually(async () => assert.equal(await bar.getAttribute('data-glide'), 'true'));
      assert.notEqual(await transition(), '0s');
    } finally {
      await close();
    }
  });

  test('each step of the clock, the day total and the sync line puts in a new text node instead of editing the old one', async () => {
    const { page, native, close } = await running(signedIn({ get_daily_stats: { value: { todayTotalSeconds: 0 } } }));
    const places = ['[data-testid="clock"]', '[data-testid="day-total"]', '[data-testid="sync-line"] > span:last-child'];
    try {
      await page.clock.fastForward(30_000);
      await expectText(page.getByTestId('sync-line'), 'Synced · just now · heartbeat #1');
      const before = await page.evaluate((places) => {
        window.__kept = places.map((at) => document.querySelector(at).firstChild);
        return window.__kept.map((n) => ({ type: n.nodeType, text: n.data }));
      }, places);
      assert.deepEqual(before.map((n) => n.type), [3, 3, 3]);  // text nodes
      await page.clock.setSystemTime((await page.evaluate(() => Date.now())) + 12_000);
      await native.emit('session-elapsed', 3600);
      await expectText(page.getByTestId('day-total'), '01:00:00');
      await expectText(page.getByTestId('sync-line'), 'Synced · 12s ago · heartbeat #1');
      const after = await page.evaluate(
        (places) =>
          window.__kept.map((old, i) => ({
            replaced: document.querySelector(places[i]).firstChild !== old,
            detached: !old.isConnected,
            text: old.data,
          })),
        places,
      );
      assert.deepEqual(after, before.map((n) => ({ replaced: true, detached: true, text: n.text })));
    } finally {
      await close();
    }
  });

  test('the running timer page keeps its layout inside the page scroller, placed exactly as without', async () => {
    const { page, native, close } = await running();
    // The bar's own width may still be gliding after the step; its track stands for it.
    const boxes = () =>
      page.evaluate(() =>
        ['main', '[data-testid="timer-card"]', '[data-testid="clock"]', '[data-testid="sync-line"]', '[data-testid="day-total"]', ':has(> [data-testid="day-bar"])'].map(
          (selector) => {
            const r = document.querySelector(selector).getBoundingClientRect();
            return [selector, r.x, r.y, r.width, r.height];
          },
        ),
      );
    const contained = () => page.evaluate(() => getComputedStyle(document.querySelector('main')).contain);
    try {
      await native.emit('session-elapsed', 125);
      await expectText(page.getByTestId('clock'), '00:02:05');
      assert.match(await contained(), /size/);
      assert.match(await contained(), /layout/);
      const held = await boxes();
      await page.evaluate(() => document.querySelector('main').classList.remove('layout-root'));
      assert.equal(await contained(), 'none');
      assert.deepEqual(await boxes(), held);
      // A fixed box inside the scroller (the screenshot viewer) must cover the window, not the scroller.
      await nav(page, 'Screenshots').click();
      await eventually(async () => assert.equal(await contained(), 'none'));
      await nav(page, 'Timer').click();
      await eventually(async () => assert.match(await contained(), /size/));
    } finally {
      await close();
    }
  });

  test('daily progress bar fills by the goal and stays full above it', async () => {
    for (const [seconds, width] of [
      [3600, '12.5%'],
      [40_000, '100%'],
    ]) {
      const { page, close } = await browser.open(signedIn({ get_daily_stats: { value: { todayTotalSeconds: seconds } } }));
      try {
        await eventually(async () => assert.equal(await page.getByTestId('day-bar').evaluate((el) => el.style.width), width));
      } finally {
        await close();
      }
    }
  });
});
