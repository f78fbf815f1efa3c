// Asks a window to close the way a window manager's close button does (see wm_delete.py).
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const script = fileURLToPath(new URL('./wm_delete.py', import.meta.url));

export function requestClose(xid) {
  return new Promise((resolve, reject) => {
    execFile('/usr/bin/python3', [script, String(xid)], { timeout: 10_000 }, (error, _out, stderr) =>
      error ? reject(new Error(`WM_DELETE_WINDOW to ${xid} failed: ${stderr || error.message}`)) : resolve(),
    );
  });
}
