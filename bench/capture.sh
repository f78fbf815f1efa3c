#!/usr/bin/env bash
# Capture benchmark on a private 3200x1080 Xvfb split into two RandR monitors with
# text-heavy windows: our whole capture pipeline against scrot writing the same screen, run
# in turn, with the medians, their ratios and the stage breakdown; then the per-stage
# micro-benchmarks (pass --stages). Then the Wayland path: the same windows through Xwayland
# on headless sway (two 1600x1080 outputs), our screencopy capture against grim, in turn, and
# the screenshot portal's path (xdg-desktop-portal-wlr) against grim on the same screen.
# VANDREL_BUILD_DIR picks the build folder (default
# build-bench/). Rounds: VANDREL_BENCH_ROUNDS (default 15, 2 with VANDREL_BENCH_SHORT=1, which
# also leaves the machine's set-up to the caller).
#   scripts/bench capture [--stages] [capture_bench options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/${VANDREL_BUILD_DIR:-build-bench}"
cd "$root"
stages=""
if [ "${1:-}" = "--stages" ]; then stages=1; shift; fi
short=${VANDREL_BENCH_SHORT:-}
rounds=${VANDREL_BENCH_ROUNDS:-$([ -n "$short" ] && echo 2 || echo 15)}
if [ -z "$short" ] && [ -x "$root/scripts/setup" ]; then "$root/scripts/setup" >/dev/null; fi
# A folder configured already (build/, as CI passes it) keeps its own settings: turning its tests
# off here would leave the next build of it without them.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF >/dev/null
fi
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1  # the other builds' objects serve this one too
cmake --build "$build" --target capture_compare capture_bench >/dev/null

source "$root/bench/bench-screen.sh"
trap stop_bench_screen EXIT
start_bench_screen "$root"

"$build/bench/capture_compare" "$rounds"
if [ -n "$stages" ]; then
  "$build/bench/capture_bench" "$@"
fi
stop_bench_screen
trap - EXIT

if command -v sway >/dev/null && command -v grim >/dev/null; then
  trap stop_bench_wayland_screen EXIT
  start_bench_wayland_screen "$root"
  echo
  "$build/bench/capture_compare" "$rounds" wayland
  echo
  "$build/bench/capture_compare" "$rounds" portal
else
  echo "sway or grim missing: no Wayland capture bench" >&2
fi
