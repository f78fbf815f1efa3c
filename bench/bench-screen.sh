# Sourced by the capture benches: start_bench_screen starts a private 3200x1080 Xvfb split
# into two RandR monitors, with text-heavy windows, a clock, a logo and an image on it, and
# exports DISPLAY; stop_bench_screen ends it and its clients. start_bench_wayland_screen puts
# the same windows (through Xwayland) on headless sway with two 1600x1080 outputs side by side
# and exports the session's variables; stop_bench_wayland_screen ends it.
bench_screen_pids=()
start_bench_screen() {
  local root=$1
  source "$root/scripts/xvfb.sh"
  start_xvfb 3200x1080 || return 1
  xrandr --setmonitor LEFT 1600/423x1080/286+0+0 screen >/dev/null
  xrandr --setmonitor RIGHT 1600/423x1080/286+1600+0 none >/dev/null
  xsetroot -solid '#336699' 2>/dev/null || true
  _bench_windows "$root"
}
start_bench_wayland_screen() {
  local root=$1
  source "$root/scripts/wayland.sh"
  # With the screenshot portal (xdg-desktop-portal-wlr), so its path is timed on the same screen.
  start_sway --output 0,0,1600,1080,1 --output 1600,0,1600,1080,1 --portal || return 1
  swaymsg output '*' bg '#336699' solid_color >/dev/null
  _bench_windows "$root"
}
stop_bench_wayland_screen() {
  _bench_stop_windows
  stop_wayland
}
_bench_windows() {
  local root=$1
  bench_screen_texts=$(mktemp -d)
  ls -l /usr/include > "$bench_screen_texts/1"
  cat /usr/include/stdlib.h > "$bench_screen_texts/2"
  cat /usr/include/unistd.h > "$bench_screen_texts/3"
  local t=$bench_screen_texts
  _bench_launch xterm -geometry 180x80+0+0 -e sh -c "cat '$t/1'; exec sleep 100000"
  _bench_launch xterm -geometry 100x50+1100+100 -e sh -c "cat '$t/2'; exec sleep 100000"
  _bench_launch xterm -geometry 200x70+1650+0 -bg white -fg black -e sh -c "cat '$t/3'; exec sleep 100000"
  _bench_launch xclock -geometry 300x300+2800+700
  _bench_launch xlogo -geometry 250x250+2900+100
  _bench_launch xmessage -geometry +1800+800 "$(head -30 "$root/README.md")"
  _bench_launch xterm -geometry 120x30+300+640 -bg '#202020' -fg '#e0e0a0' -e sh -c "ls -l --color=always /usr/bin | head -200; exec sleep 100000"
  _bench_launch display -geometry +2150+560 -resize 600x400! rose:
  local n
  for _ in $(seq 100); do
    n=$(xwininfo -root -children 2>/dev/null | grep -c '^ *0x' || true)
    [ "$n" -ge 8 ] && break
    sleep 0.1
  done
  sleep 2  # let the terminals and the image viewer finish drawing
}
_bench_launch() { "$@" >/dev/null 2>&1 & bench_screen_pids+=($!); }
stop_bench_screen() {
  _bench_stop_windows
  stop_xvfb
}
_bench_stop_windows() {
  local p
  for p in "${bench_screen_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  bench_screen_pids=()
  [ -n "${bench_screen_texts:-}" ] && rm -rf "$bench_screen_texts"
  bench_screen_texts=""
}
