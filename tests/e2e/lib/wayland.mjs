// Headless Wayland desktops for the flows: tests/support/wayland/desk.cpp starts one with
// solid-colour windows and keeps it up until its standard input closes.
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('../../..', import.meta.url)));
export const deskBinary = process.env.VANDREL_WAYLAND_DESK ?? join(root, 'build', 'tests', 'vandrel-wayland-desk');
export const skipWithoutDesk = !existsSync(deskBinary) && `needs ${deskBinary}`;

const windowArg = (w) => [w.kind, w.rgb, ...w.rect, ...(w.monitor === undefined ? [] : [w.monitor])].join(',');

// monitors: ['1280x720', ...] (GNOME, KWin); windows: [{ kind: 'wayland' | 'x11', rgb: 'ff0000',
// rect: [x, y, w, h], monitor }]; env: variables the desktop starts with (XDG_DATA_DIRS, say).
// The desk answers show(window) with the window shown, focus(index) once the window asked for
// the focus, and close(index) once it is closed.
export async function startDesk({ compositor, portal = false, seed = false, keyring = false, monitors = [], windows = [], env = {} }) {
  const args = ['--compositor', compositor];
  for (const m of monitors) args.push('--monitor', m);
  if (keyring) args.push('--keyring');
  if (portal) args.push('--portal');
  if (seed) args.push('--seed-screenshot');
  for (const w of windows) args.push('--window', windowArg(w));
  const child = spawn(deskBinary, args, { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  const lines = createInterface({ input: child.stdout });
  const answers = lines[Symbol.asyncIterator]();
  const next = async (what) => {
    const { value, done } = await Promise.race([
      answers.next(),
      once(child, 'exit').then(([code]) => { throw new Error(`the ${compositor} desktop ended with ${code} ${what}`); }),
    ]);
    if (done) throw new Error(`the ${compositor} desktop said nothing ${what}`);
    return JSON.parse(value);
  };
  const info = await next('before it was ready');
  const ask = async (line) => {
    child.stdin.write(`${line}\n`);
    const answer = await next(`after "${line}"`);
    if (answer.error) throw new Error(`the ${compositor} desktop could not "${line}": ${answer.error}`);
    return answer;
  };
  const stop = async () => {
    if (child.exitCode !== null) return;
    child.stdin.end();
    await once(child, 'exit');
  };
  if (info.error) {
    await stop();
    throw new Error(`the ${compositor} desktop did not start: ${info.error}`);
  }
  return { ...info, stop, show: (w) => ask(`show ${windowArg(w)}`), focus: (index) => ask(`focus ${index}`), close: (index) => ask(`close ${index}`) };
}

// The colour of one pixel of a PNG file, as "rrggbb".
export function pixel(png, x, y) {
  const out = execFileSync('convert', [png, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
  const m = /#([0-9A-Fa-f]{6})/.exec(out);
  if (!m) throw new Error(`no pixel at ${x},${y} of ${png}: ${out}`);
  return m[1].toLowerCase();
}

export function size(png) {
  const [w, h] = execFileSync('identify', ['-format', '%w %h', png], { encoding: 'utf8' }).trim().split(' ').map(Number);
  return { width: w, height: h };
}

// GNOME Shell may open its overview again while it finishes starting, which shows windows as
// thumbnails: leave it, and give the closing animation time to end.
export async function leaveGnomeOverview(desk) {
  const env = { ...process.env, ...desk.env };
  const shell = ['call', '--session', '--timeout', '2', '-d', 'org.gnome.Shell', '-o', '/org/gnome/Shell', '-m'];
  for (let i = 0; i < 50; i++) {
    try {
      execFileSync('gdbus', [...shell, 'org.freedesktop.DBus.Properties.Set', 'org.gnome.Shell', 'OverviewActive', '<false>'], { env });
      const active = execFileSync('gdbus', [...shell, 'org.freedesktop.DBus.Properties.Get', 'org.gnome.Shell', 'OverviewActive'], { env, encoding: 'utf8' });
      if (active.includes('false')) {
        await new Promise((r) => setTimeout(r, 1000));
        return;
      }
    } catch {
      // the shell is still busy starting
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error('GNOME Shell kept its overview');
}
