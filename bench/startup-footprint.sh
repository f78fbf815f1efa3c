#!/usr/bin/env bash
# Start-to-first-paint time and memory (PSS of the program and its WebKit processes) of the app
# next to WebKitGTK's MiniBrowser showing the same page, in one run under a private Xvfb.
#   bench/startup-footprint.sh [APP_BINARY] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
app=$(realpath "${1:-$root/build/vandrel}")
runs=${2:-3}
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/probe" "$root/bench/first_paint_probe.c" -lX11
[ -f "$root/ui/dist/index.html" ] || { echo "ui/dist is missing: build the page first"; exit 1; }

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$0" "$@"; fi
source "$root/scripts/xvfb.sh"
start_xvfb 1920x1080
export WEBKIT_DISABLE_DMABUF_RENDERER=1

# MiniBrowser gets the same built page over loopback HTTP.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$root/ui/dist" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

descendants() {  # the pid and every process below it
  local all=("$1") i=0
  while [ $i -lt ${#all[@]} ]; do
    for c in $(cat /proc/"${all[$i]}"/task/*/children 2>/dev/null); do all+=("$c"); done
    i=$((i + 1))
  done
  echo "${all[@]}"
}
pss_kib() {
  local sum=0 v
  for p in $(descendants "$1"); do
    v=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    sum=$((sum + ${v:-0}))
  done
  echo "$sum"
}
measure() {  # name, then the command; prints "name ms pss_mib processes"
  local name=$1; shift
  local out pid ms
  out=$("$work/probe" 30000 "$@")
  pid=${out%% *}; ms=${out#* }
  sleep 3  # let the page settle before reading memory
  local kib procs
  kib=$(pss_kib "$pid"); procs=$(descendants "$pid" | wc -w)
  printf '%-12s first paint %6s ms   PSS %6.1f MiB in %s processes\n' "$name" "$ms" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$procs"
  for p in $(descendants "$pid"); do kill "$p" 2>/dev/null || true; done
  wait "$pid" 2>/dev/null || true
}

for i in $(seq "$runs"); do
  export HOME="$work/home-$i"
  mkdir -p "$HOME"
  measure vandrel "$app"
  measure MiniBrowser "$minibrowser" "http://127.0.0.1:$port/index.html"
done
kill "$server"
stop_xvfb
