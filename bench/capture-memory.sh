#!/usr/bin/env bash
# Memory over many captures: the automation build under WebKitWebDriver on the capture bench's
# two-monitor screen, against the dev backend, with a session running. Prints the PSS of the
# program and of its WebKit processes after 5, 50 and 200 captures and uploads.
#   bench/capture-memory.sh [CAPTURES]     (default 200, 10 with VANDREL_BENCH_SHORT=1)
# It runs in a network namespace of its own that it makes itself (the dev backend takes the
# fixed port 18787).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source "$root/bench/private-network.sh"
in_private_network "$0" "$@"
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$0" "$@"; fi
keyring_home=$(mktemp -d)
source "$root/scripts/keyring.sh"
start_keyring "$keyring_home"
for f in build-e2e/vandrel build/vandrel-dev-backend; do
  [ -x "$f" ] || { echo "capture-memory: $f is missing (bash scripts/build makes it)"; exit 1; }
done
source "$root/bench/bench-screen.sh"
storage=$(mktemp -d)
backend_pid=""
cleanup() {
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  stop_bench_screen
  rm -rf "$storage" "$keyring_home"
}
trap cleanup EXIT
start_bench_screen "$root"
build/vandrel-dev-backend --port 18787 --storage "$storage" --quiet &
backend_pid=$!
wait_for_port 18787
export WEBKIT_DISABLE_DMABUF_RENDERER=1 VANDREL_E2E_BACKEND_URL=http://127.0.0.1:18787
captures=${1:-$([ -n "${VANDREL_BENCH_SHORT:-}" ] && echo 10 || echo 200)}
node bench/capture-memory.mjs "$captures"
