#!/usr/bin/env bash
# CPU of the running program and its WebKit processes while a session runs on the Timer page,
# first with the window shown, then with it unmapped, read from /proc over a fixed window each.
#   bench/idle-cpu.sh [SECONDS]          (default 60; run it inside `unshare -n`, see below)
# It drives the automation build (build-e2e/vandrel) against the dev backend on 127.0.0.1:18787:
#   unshare -n bash -c 'ip link set lo up; exec bench/idle-cpu.sh'
# The renderer variable is left as the user would have it, so the program picks it itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
app=${VANDREL_E2E_BINARY:-$root/build-e2e/vandrel}
backend=${VANDREL_DEV_BACKEND:-$root/build/vandrel-dev-backend}
[ -x "$app" ] && [ -x "$backend" ] || { echo "build first (scripts/build): $app and $backend"; exit 1; }

if [ -z "${VANDREL_IN_BENCH_ENV:-}" ]; then
  VANDREL_IN_BENCH_ENV=1 exec dbus-run-session -- bash "$0" "$@"
fi
work=$(mktemp -d)
source "$root/scripts/keyring.sh"
start_keyring "$work"
source "$root/scripts/xvfb.sh"
start_xvfb 1920x1080
"$backend" --port 18787 >/dev/null 2>&1 &
backend_pid=$!
cleanup() {
  kill "$backend_pid" 2>/dev/null || true
  wait "$backend_pid" 2>/dev/null || true
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/18787) 2>/dev/null && break; sleep 0.1; done
unset WEBKIT_DISABLE_DMABUF_RENDERER
VANDREL_E2E_BINARY=$app node "$root/bench/idle_cpu.mjs" "$seconds"
