// A pause pressed while the backend cannot be reached, through the real program: the workspace's
// capture schedule holds from the session's first second (the page never asked for settings),
// the queued pause stops automatic captures at once, a queued resume starts them again, and both
// reach the backend in order once it answers. A proxy of the test's own stands in front of the
// dev backend; every capture shows there as its upload-address request (by its file name),
// answered or not.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { backendUrl } from './lib/app.mjs';
import { launchThroughProxy, signIn, startRecordingProxy } from './lib/proxied.mjs';
import { waitFor } from './lib/webdriver.mjs';

const skip = (!backendUrl && 'needs the dev backend') || (!process.env.DISPLAY && 'needs an X display');
const org = '/api/organizations/org-1';

test('a pause queued offline stops captures at once; the queued pause and resume arrive in order', { skip, timeout: 480_000 }, async (t) => {
  // The workspace asks for a capture about every few seconds (targets of 5 s to 130 s).
  const proxy = await startRecordingProxy({
    answer: (r) =>
      r.method === 'GET' && new URL(r.url).pathname === `${org}/settings`
        ? { status: 200, json: { data: { screenshotIntervalSeconds: 10, screenshotsEnabled: true } } }
        : null,
  });
  t.after(() => proxy.stop());
  const app = await launchThroughProxy(process.env.DISPLAY, proxy.url);
  t.after(() => app.close());
  await signIn(app);

  const started = await app.call('start_session', { projectId: 'proj-1', taskId: 'task-1' });
  assert.equal(started.error, undefined, JSON.stringify(started));
  const id = started.value.id;
  const path = (r) => new URL(r.url).pathname;
  // Each capture by its file: a capture that met the outage is queued and tried again, under the
  // same name, by the upkeep.
  const captures = () =>
    new Set(
      proxy.requests
        .filter((r) => r.method === 'POST' && path(r) === `${org}/screenshots/upload-url`)
        .map((r) => JSON.parse(r.body).filename),
    ).size;
  const tried = (suffix) => proxy.requests.filter((r) => r.method === 'POST' && path(r) === `${org}/sessions/${id}${suffix}`);
  // On the built-in 720 s schedule the first capture would come after ten minutes at the earliest.
  await waitFor(() => captures() >= 1, { timeout: 180_000, interval: 500, what: "a capture on the workspace's schedule" });

  proxy.down = true;
  const paused = await app.call('pause_session');
  assert.deepEqual(paused.value, { status: 'queued_offline' }, JSON.stringify(paused));
  const atPause = captures();
  // The sync loop goes on (its upkeep tries the queued pause every 30 s); no capture comes.
  await waitFor(() => tried('/pause').length >= 4, { timeout: 200_000, interval: 500, what: 'four tries of the queued pause' });
  assert.equal(captures(), atPause, 'no capture after the pause');

  const resumed = await app.call('resume_session');
  assert.deepEqual(resumed.value, { status: 'queued_offline' }, JSON.stringify(resumed));
  await waitFor(() => captures() > atPause, { timeout: 180_000, interval: 500, what: 'captures again after the resume' });

  proxy.down = false;
  const delivered = (suffix) => tried(suffix).filter((r) => !r.down);
  await waitFor(() => delivered('/pause').length >= 1 && delivered('/resume').length >= 1, {
    timeout: 60_000,
    interval: 500,
    what: 'the queued pause and resume delivered',
  });
  const order = proxy.requests.filter((r) => !r.down && /\/(pause|resume)$/.test(path(r))).map((r) => path(r).split('/').pop());
  assert.deepEqual(order.slice(0, 2), ['pause', 'resume']);
});
