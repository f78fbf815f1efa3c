// The capture a user triggers through the running program: test_screenshot over the page's
// command channel (it runs on the program's main thread, next to GTK and WebKit), timed
// inside the page, in turn with scrot -z on the same screen, once the program has settled
// after its start. Prints the medians, their ratio, and the program's CPU time (all its
// threads) against scrot's.
//   node bench/capture-program.mjs [CALLS]   (bench/capture-program.sh sets the scene)
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { App, processesWithHome } from '../tests/e2e/lib/app.mjs';

const calls = Number(process.argv[2] ?? 7);
const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// CPU milliseconds of every thread of a process, from the scheduler's nanosecond counts.
function cpuMs(pid) {
  let ns = 0;
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      ns += Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // the thread ended
    }
  }
  return ns / 1e6;
}

// scrot's wall and CPU time, measured by the shell around it.
function scrot(file) {
  const r = spawnSync('bash', ['-c', `TIMEFORMAT='%3R %3U %3S'; { time scrot -o -z "$0" >/dev/null 2>&1; } 2>&1`, file], { encoding: 'utf8' });
  const [real, user, sys] = r.stdout.trim().split(/\s+/).map(Number);
  if (r.status !== 0 || Number.isNaN(real)) throw new Error(`scrot failed: ${r.stdout}${r.stderr}`);
  return { wall: real * 1000, cpu: (user + sys) * 1000 };
}

// Waits until the program and its WebKit processes have gone quiet (under a tenth of a core
// over half a second), up to 20 s. Right after the start the web process is still loading and
// painting the page, and the encoder's threads would share the cores with it: a user's
// capture comes from a settled program. Returns the milliseconds waited.
async function settle(pids) {
  const total = () => pids.reduce((sum, pid) => {
    try {
      return sum + cpuMs(pid);
    } catch {
      return sum;  // the process ended
    }
  }, 0);
  const t0 = performance.now();
  for (;;) {
    const before = total();
    await new Promise((r) => setTimeout(r, 500));
    if (total() - before < 50 || performance.now() - t0 > 20_000) return performance.now() - t0;
  }
}

const timedCall = `const done = arguments[0];
  const t0 = performance.now();
  window.webkit.messageHandlers.vandrel.postMessage({ cmd: 'test_screenshot', args: {} }).then(
    (text) => done({ ms: performance.now() - t0, answer: JSON.parse(text) }),
    (e) => done({ error: e.message }));`;

const scratch = mkdtempSync(join(tmpdir(), 'vandrel-bench-'));
const app = await App.launch({ env: { NO_AT_BRIDGE: '1' } });
const ours = { wall: [], cpu: [] };
const theirs = { wall: [], cpu: [] };
try {
  const pid = processesWithHome(app.home.home, { withArgs: true }).find((p) => (p.args[0] ?? '').endsWith('/vandrel'))?.pid;
  if (!pid) throw new Error('the program was not found');
  // One untimed call each: the first capture starts the program's worker threads.
  await app.session.executeAsync(timedCall);
  scrot(join(scratch, 'warm.png'));
  const waited = await settle(processesWithHome(app.home.home));
  console.log(`the program went quiet ${(waited / 1000).toFixed(1)} s after the first call`);
  for (let i = 0; i < calls; ++i) {
    const s = scrot(join(scratch, 'scrot.png'));
    theirs.wall.push(s.wall);
    theirs.cpu.push(s.cpu);
    const before = cpuMs(pid);
    const r = await app.session.executeAsync(timedCall);
    const after = cpuMs(pid);
    if (r.error || !r.answer?.success) throw new Error(`test_screenshot: ${r.error ?? JSON.stringify(r.answer)}`);
    ours.wall.push(r.ms);
    ours.cpu.push(after - before);
  }
} finally {
  await app.close();
  rmSync(scratch, { recursive: true, force: true });
}

const w = median(ours.wall), sw = median(theirs.wall), c = median(ours.cpu), sc = median(theirs.cpu);
console.log(`test_screenshot through the running program against scrot -z: ${calls} calls in turn, medians`);
console.log(`  wall     ${w.toFixed(1).padStart(7)} ms  scrot ${sw.toFixed(1).padStart(7)} ms  ratio ${(w / sw).toFixed(3)} (goal <= 0.20)`);
console.log(`  each call: ${ours.wall.map((v) => v.toFixed(0)).join(' ')} ms; scrot: ${theirs.wall.map((v) => v.toFixed(0)).join(' ')} ms`);
console.log(`  CPU      ${c.toFixed(1).padStart(7)} ms  scrot ${sc.toFixed(1).padStart(7)} ms  ratio ${(c / sc).toFixed(3)} (the program's threads)`);
