# Sourced: headless Wayland desktops for shell-level suites and benches.
#   start_sway [--output X,Y,W,H,SCALE]... [--portal] [--seed-screenshot]
#   start_gnome [--monitor WxH]... [--portal] [--seed-screenshot]
#   start_kwin [--monitor WxH]... [--portal]
# each starts one session (see tests/support/wayland/session.sh), exports its variables
# (WAYLAND_DISPLAY, DISPLAY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, HOME, …) into the
# calling shell and sets WAYLAND_SESSION_DIR (its outputs are in $WAYLAND_SESSION_DIR/outputs).
# stop_wayland ends it, removes its folder and restores the variables. One session at a time.
_wayland_session_script="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/support/wayland/session.sh"

_start_wayland() {
  local compositor=$1 line
  shift
  [ -z "${WAYLAND_SESSION_DIR:-}" ] || { echo "a Wayland session is already running" >&2; return 1; }
  WAYLAND_SESSION_DIR=$(mktemp -d /tmp/vandrel-wl-XXXXXX) || return 1
  local fifo=$WAYLAND_SESSION_DIR.out
  mkfifo "$fifo"
  "$_wayland_session_script" --dir "$WAYLAND_SESSION_DIR" --compositor "$compositor" "$@" > "$fifo" 2>/dev/null &
  WAYLAND_SESSION_PID=$!
  if ! read -r -t 90 line < "$fifo" || [ "$line" != ready ]; then
    rm -f "$fifo"
    echo "the $compositor session did not start: ${line:-no answer}" >&2
    stop_wayland
    return 1
  fi
  rm -f "$fifo"
  # -g: restored from inside a function, plain declare would make them local.
  _wayland_saved_env=$(export -p | sed "s/^declare -x /declare -gx /")
  local kv
  while IFS= read -r kv; do export "${kv?}"; done < "$WAYLAND_SESSION_DIR/env"
}

start_sway() { _start_wayland sway "$@"; }
start_gnome() { _start_wayland gnome "$@"; }
start_kwin() { _start_wayland kwin "$@"; }

stop_wayland() {
  [ -n "${WAYLAND_SESSION_PID:-}" ] && kill -TERM "$WAYLAND_SESSION_PID" 2>/dev/null
  [ -n "${WAYLAND_SESSION_PID:-}" ] && wait "$WAYLAND_SESSION_PID" 2>/dev/null
  [ -n "${WAYLAND_SESSION_DIR:-}" ] && rm -rf "$WAYLAND_SESSION_DIR"
  if [ -n "${_wayland_saved_env:-}" ]; then
    local k
    for k in WAYLAND_DISPLAY DISPLAY XAUTHORITY SWAYSOCK XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS \
      DBUS_SYSTEM_BUS_ADDRESS XDG_CURRENT_DESKTOP XDG_SESSION_TYPE HOME; do unset "$k"; done
    eval "$_wayland_saved_env"
  fi
  unset WAYLAND_SESSION_PID WAYLAND_SESSION_DIR _wayland_saved_env
}
