#!/usr/bin/env bash
# CPU of the running program and its WebKit processes while a session runs on the Timer page,
# first with the window shown, then with it unmapped, read from /proc over a fixed window each,
# against MiniBrowser's floor for a one-clock page measured over the same window beside it, and
# each target printed as met or missed.
#   bench/idle-cpu.sh [SECONDS]          (default 60; 5 with VANDREL_BENCH_SHORT=1)
# It drives the automation build (build-e2e/vandrel) against the dev backend on 127.0.0.1:18787,
# in a network namespace of its own that it makes itself.
# The renderer variable is left as the user would have it, so the program picks it itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/private-network.sh"
short=${VANDREL_BENCH_SHORT:-}
seconds=${1:-$([ -n "$short" ] && echo 5 || echo 60)}
app=${VANDREL_E2E_BINARY:-$root/build-e2e/vandrel}
backend=${VANDREL_DEV_BACKEND:-$root/build/vandrel-dev-backend}
[ -x "$app" ] && [ -x "$backend" ] || { echo "build first (scripts/build): $app and $backend"; exit 1; }
in_private_network "$0" "$@"

if [ -z "${VANDREL_IN_BENCH_ENV:-}" ]; then
  VANDREL_IN_BENCH_ENV=1 exec dbus-run-session -- bash "$0" "$@"
fi

# The keyring before anything else on the bus: MiniBrowser's portal would have D-Bus start one
# that stays locked, and the program could then keep no sign-in.
work=$(mktemp -d)
source "$root/scripts/keyring.sh"
start_keyring "$work"

# The floor beside the program: MiniBrowser showing the one-clock page on a display of its own,
# measured over the very window the program is measured in, so that a busier or quieter machine
# moves both figures alike. It renders as bench/engine-floor.sh has it render.
source "$root/bench/floor-pages.sh"
floor_require
floor_page "$work" clock
source "$root/scripts/xvfb.sh"
start_xvfb 1920x1080
floor_xvfb=$XVFB_PID
WEBKIT_DISABLE_DMABUF_RENDERER=${WEBKIT_DISABLE_DMABUF_RENDERER:-1} "$floor_minibrowser" "file://$work/clock.html" \
  >/dev/null 2>&1 &
floor_pid=$!

start_xvfb 1920x1080
"$backend" --port 18787 >/dev/null 2>&1 &
backend_pid=$!
cleanup() {
  kill "$backend_pid" "$floor_pid" 2>/dev/null || true
  wait "$backend_pid" "$floor_pid" 2>/dev/null || true
  stop_xvfb
  kill "$floor_xvfb" 2>/dev/null || true
  wait "$floor_xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
wait_for_port 18787
unset WEBKIT_DISABLE_DMABUF_RENDERER
VANDREL_E2E_BINARY=$app VANDREL_FLOOR_PID=$floor_pid node "$root/bench/idle_cpu.mjs" "$seconds"
