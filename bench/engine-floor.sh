#!/usr/bin/env bash
# What WebKitGTK itself spends at idle, as the floor under bench/idle-cpu.sh's figures: the CPU of
# WebKitGTK's MiniBrowser and its web and network processes (every thread's scheduler count, in
# nanoseconds) over a fixed window, showing a minimal page (static, clock or timers:
# bench/floor-pages.sh says what each shows), each with the window shown and then unmapped. The
# renderer variable is set as the program sets it on a machine without a GPU render node, so both
# sides use the same renderer.
#   bench/engine-floor.sh [SECONDS [PAGE...]]   (default 30 s, 3 with VANDREL_BENCH_SHORT=1; all pages)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
short=${VANDREL_BENCH_SHORT:-}
seconds=${1:-$([ -n "$short" ] && echo 3 || echo 30)}
settle=$([ -n "$short" ] && echo 2 || echo 5)
pages=("${@:2}")
[ ${#pages[@]} -gt 0 ] || pages=(static clock timers)
source "$root/bench/floor-pages.sh"
floor_require
minibrowser=$floor_minibrowser

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$0" "$@"; fi
work=$(mktemp -d)
source "$root/scripts/xvfb.sh"
start_xvfb 1920x1080
trap 'stop_xvfb; rm -rf "$work"' EXIT
export WEBKIT_DISABLE_DMABUF_RENDERER=${WEBKIT_DISABLE_DMABUF_RENDERER:-1}

for name in "${pages[@]}"; do floor_page "$work" "$name"; done

# Nanoseconds of CPU of the process and every process below it, all threads.
cpu_ns() {
  python3 - "$1" <<'EOF'
import os, sys
def kids(p):
    out = []
    for t in os.listdir(f"/proc/{p}/task"):
        try:
            out += [int(c) for c in open(f"/proc/{p}/task/{t}/children").read().split()]
        except OSError:
            pass
    return out
total, todo = 0, [int(sys.argv[1])]
while todo:
    p = todo.pop()
    try:
        for t in os.listdir(f"/proc/{p}/task"):
            try:
                total += int(open(f"/proc/{p}/task/{t}/schedstat").read().split()[0])
            except OSError:
                pass
        todo += kids(p)
    except OSError:
        pass
print(total)
EOF
}
window_of() {
  local w
  for _ in $(seq 300); do
    w=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -1 || true)
    [ -n "$w" ] && { echo "$w"; return; }
    sleep 0.1
  done
  echo "engine-floor: MiniBrowser showed no window within 30 s" >&2
  return 1
}
share() { awk -v a="$1" -v b="$2" -v s="$seconds" 'BEGIN { printf "%.3f", (b - a) / 1e9 / s * 100 }'; }

echo "MiniBrowser, WEBKIT_DISABLE_DMABUF_RENDERER=$WEBKIT_DISABLE_DMABUF_RENDERER, ${seconds} s each:"
for name in "${pages[@]}"; do
  "$minibrowser" "file://$work/$name.html" >/dev/null 2>&1 &
  pid=$!
  win=$(window_of "$pid")
  sleep "$settle"  # past loading
  a=$(cpu_ns "$pid"); sleep "$seconds"; b=$(cpu_ns "$pid")
  xdotool windowunmap --sync "$win"
  sleep 2
  c=$(cpu_ns "$pid"); sleep "$seconds"; d=$(cpu_ns "$pid")
  printf '  %-7s shown %s %%   unmapped %s %% of one core\n' "$name" "$(share "$a" "$b")" "$(share "$c" "$d")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
