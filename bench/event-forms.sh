#!/usr/bin/env bash
# Web process CPU per event for each way of handing an event to the page, the forms run in turn
# round by round so that a change in machine load hits them alike; prints every run, then medians.
#   bench/event-forms.sh [ROUNDS] [EVENTS] [GAP_MS]      (defaults 5, 300, 30; 1, 30, 30 with VANDREL_BENCH_SHORT=1)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${VANDREL_EVENT_FORMS:-$root/build/bench/event_forms}
if [ -n "${VANDREL_BENCH_SHORT:-}" ]; then rounds=${1:-1}; events=${2:-30}; else rounds=${1:-5}; events=${2:-300}; fi
gap=${3:-30}
[ -x "$bin" ] || { echo "build first (scripts/build): $bin"; exit 1; }
source "$root/scripts/xvfb.sh"
start_xvfb 1280x800
trap stop_xvfb EXIT
export WEBKIT_DISABLE_DMABUF_RENDERER=1 DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1
out=$(mktemp)
for _ in $(seq "$rounds"); do
  for form in statement function arguments same-text; do
    timeout 120 "$bin" "$form" "$events" "$gap" 2>/dev/null | tee -a "$out"
  done
done
echo "medians over $rounds rounds of $events events ${gap} ms apart (web process us per event, program ms per run):"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for form in statement function arguments same-text; do
  printf '  %-10s %7s us   program %5s ms\n' "$form" "$(awk -v f="$form" '$1 == f { print $4 }' "$out" | median)" \
    "$(awk -v f="$form" '$1 == f { print $3 }' "$out" | median)"
done
rm -f "$out"
