#!/usr/bin/env bash
# Start-to-first-paint time and memory (PSS of the program and its WebKit processes) of the app
# next to WebKitGTK's MiniBrowser showing the same page, in one run under a private Xvfb: once
# with WEBKIT_DISABLE_DMABUF_RENDERER unset (WebKit's default; the program may set it itself when
# no GPU render node opens) and once with it set to 1, MiniBrowser run the same way each time.
# Prints each run, then the medians and the ratios program / MiniBrowser per case, in total and
# per process; run as root it also gives each side's resident pages counted once, a figure that
# other programs on the machine do not move (bench/resident_pages.py).
#   bench/startup-footprint.sh [APP_BINARY] [RUNS]     (default 3 runs, 1 with VANDREL_BENCH_SHORT=1)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
app=$(realpath "${1:-$root/build/vandrel}")
runs=${2:-$([ -n "${VANDREL_BENCH_SHORT:-}" ] && echo 1 || echo 3)}
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/probe" "$root/bench/first_paint_probe.c" -lX11
[ -f "$root/ui/dist/index.html" ] || { echo "ui/dist is missing: build the page first"; exit 1; }

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$0" "$@"; fi
# A desktop session has its keyring running from login. Without one, the program's first read
# of its sign-in would have D-Bus start the keyring daemon, and that daemon's start-up would be
# timed as the program's.
source "$root/scripts/keyring.sh"
start_keyring "$work"
source "$root/scripts/xvfb.sh"
start_xvfb 1920x1080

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
# The WebKit, JavaScriptCore and glibc settings in the environment each web process started with.
webkit_settings() {
  local p found=""
  for p in $(descendants "$1"); do
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" = WebKitWebProces ] || continue
    found+="$(tr '\0' '\n' < /proc/"$p"/environ | grep -E '^(Malloc|GLIBC_TUNABLES|JSC_[A-Za-z]+|WEBKIT_[A-Z_]+)=' | tr '\n' ' ' || true)"
  done
  echo "${found:-nothing}"
}
pss_of() { awk '/^Pss:/ {print $2}' /proc/"$1"/smaps_rollup 2>/dev/null || echo 0; }
# "TOTAL UI WEB NETWORK" in KiB: all processes, then the first one and WebKit's web and network
# processes (several of one kind are added up).
pss_kib() {
  local total=0 ui=0 web=0 net=0 v p
  for p in $(descendants "$1"); do
    v=$(pss_of "$p"); v=${v:-0}
    total=$((total + v))
    case "$(cat /proc/"$p"/comm 2>/dev/null)" in
      WebKitWebProces*) web=$((web + v)) ;;
      WebKitNetworkPr*) net=$((net + v)) ;;
      *) [ "$p" = "$1" ] && ui=$v ;;
    esac
  done
  echo "$total $ui $web $net"
}
measure() {  # name, then the command; prints "paint_ms logo_ms kib ui web network once" and a line for the reader on stderr
  local name=$1; shift
  local out pid ms logo
  out=$("$work/probe" 30000 "$@")
  read -r pid ms logo <<<"$out"
  sleep 3  # let the page settle before reading memory
  local kib procs
  local once
  kib=$(pss_kib "$pid"); procs=$(descendants "$pid" | wc -w)
  once=$(python3 "$root/bench/resident_pages.py" $(descendants "$pid"))
  printf '  %-12s first paint %6s ms, logo %6s ms   PSS %s in %s processes%s\n' "$name" "$ms" "$logo" \
    "$(echo "$kib" | awk '{ printf "%.1f MiB (UI %.1f, web %.1f, network %.1f)", $1/1024, $2/1024, $3/1024, $4/1024 }')" \
    "$procs" "${once:+, resident $(awk -v k="$once" 'BEGIN { printf "%.1f", k / 1024 }') MiB counted once}" >&2
  printf '  %-12s web process started with: %s\n' "" "$(webkit_settings "$pid")" >&2
  for p in $(descendants "$pid"); do kill "$p" 2>/dev/null || true; done
  wait "$pid" 2>/dev/null || true
  echo "$ms $logo $kib ${once:--}"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

if compgen -G "/dev/dri/renderD*" >/dev/null; then echo "render nodes: $(echo /dev/dri/renderD*)"; else echo "render nodes: none"; fi
summary=()
for case in default variable; do
  if [ "$case" = default ]; then unset WEBKIT_DISABLE_DMABUF_RENDERER; label="WEBKIT_DISABLE_DMABUF_RENDERER unset"
  else export WEBKIT_DISABLE_DMABUF_RENDERER=1; label="WEBKIT_DISABLE_DMABUF_RENDERER=1"; fi
  echo "$label:"
  : > "$work/app" && : > "$work/mini"
  for i in $(seq "$runs"); do
    export HOME="$work/home-$case-$i"
    mkdir -p "$HOME"
    measure vandrel "$app" >> "$work/app"
    measure MiniBrowser "$minibrowser" "http://127.0.0.1:$port/index.html" >> "$work/mini"
  done
  row() {  # column of the two files: median of ours, median of MiniBrowser's, their ratio
    local a b
    a=$(awk -v c="$1" '$c ~ /^[0-9.]+$/ { print $c }' "$work/app" | median)
    b=$(awk -v c="$1" '$c ~ /^[0-9.]+$/ { print $c }' "$work/mini" | median)
    awk -v a="$a" -v b="$b" -v s="$2" -v u="$3" 'BEGIN {
      if (a == "" || b == "" || b == 0) { printf "n/a (a run timed out)"; exit }
      printf "%.1f %s against %.1f %s = %.2fx", a / s, u, b / s, u, a / b }'
  }
  summary+=("$label: first paint $(row 1 1 ms), PSS $(row 3 1024 MiB)")
  summary+=("  logo shown (after the splash's fixed 100 ms wait and part of its 700 ms fade-in): $(row 2 1 ms)")
  summary+=("  by process: UI $(row 4 1024 MiB); web $(row 5 1024 MiB); network $(row 6 1024 MiB)")
  [ "$(awk '$7 ~ /^[0-9]+$/' "$work/app" | wc -l)" -gt 0 ] &&
    summary+=("  resident, each page counted once (not shared with other programs): $(row 7 1024 MiB)")
done
echo "medians, program against MiniBrowser (goal <= 0.9x for both):"
printf '  %s\n' "${summary[@]}"
kill "$server"
stop_xvfb
