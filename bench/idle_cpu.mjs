// Signs in through the page, starts a session, lets the Timer page sit, and reports the CPU the
// program and its WebKit processes used: once shown, once with the window unmapped; then each
// target against what it is measured by, met or missed.
//   node bench/idle_cpu.mjs SECONDS      (bench/idle-cpu.sh sets up display, bus and backend, and
//                                         starts MiniBrowser's floor beside it: VANDREL_FLOOR_PID)
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';

import { App } from '../tests/e2e/lib/app.mjs';
import { waitFor } from '../tests/e2e/lib/webdriver.mjs';

const seconds = Number(process.argv[2] ?? 60);
const short = Boolean(process.env.VANDREL_BENCH_SHORT);
const floorPid = Number(process.env.VANDREL_FLOOR_PID);
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

const run = (script, args = []) => app.session.execute(script, args);
const clickText = (text) =>
  run(
    `const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === arguments[0] && !e.disabled);
     if (b) b.click(); return !!b;`,
    [text],
  );
const testIdText = (id) => run(`return document.querySelector('[data-testid="${id}"]')?.textContent ?? null`);

// The program, then every process below it: its name, the scheduler's exact CPU count of each
// live thread in nanoseconds (where /proc's utime and stime are 10 ms samples) with the thread's
// name and how often it ran, its CPU in clock ticks including the children it reaped (such as its
// permission probes), and those reaped ticks.
function tree(pid) {
  const all = [];
  const visit = (p) => {
    let stat;
    try {
      stat = readFileSync(`/proc/${p}/stat`, 'utf8');
    } catch {
      return;
    }
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const threads = new Map();
    const runs = new Map();
    for (const task of readdirTasks(p)) {
      try {
        const [ns, , slices] = readFileSync(`/proc/${p}/task/${task}/schedstat`, 'utf8').split(' ');
        const name = readFileSync(`/proc/${p}/task/${task}/comm`, 'utf8').trim();
        threads.set(task, Number(ns));
        runs.set(task, { name, slices: Number(slices) });
      } catch {}
    }
    const reaped = Number(f[13]) + Number(f[14]);
    all.push({ pid: p, name, threads, runs, ticks: Number(f[11]) + Number(f[12]) + reaped, reaped });
    for (const task of readdirTasks(p)) {
      let kids = '';
      try {
        kids = readFileSync(`/proc/${p}/task/${task}/children`, 'utf8');
      } catch {
        continue;
      }
      for (const c of kids.split(' ').filter(Boolean)) visit(Number(c));
    }
  };
  visit(pid);
  return all;
}
function readdirTasks(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`);
  } catch {
    return [];
  }
}

// A process's CPU over the window in nanoseconds: each thread's own count, threads born meanwhile
// in full, plus what it reaped. A thread that ended within the window is missed, so the tick
// total is printed beside it as a check.
function used(before, after) {
  let ns = ((after.reaped - (before?.reaped ?? 0)) / ticksPerSecond) * 1e9;
  for (const [tid, t] of after.threads) ns += t - (before?.threads.get(tid) ?? 0);
  return ns;
}

// CPU of the whole tree in nanoseconds, as measure() counts it.
function treeNs(pid) {
  let ns = 0;
  for (const p of tree(pid)) ns += used(undefined, p);
  return ns;
}

// The marginal CPU of one command of the page's own, asked `times` times by the page itself
// (no driver in between), `gapMs` apart as the page spaces its calls: what the calls cost beyond
// what the hidden program spends anyway. Each part is followed by as long a time without the
// calls, and the calls are priced against that: the program's rate drifts (a collection, a
// maintenance pass) by more than a few calls cost, and the time right after drifts least.
async function marginal(pid, cmd, times, gapMs) {
  const ask = (n) => app.session.executeAsync(
    `const [cmd, times, gap, done] = arguments;
     (async () => {
       for (let i = 0; i < times; ++i) {
         await window.webkit.messageHandlers.vandrel.postMessage({ cmd, args: {} }).catch(() => {});
         await new Promise((r) => setTimeout(r, gap));
       }
     })().then(done, done);`,
    [cmd, n, gapMs],
  );
  // In parts that each end well within the driver's limit for one script (30 s).
  const part = Math.max(1, Math.floor(20_000 / gapMs));
  await ask(Math.min(part, Math.ceil(times / 4)));  // the loop's own first runs compile it
  let asking = 0;
  let quiet = 0;
  for (let done = 0; done < times; done += part) {
    const start = performance.now();
    const before = treeNs(pid);
    await ask(Math.min(part, times - done));
    const between = treeNs(pid);
    asking += between - before;
    await delay(performance.now() - start);
    quiet += treeNs(pid) - between;
  }
  return Math.max(0, asking - quiet) / times;
}

// Where each process spent it: its busiest threads, with how often each was woken to run.
function whereItWent(before, after) {
  for (const p of after) {
    const busiest = [...p.threads]
      .map(([tid, ns]) => ({ tid, ms: (ns - (before.get(p.pid)?.threads.get(tid) ?? 0)) / 1e6,
        runs: p.runs.get(tid).slices - (before.get(p.pid)?.runs.get(tid)?.slices ?? 0), name: p.runs.get(tid).name }))
      .filter((t) => t.ms > 0)
      .sort((a, b) => b.ms - a.ms)
      .slice(0, 4);
    const threads = busiest.map((t) => `${t.tid === String(p.pid) ? 'main' : t.name} ${t.ms.toFixed(1)} ms in ${t.runs} runs`);
    console.log(`        ${p.name}: ${threads.join(', ') || 'no thread ran'}`);
  }
}

// What each process of a tree spent between two readings of it, and the whole.
function spentBetween(before, after, share) {
  let total = 0;
  let ticks = 0;
  const parts = [];
  const byPid = new Map();
  for (const p of after) {
    const ns = used(before.get(p.pid), p);
    total += ns;
    ticks += p.ticks - (before.get(p.pid)?.ticks ?? 0);
    byPid.set(p.pid, ns);
    parts.push(`${p.name} ${share(ns)} %`);  // the kernel cuts names at 15 characters
  }
  return { total, ticks, parts, byPid };
}

// `beside`, a process measured over the same window (the engine's floor), gets its share too.
async function measure(pid, label, beside) {
  const besideBefore = new Map(beside ? tree(beside).map((p) => [p.pid, p]) : []);
  const before = new Map(tree(pid).map((p) => [p.pid, p]));
  await delay(seconds * 1000);
  const after = tree(pid);
  const share = (ns) => ((ns / 1e9 / seconds) * 100).toFixed(3);
  const floor = spentBetween(besideBefore, beside ? tree(beside) : [], share);
  const { total, ticks, parts } = spentBetween(before, after, share);
  const program = after.find((p) => p.pid === pid);
  const probes = program ? ((program.reaped - before.get(pid).reaped) / ticksPerSecond) * 1e9 : 0;
  const own = program ? used(before.get(pid), program) - probes : 0;
  const percent = (total / 1e9 / seconds) * 100;
  console.log(`${label.padEnd(7)} ${percent.toFixed(3)} % of one core over ${seconds} s (${parts.join(', ')}); ` +
    `from clock ticks ${share((ticks / ticksPerSecond) * 1e9)} %`);
  console.log(`        of which the program's permission probes (children it reaped) ${share(probes)} %, ` +
    `everything else ${share(total - probes)} %`);
  whereItWent(before, after);
  return { percent, program: (own / 1e9 / seconds) * 100, beside: (floor.total / 1e9 / seconds) * 100,
    besideParts: floor.parts, besideOwn: ((floor.byPid.get(beside) ?? 0) / 1e9 / seconds) * 100 };
}

// One target: the figure, what it must stay under and why, and the verdict.
function target(name, value, limit, basis) {
  console.log(`target ${name.padEnd(8)} ${value.toFixed(3)} % <= ${limit.toFixed(3)} % (${basis}): ${value <= limit ? 'met' : 'missed'}`);
}

const app = await App.launch({ env: { BROWSER: '/bin/true' } });
try {
  await waitFor(() => clickText('Sign in with Vandrel.app'), { timeout: 30_000, what: 'the sign-in button' });
  await waitFor(() => run(`return !!document.querySelector('[data-testid="main-layout"]')`), {
    timeout: 30_000,
    what: 'the main layout after pairing',
  });
  await run(`document.querySelector('[data-testid="workspace-picker"] button').click()`);
  await waitFor(
    () =>
      run(`const o = [...document.querySelectorAll('[role="option"]')][0]; if (o) o.click(); return !!o;`),
    { timeout: 20_000, what: 'the workspace list' },
  );
  await waitFor(() => clickText('Start Timer'), { timeout: 20_000, what: 'an enabled Start Timer' });
  await waitFor(
    () => run(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Pause' && !b.disabled)`),
    { timeout: 20_000, what: 'the running session' },
  );
  const program = app.driver.child.pid;
  const pid = tree(program).find((p) => p.pid !== program && p.name === 'vandrel')?.pid;
  if (!pid) throw new Error('the program is not below the driver');
  // For attaching a profiler while the bench runs (perf record -p, strace -c -p).
  console.log(`processes: ${tree(pid).map((p) => `${p.name} ${p.pid}`).join(', ')}`);
  await delay(short ? 2000 : 5000);  // past the splash and the first loads
  const floorShown = Number.isFinite(floorPid) && floorPid > 0;
  const shown = await measure(pid, 'shown', floorShown ? floorPid : undefined);
  if (floorShown)
    console.log(`engine floor beside it: ${shown.beside.toFixed(3)} % of one core over the same ${seconds} s ` +
      `(${shown.besideParts.join(', ')}; MiniBrowser, one clock text changing each second, on a display of its own)`);
  const window = execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' })
    .trim()
    .split('\n')[0];
  execFileSync('xdotool', ['windowunmap', '--sync', window]);
  await delay(2000);
  const state = await run('return document.visibilityState');
  const hidden = await measure(pid, 'hidden');
  // What the page must keep doing while hidden, each priced alone: the prompt pass every 2 s
  // asks the system's idle time, and the input counters too where the system gives none; the
  // permission check starts a probe every 10 s.
  const idleKnown = await run(
    `return window.webkit.messageHandlers.vandrel.postMessage({ cmd: 'get_os_idle_seconds', args: {} })
       .then((v) => typeof (typeof v === 'string' ? JSON.parse(v) : v) === 'number', () => false)`,
  );
  const commandsPerSecond = (idleKnown ? 1 : 2) / 2;
  // Priced as the prompt pass asks it: one command alone, two seconds after the one before. In a
  // quick run each costs another amount, so that figure is only printed beside it.
  const command = await marginal(pid, 'get_os_idle_seconds', short ? 3 : 30, 2000);
  const inRun = await marginal(pid, 'get_os_idle_seconds', short ? 20 : 200, 50);
  const probe = await marginal(pid, 'check_screen_recording_permission', short ? 3 : 20, 200);
  const promptPass = (command / 1e9) * 100 * commandsPerSecond;
  const check = (probe / 1e9 / 10) * 100;
  console.log(`required while hidden: a command round trip ${(command / 1e6).toFixed(3)} ms of CPU alone ` +
    `(${(inRun / 1e6).toFixed(3)} ms each in a quick run), ` +
    `${commandsPerSecond} a second (the system ${idleKnown ? 'gives' : 'gives no'} idle time), ` +
    `so the prompt pass alone ${promptPass.toFixed(3)} % of one core; ` +
    `a permission check ${(probe / 1e6).toFixed(3)} ms, every 10 s ${check.toFixed(3)} %`);
  execFileSync('xdotool', ['windowmap', '--sync', window]);
  await delay(1500);
  console.log(`page visibility while unmapped: ${state}; clock after showing again: ${await testIdText('clock')}`);
  console.log(`program's own process (without its probes): shown ${shown.program.toFixed(3)} %, hidden ${hidden.program.toFixed(3)} %`);
  if (floorShown && shown.beside > 0)
    target('shown', shown.percent, 1.5 * shown.beside, `1.5 x the engine floor ${shown.beside.toFixed(3)} % beside it`);
  else console.log('target shown   not judged: no engine floor ran beside it (VANDREL_FLOOR_PID)');
  target('unmapped', hidden.percent, promptPass + check + 0.1, 'prompt pass + permission check + 0.1 %');
  target('program', Math.max(shown.program, hidden.program), 0.3, "the program's own process, shown or unmapped");
  // The program's own process is also WebKit's UI side: what that side costs the floor's browser.
  if (floorShown) console.log(`beside it, the floor's own process (WebKit's UI side, as the program's is) ${shown.besideOwn.toFixed(3)} %`);
} finally {
  await app.close();
}
