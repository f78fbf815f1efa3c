# Sourced: start_xvfb WxH starts Xvfb on a free display and exports DISPLAY; stop_xvfb ends it.
start_xvfb() {
  local size=$1 fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${size}x24" +extension RANDR 3>"$fifo" 2>/dev/null &
  XVFB_PID=$!
  local num
  read -r -t 20 num < "$fifo" || { rm -f "$fifo"; return 1; }
  rm -f "$fifo"
  export DISPLAY=":$num"
}
stop_xvfb() { [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null || true; }
