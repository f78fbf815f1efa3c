// Drives the real program through a working day's captures: signed in against the dev
// backend, a session running, then automatic-style captures and uploads (take_screenshot runs
// the same capture and upload as the sync loop), each followed by a heartbeat and a query.
// Prints the PSS of the program and of its WebKit processes after 5, 50 and 200 captures.
//   node bench/capture-memory.mjs [CAPTURES]   (bench/capture-memory.sh sets the scene)
import { readFileSync } from 'node:fs';

import { App, processesWithHome } from '../tests/e2e/lib/app.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';

const total = Number(process.argv[2] ?? 200);
const marks = [...new Set([5, 50, 200, total])].filter((n) => n <= total).sort((a, b) => a - b);
const goalMiB = 10;

const xpathText = (tag, text) => `//${tag}[normalize-space()=${JSON.stringify(text)}]`;
const text = (app, id) => app.session.execute(`return document.querySelector('[data-testid="${id}"]')?.textContent ?? null`);

async function find(app, xpath) {
  const found = await app.session.cmd('POST', '/elements', { using: 'xpath', value: xpath });
  return found.length ? Object.values(found[0])[0] : null;
}

async function clickWhenEnabled(app, label) {
  const xpath = xpathText('button', label);
  await waitFor(
    () => app.session.execute(`const b = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue; return !!b && !b.disabled`, [xpath]),
    { timeout: 30_000, what: `button "${label}"` },
  );
  await app.session.click(await find(app, xpath));
}

async function signInAndStart(app) {
  await clickWhenEnabled(app, 'Sign in with Vandrel.app');
  await waitFor(async () => {
    const error = await text(app, 'sign-in-error');
    if (error) throw new Error(`sign-in failed: ${error}`);
    return find(app, '//*[@data-testid="main-layout"]');
  }, { timeout: 30_000, what: 'the main layout after pairing' });
  await app.session.click(await find(app, '//*[@data-testid="workspace-picker"]//button[1]'));
  const option = await waitFor(() => find(app, '//*[@role="option"][.//*[normalize-space()="Northwind Studio"]]'), { timeout: 30_000, what: 'the workspace list' });
  await app.session.click(option);
  await waitFor(async () => (await text(app, 'workspace-title')) === 'Northwind Studio', { timeout: 30_000, what: 'the workspace' });
  await clickWhenEnabled(app, 'Start Timer');
  await waitFor(() => find(app, xpathText('button', 'Pause')), { timeout: 30_000, what: 'the running session' });
}

// PSS, and the part of it in anonymous memory: the shares of library pages in PSS move when
// other programs that map the same libraries start or end, the anonymous part does not.
function pss(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? NaN) / 1024;
  return { mib: field('Pss'), anon: field('Pss_Anon') };
}

// The program and each WebKit process, by name, with their PSS in MiB.
function footprint(home) {
  const rows = [];
  for (const { pid, args } of processesWithHome(home, { withArgs: true })) {
    const exe = (args[0] ?? '').split('/').pop();
    const name = exe === 'vandrel' ? 'vandrel' : exe.startsWith('WebKit') && exe !== 'WebKitWebDriver' ? exe : null;
    if (!name) continue;
    try {
      rows.push({ name, pid, ...pss(pid) });
    } catch {
      // ended meanwhile
    }
  }
  return rows;
}

const queries = ['get_projects', 'get_daily_stats', 'get_recent_screenshots', 'get_session_elapsed'];

const app = await App.launch({ env: { BROWSER: '/bin/true', NO_AT_BRIDGE: '1' } });
const seen = {};
let failures = 0;
try {
  await signInAndStart(app);
  for (let i = 1; i <= total; ++i) {
    const shot = await app.call('take_screenshot');
    if (shot.error || shot.value?.status === 'queued_offline') {
      failures += 1;
      if (failures <= 3) console.error(`capture ${i}: ${shot.error ?? JSON.stringify(shot.value)}`);
    }
    await app.call('send_heartbeat', { status: 'active' });
    await app.call(queries[i % queries.length]);
    if (marks.includes(i)) {
      const rows = footprint(app.home.home);
      for (const r of rows) (seen[r.name] ??= {})[i] = r;
      console.log(`after ${String(i).padStart(3)} captures, PSS (anonymous part): ` +
        rows.map((r) => `${r.name} ${r.mib.toFixed(1)} (${r.anon.toFixed(1)}) MiB`).join(', '));
    }
  }
} finally {
  // Let the program end on its own (a profiler wrapped around it writes its data at exit).
  try {
    await app.session.close();
    const others = () => processesWithHome(app.home.home, { withArgs: true }).filter((p) => !(p.args[0] ?? '').endsWith('WebKitWebDriver'));
    await waitFor(() => others().length === 0, { timeout: 60_000, what: 'the program to end' });
  } catch {
    // app.close() ends what is left
  }
  await app.close();
}

const first = marks[0], last = marks.at(-1);
console.log(`\nPSS growth between ${first} and ${last} captures (goal: at most ${goalMiB} MiB each):`);
const signed = (v) => `${v >= 0 ? '+' : ''}${v.toFixed(1)}`;
let webkit = 0, webkitAnon = 0;
for (const [name, at] of Object.entries(seen)) {
  const growth = (at[last]?.mib ?? NaN) - (at[first]?.mib ?? NaN);
  const anon = (at[last]?.anon ?? NaN) - (at[first]?.anon ?? NaN);
  if (name !== 'vandrel') webkit += growth, webkitAnon += anon;
  console.log(`  ${name.padEnd(22)} ${at[first]?.mib.toFixed(1)} -> ${at[last]?.mib.toFixed(1)} MiB: ${signed(growth)} MiB (anonymous ${signed(anon)} MiB)`);
}
console.log(`  ${'WebKit processes'.padEnd(22)} together: ${signed(webkit)} MiB (anonymous ${signed(webkitAnon)} MiB)`);
if (failures) console.log(`  ${failures} of ${total} captures did not upload`);
