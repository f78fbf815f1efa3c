#!/usr/bin/env bash
# test_screenshot through the running program (the automation build under WebKitWebDriver)
# against scrot, in turn, on the capture bench's two-monitor screen.
#   bench/capture-program.sh [CALLS]      (default 7, 2 with VANDREL_BENCH_SHORT=1)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$0" "$@"; fi
[ -x build-e2e/vandrel ] || { echo "capture-program: build-e2e/vandrel is missing (bash scripts/build makes it)"; exit 1; }
source "$root/bench/bench-screen.sh"
trap stop_bench_screen EXIT
start_bench_screen "$root"
export WEBKIT_DISABLE_DMABUF_RENDERER=1
calls=${1:-$([ -n "${VANDREL_BENCH_SHORT:-}" ] && echo 2 || echo 7)}
node bench/capture-program.mjs "$calls"
