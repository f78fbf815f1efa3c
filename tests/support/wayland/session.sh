#!/usr/bin/env bash
# Runs one headless Wayland desktop in a folder of its own and keeps it up until told to stop.
#
#   session.sh --dir DIR --compositor sway|gnome|kwin [--output X,Y,W,H,SCALE]...
#              [--monitor WxH]... [--portal] [--seed-screenshot] [--watch-stdin]
#              [--root DIR] [--kwin-opengl] [--sway-bar]
#
# --root (or VANDREL_WL_ROOT) runs the desktop's own processes (bus, compositor, Xwayland,
# portals, pipewire) from a Debian root that scripts/desktop-root made, chrooted in a private
# mount namespace that shares /tmp, /proc, /dev and /sys with the host: every path of the
# session is then the same on both sides, and clients on the host reach it through its
# sockets alone. DIR must then lie under /tmp.
#
# DIR must exist and be empty. Once the compositor answers, DIR/env holds KEY=VALUE lines a
# client needs, DIR/outputs one "NAME X Y W H SCALE" line per output, DIR/compositor.pid the
# compositor's pid, and "ready" is printed on stdout; on failure "error: TEXT" is printed and
# the script ends. It stops everything and empties DIR on SIGTERM/SIGINT/SIGHUP, or when its
# stdin closes under --watch-stdin (so a crashed test leaves nothing running).
set -uo pipefail

# A desktop from a root needs mounts of its own: take a private mount namespace before anything.
want_root=${VANDREL_WL_ROOT:-}
for ((i = 1; i <= $#; i++)); do [ "${!i}" = --root ] && { j=$((i + 1)); want_root=${!j:-}; }; done
if [ -n "$want_root" ] && [ -z "${VANDREL_WL_ROOT_NS:-}" ]; then
  export VANDREL_WL_ROOT_NS=1
  exec unshare --mount --propagation private bash "$0" "$@"
fi
unset VANDREL_WL_ROOT_NS

# Become a child subreaper first, so whatever a daemon double-forks comes back to us to be
# reaped instead of ending as a zombie of the container's init.
if [ -z "${VANDREL_WL_SUBREAPER:-}" ]; then
  export VANDREL_WL_SUBREAPER=1
  exec python3 -c 'import ctypes, os, sys
ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)
os.execvp(sys.argv[1], sys.argv[1:])' bash "$0" "$@"
fi
unset VANDREL_WL_SUBREAPER

here=$(cd "$(dirname "$0")" && pwd)
dir="" compositor="" portal=0 seed=0 watch_stdin=0 root=${VANDREL_WL_ROOT:-} sway_bar=0 kwin_compose=Q kwin_gl=()
outputs=() monitors=()
while [ $# -gt 0 ]; do
  case $1 in
    --dir) dir=$2; shift 2 ;;
    --compositor) compositor=$2; shift 2 ;;
    --output) outputs+=("$2"); shift 2 ;;
    --monitor) monitors+=("$2"); shift 2 ;;
    --portal) portal=1; shift ;;
    --seed-screenshot) seed=1; shift ;;
    --watch-stdin) watch_stdin=1; shift ;;
    --root) root=$2; shift 2 ;;
    # KWin composites with OpenGL on Mesa's software renderer ("O2": plain "O" still falls back).
    --kwin-opengl) kwin_compose=O2 kwin_gl=(LIBGL_ALWAYS_SOFTWARE=1); shift ;;
    # sway with its bar on top, whose tray is the desktop's status-notifier watcher and host.
    --sway-bar) sway_bar=1; shift ;;
    *) echo "error: unknown option $1"; exit 2 ;;
  esac
done
[ -d "$dir" ] || { echo "error: --dir must name an existing folder"; exit 2; }
dir=$(cd "$dir" && pwd)
case $compositor in sway|gnome|kwin) ;; *) echo "error: --compositor must be sway, gnome or kwin"; exit 2 ;; esac
if [ -n "$root" ]; then
  [ -x "$root/usr/bin/dbus-daemon" ] || { echo "error: $root holds no desktop root"; exit 2; }
  case $dir in /tmp/*) ;; *) echo "error: with --root, --dir must lie under /tmp"; exit 2 ;; esac
  for m in proc sys dev tmp; do
    mount --rbind "/$m" "$root/$m" || { echo "error: cannot bind /$m into $root"; exit 1; }
  done
  # The bus and the shell want a machine id; the host's serves.
  [ -s "$root/etc/machine-id" ] || mount --bind /etc/machine-id "$root/etc/machine-id" 2>/dev/null
fi
# Prefix of the desktop's own programs: from the root when there is one. A plain command, not
# a function, so that $! is the program's own pid.
in_desktop=()
[ -n "$root" ] && in_desktop=(chroot "$root")

[ ${#outputs[@]} -gt 0 ] || outputs=(0,0,1280,720,1 1280,200,800,600,1)
[ ${#monitors[@]} -gt 0 ] || monitors=(1280x720 800x600)

run=$dir/run home=$dir/home logs=$dir/logs
mkdir -p "$run" "$home" "$logs"
chmod 0700 "$run"
# Root (the tests) may go anywhere; the unprivileged compositor needs the way in.
chmod 0711 "$dir"

pids=()  # started in this order, stopped in reverse
compositor_pid=""
stopping=0

# Everything still running with this session's runtime dir in its environment, except us.
session_processes() {
  local p
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" = $$ ] && continue
    { tr '\0' '\n' < "/proc/$p/environ"; } 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$run" && echo "$p"
  done
}

teardown() {
  [ $stopping = 1 ] && return
  stopping=1
  trap '' TERM INT HUP
  local i p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null; done
  for _ in $(seq 50); do
    local alive=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  # D-Bus activated services and Xwayland are not our direct children: find them by the
  # runtime dir they inherited.
  for _ in 1 2 3; do
    local left
    left=$(session_processes)
    [ -z "$left" ] && break
    kill -KILL $left 2>/dev/null
    sleep 0.1
  done
  # Reap whatever was reparented to us.
  wait 2>/dev/null
  rm -rf "${dir:?}"/* "$dir"/.[!.]* 2>/dev/null
}

die() {
  echo "error: $1 $( [ -f "$logs/steps.log" ] && { echo "--- stages:"; cat "$logs/steps.log"; } )"
  teardown
  exit 1
}

tail_of() { [ -f "$1" ] && { echo "--- last lines of $(basename "$1"):"; tail -n 25 "$1"; }; }

trap 'teardown; exit 0' TERM INT HUP

# Polls a command until it succeeds or the bound passes; the bound is generous for 2 cores.
wait_for() {
  local tries=$1; shift
  local i
  for ((i = 0; i < tries; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    [ -n "$compositor_pid" ] && ! kill -0 "$compositor_pid" 2>/dev/null && return 1
    sleep 0.1
  done
  return 1
}

# Each stage's start, so a start that overruns its caller's bound shows where it stood.
started_at=${EPOCHREALTIME/./}
step() { printf '%6d ms  %s\n' $(((${EPOCHREALTIME/./} - started_at) / 1000)) "$1" >> "$logs/steps.log"; }

name_is_free() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q false
}

# As wait_for, bounded by seconds, for commands that may themselves take a while.
wait_within() {
  local end=$((SECONDS + $1)); shift
  while [ $SECONDS -lt $end ]; do
    "$@" >/dev/null 2>&1 && return 0
    [ -n "$compositor_pid" ] && ! kill -0 "$compositor_pid" 2>/dev/null && return 1
    sleep 0.1
  done
  return 1
}

env_file=$dir/env
: > "$env_file"
put_env() { printf '%s=%s\n' "$1" "$2" >> "$env_file"; export "$1=$2"; }

export HOME=$home XDG_RUNTIME_DIR=$run XDG_SESSION_TYPE=wayland
export XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
unset WAYLAND_DISPLAY DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS SWAYSOCK
unset XDG_SESSION_DESKTOP DESKTOP_SESSION GNOME_SETUP_DISPLAY
# A keyring of the caller's would be joined by the one this bus starts, and hang it.
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

start_bus() {  # start_bus SOCKET LOG
  "${in_desktop[@]}" dbus-daemon --session --nofork --nopidfile --address="unix:path=$1" > "$2" 2>&1 &
  pids+=($!)
  # The socket file shows before the daemon accepts on it: wait for an answer.
  wait_for 100 dbus-send --bus="unix:path=$1" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetId || die "dbus-daemon did not open $1"
}

# An Xwayland run by an unprivileged compositor (sway here) makes the X socket folder its own
# when there is none yet, and every later Xwayland of root's then refuses it: make it first.
if [ ! -d /tmp/.X11-unix ]; then
  mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
fi

step "session bus"
start_bus "$run/bus" "$logs/dbus.log"
put_env DBUS_SESSION_BUS_ADDRESS "unix:path=$run/bus"

start_sway() {
  local cfg=$dir/sway.conf i=1 o x y w h s
  {
    echo "xwayland enable"
    echo "default_border none"
    echo "default_floating_border none"
    echo "focus_follows_mouse no"
    echo "floating_minimum_size 1 x 1"
    echo "output * bg #000000 solid_color"
    for o in "${outputs[@]}"; do
      IFS=, read -r x y w h s <<< "$o"
      echo "output HEADLESS-$i mode --custom ${w}x${h}@60Hz position $x $y scale ${s:-1}"
      i=$((i + 1))
    done
    # Xwayland is lazy; its display number is only known inside sway's environment.
    echo "exec $dir/sway-started.sh"
    # The bar itself is started below as the bus's own user: sway's (nobody) may not join it.
    [ $sway_bar = 1 ] && printf 'bar {\n  id vandrel-bar\n  position top\n  tray_output *\n  swaybar_command true\n}\n'
  } > "$cfg"
  # Xwayland admits only sway's own user; the tests run as root.
  printf '#!/bin/sh\nxhost +si:localuser:root > /dev/null\nprintenv DISPLAY > %s/x11-display\n' "$run" > "$dir/sway-started.sh"
  chmod 0755 "$dir/sway-started.sh"
  chown -R 65534:65534 "$run" "$home"
  chmod 0644 "$cfg"
  XDG_CURRENT_DESKTOP=sway WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=${#outputs[@]} WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman "${in_desktop[@]}" setpriv --reuid=65534 --regid=65534 --clear-groups sway -c "$cfg" > "$logs/compositor.log" 2>&1 &
  compositor_pid=$!
  pids+=($compositor_pid)
  step "sway started"
  wait_for 300 compgen -G "$run/wayland-*.lock" || die "sway did not open its Wayland socket $(tail_of "$logs/compositor.log")"
  local sock wl
  wl=$(compgen -G "$run/wayland-*.lock" | head -n1)
  wl=${wl##*/}
  wait_for 300 compgen -G "$run/sway-ipc.*.sock" || die "sway did not open its IPC socket $(tail_of "$logs/compositor.log")"
  sock=$(compgen -G "$run/sway-ipc.*.sock" | head -n1)
  wait_for 300 swaymsg -s "$sock" -t get_version || die "swaymsg gets no answer $(tail_of "$logs/compositor.log")"
  wait_for 300 test -s "$run/x11-display" || die "sway ran no exec line $(tail_of "$logs/compositor.log")"
  put_env XDG_CURRENT_DESKTOP sway
  put_env WAYLAND_DISPLAY "${wl%.lock}"
  put_env SWAYSOCK "$sock"
  put_env DISPLAY "$(cat "$run/x11-display")"
  if [ $sway_bar = 1 ]; then
    "${in_desktop[@]}" swaybar -s "$sock" -b vandrel-bar > "$logs/swaybar.log" 2>&1 &
    pids+=($!)
  fi
  # In the order they were configured (HEADLESS-1 first): newer sway lists them otherwise.
  swaymsg -s "$sock" -r -t get_outputs | python3 -c 'import json, sys
for o in sorted(json.load(sys.stdin), key=lambda o: (len(o["name"]), o["name"])):
    if o.get("active"):
        r = o["rect"]
        print(o["name"], r["x"], r["y"], r["width"], r["height"], o.get("scale", 1))' > "$dir/outputs"
}

# Outputs as Xwayland lists them: mutter and KWin place their virtual monitors themselves.
xrandr_outputs() {
  xrandr --listmonitors | sed -n 's|^ *[0-9]*: [+*]*\([^ ]*\) \([0-9]*\)/-\{0,1\}[0-9]*x\([0-9]*\)/-\{0,1\}[0-9]*+\([0-9]*\)+\([0-9]*\).*|\1 \4 \5 \2 \3 1|p'
}

leave_overview() {
  gdbus call --session --timeout 2 -d org.gnome.Shell -o /org/gnome/Shell \
    -m org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive "<false>" > /dev/null 2>&1 || return 1
  gdbus call --session --timeout 2 -d org.gnome.Shell -o /org/gnome/Shell \
    -m org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive 2>/dev/null | grep -q false
}

start_gnome() {
  start_bus "$run/system_bus_socket" "$logs/system-bus.log"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$run/system_bus_socket"
  local args=() m
  for m in "${monitors[@]}"; do args+=(--virtual-monitor "$m"); done
  # The shell owns its bus name once its UI is up, which is later than the Wayland socket. On a
  # loaded machine it now and then stops early in its start and never answers: start it again.
  local attempt replace=()
  for attempt in 1 2; do
    XDG_CURRENT_DESKTOP=GNOME "${in_desktop[@]}" gnome-shell --headless --wayland "${replace[@]}" "${args[@]}" > "$logs/compositor.log" 2>&1 &
    compositor_pid=$!
    pids+=($compositor_pid)
    step "gnome-shell started"
    wait_within 60 gdbus call --session --timeout 2 -d org.gnome.Shell -o /org/gnome/Shell \
      -m org.freedesktop.DBus.Properties.Get org.gnome.Shell ShellVersion && break
    [ $attempt = 2 ] && die "gnome-shell did not come up $(tail_of "$logs/compositor.log")"
    step "gnome-shell gave no answer ($(grep -h '^State' /proc/$compositor_pid/status 2>/dev/null), in $(cat /proc/$compositor_pid/wchan 2>/dev/null)): started again"
    # Its Xwayland too: a child holding a copy of its bus connection keeps its name.
    pkill -KILL -P "$compositor_pid" 2>/dev/null
    kill -KILL "$compositor_pid" 2>/dev/null
    wait "$compositor_pid" 2>/dev/null
    compositor_pid=""
    wait_for 100 name_is_free org.gnome.Shell
    rm -f "$run"/.mutter-Xwaylandauth.*
    # Whatever still holds the name is taken over.
    replace=(--replace)
  done
  # The shell starts in its overview, where windows show as thumbnails: leave it, as a user would.
  # While its start-up animation runs the shell may not answer, so each try is short.
  step "gnome-shell answers"
  wait_for 300 leave_overview || die "gnome-shell kept its overview $(tail_of "$logs/compositor.log")"
  step "overview left"
  wait_for 300 grep -q "Using public X11 display" "$logs/compositor.log" ||
    die "gnome-shell started no Xwayland $(tail_of "$logs/compositor.log")"
  local display auth
  display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$logs/compositor.log" | head -n1)
  auth=$(compgen -G "$run/.mutter-Xwaylandauth.*" | head -n1)
  local socket
  socket=$(sed -n "s/.*Using Wayland display name '\(wayland-[0-9]*\)'.*/\1/p" "$logs/compositor.log" | head -n1)
  put_env XDG_CURRENT_DESKTOP GNOME
  put_env WAYLAND_DISPLAY "${socket:-wayland-0}"
  put_env DISPLAY "$display"
  put_env XAUTHORITY "$auth"
  put_env DBUS_SYSTEM_BUS_ADDRESS "$DBUS_SYSTEM_BUS_ADDRESS"
  step "Xwayland $display"
  wait_for 300 xrandr --listmonitors || die "Xwayland on $display gives no monitors $(tail_of "$logs/compositor.log")"
  xrandr_outputs > "$dir/outputs"
}

xwayland_child() {
  local stat pid comm ppid
  for stat in /proc/[0-9]*/stat; do
    { read -r pid comm _ ppid _ < "$stat"; } 2>/dev/null || continue
    [ "$ppid" = "$1" ] && [ "$comm" = "(Xwayland)" ] && { echo "$pid"; return 0; }
  done
  return 1
}

# The X display whose lock file names this pid.
x11_lock_of() {
  local lock n
  for lock in /tmp/.X[0-9]*-lock; do
    [ "$(tr -d ' \n' < "$lock" 2>/dev/null)" = "$1" ] || continue
    n=${lock#/tmp/.X}
    echo ":${n%-lock}"
    return 0
  done
  return 1
}

kwin_x11_ready() { xwayland_child "$1" || x11_lock_of "$1"; }

start_kwin() {
  local w h
  IFS=x read -r w h <<< "${monitors[0]}"
  # The packaged binary carries a file capability; a plain copy runs for any user. QPainter
  # compositing needs no GL (but loads no screenshot effect); --kwin-opengl asks for OpenGL.
  cp "$root/usr/bin/kwin_wayland" "$dir/kwin_wayland"
  # KWin 6 asks for the portal as it starts: whatever the bus starts then must already see the
  # desktop it runs on, or the portal settles on a backend without Screenshot for good.
  if [ $portal = 1 ]; then
    XDG_CURRENT_DESKTOP=KDE WAYLAND_DISPLAY=wayland-0 dbus-update-activation-environment WAYLAND_DISPLAY \
      XDG_CURRENT_DESKTOP XDG_SESSION_TYPE XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME ||
      die "cannot set the bus's activation environment"
  fi
  QT_QPA_PLATFORM=offscreen XDG_CURRENT_DESKTOP=KDE KWIN_COMPOSE=$kwin_compose "${in_desktop[@]}" env "${kwin_gl[@]}" \
    "$dir/kwin_wayland" --virtual --xwayland \
    --width "$w" --height "$h" --output-count ${#monitors[@]} --socket wayland-0 > "$logs/compositor.log" 2>&1 &
  compositor_pid=$!
  pids+=($compositor_pid)
  step "kwin_wayland started"
  wait_for 600 gdbus call --session -d org.kde.KWin -o /KWin -m org.freedesktop.DBus.Peer.Ping ||
    die "kwin_wayland did not come up $(tail_of "$logs/compositor.log")"
  # KWin logs nothing about its Xwayland: read the display (and auth file, if any) from the
  # Xwayland it started. KWin 6 starts Xwayland on the first X11 client only, and until then
  # holds the display's lock file itself (no auth file then).
  step "kwin_wayland answers"
  wait_for 300 kwin_x11_ready "$compositor_pid" || die "kwin_wayland started no Xwayland $(tail_of "$logs/compositor.log")"
  local args=() a display="" auth=""
  if xwayland_child "$compositor_pid" > /dev/null; then
    mapfile -d '' args < "/proc/$(xwayland_child "$compositor_pid")/cmdline"
    for ((a = 0; a < ${#args[@]}; a++)); do
      case ${args[a]} in
        :[0-9]*) display=${args[a]} ;;
        -auth) auth=${args[a + 1]} ;;
      esac
    done
  else
    display=$(x11_lock_of "$compositor_pid")
  fi
  put_env XDG_CURRENT_DESKTOP KDE
  put_env WAYLAND_DISPLAY wayland-0
  put_env DISPLAY "$display"
  [ -n "$auth" ] && put_env XAUTHORITY "$auth"
  if [ -n "${DISPLAY:-}" ] && wait_for 300 xrandr --listmonitors; then
    xrandr_outputs > "$dir/outputs"
  else
    : > "$dir/outputs"
  fi
}

# The desktop's own session ships this choice (gnome-session, Plasma), and newer portals no
# longer fall back to the backends' UseIn: a bare shell or KWin would get no Screenshot.
write_portal_choice() {
  local name backend
  case $compositor in
    gnome) name=gnome backend=gnome ;;
    kwin) name=kde backend=kde ;;
    *) return 0 ;;
  esac
  mkdir -p "$XDG_CONFIG_HOME/xdg-desktop-portal"
  printf '[preferred]\ndefault=%s;gtk\n' "$backend" > "$XDG_CONFIG_HOME/xdg-desktop-portal/$name-portals.conf"
  # GNOME Shell 50 and KWin 6 have the bus start the portal as they start, before the desktop's
  # name is in its environment: then the plain file is read.
  cp "$XDG_CONFIG_HOME/xdg-desktop-portal/$name-portals.conf" "$XDG_CONFIG_HOME/xdg-desktop-portal/portals.conf"
}

start_portal() {
  dbus-update-activation-environment WAYLAND_DISPLAY DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME ${SWAYSOCK:+SWAYSOCK} \
    ${DBUS_SYSTEM_BUS_ADDRESS:+DBUS_SYSTEM_BUS_ADDRESS} || die "cannot set the bus's activation environment"
  step "pipewire"
  "${in_desktop[@]}" pipewire > "$logs/pipewire.log" 2>&1 &
  pids+=($!)
  wait_for 100 test -S "$run/pipewire-0" || die "pipewire did not start $(tail_of "$logs/pipewire.log")"
  "${in_desktop[@]}" wireplumber > "$logs/wireplumber.log" 2>&1 &
  pids+=($!)
  step "portal"
  wait_for 600 gdbus call --session -d org.freedesktop.portal.Desktop -o /org/freedesktop/portal/desktop \
    -m org.freedesktop.DBus.Properties.Get org.freedesktop.portal.Screenshot version ||
    die "xdg-desktop-portal offers no Screenshot $(tail_of "$logs/dbus.log")"
}

seed_screenshot() {
  # An unsandboxed program has the empty app id in the portal's eyes.
  gdbus call --session -d org.freedesktop.impl.portal.PermissionStore -o /org/freedesktop/impl/portal/PermissionStore \
    -m org.freedesktop.impl.portal.PermissionStore.SetPermission screenshot true screenshot '' "['yes']" \
    > /dev/null || die "the permission store refused the screenshot permission"
}

[ $portal = 1 ] && write_portal_choice
"start_$compositor"
[ -n "$compositor_pid" ] && echo "$compositor_pid" > "$dir/compositor.pid"
put_env XDG_SESSION_TYPE wayland
put_env XDG_RUNTIME_DIR "$run"
put_env HOME "$home"
[ $portal = 1 ] && start_portal
[ $seed = 1 ] && seed_screenshot
step "ready"
echo ready

if [ $watch_stdin = 1 ]; then
  while :; do
    read -r -t 1 _
    rc=$?
    # Anything but a timeout (above 128) means the other end closed or spoke.
    [ $rc -le 128 ] && [ $rc -ne 0 ] && break
  done
else
  while :; do sleep 1 & wait $! 2>/dev/null; done
fi
teardown
