# Sourced: the minimal pages MiniBrowser shows as WebKitGTK's own floor.
#   floor_page DIR NAME   writes DIR/NAME.html for NAME in
#     static  nothing on it changes;
#     clock   one text, the size of the Timer page's clock, changes once a second, nothing else;
#     timers  nothing is drawn; a timer every 2 s and one every 10 s run a few lines of script.
#   floor_require         ends the bench with a word when MiniBrowser is not installed
floor_minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser

floor_require() {
  [ -x "$floor_minibrowser" ] || { echo "MiniBrowser is missing (package libwebkit2gtk-4.1-0)"; exit 1; }
}

floor_page() {
  local script
  case "$2" in
    static) script='' ;;
    clock) script='let n = 0; const el = document.getElementById("clock");
setInterval(() => { n++; el.textContent = new Date(n * 1000).toISOString().slice(11, 19); }, 1000);' ;;
    timers) script='let seen = 0; setInterval(() => { seen += performance.now() > 0 ? 1 : 0; }, 2000);
setInterval(() => { seen += JSON.parse(JSON.stringify({ seen })).seen; }, 10000);' ;;
    *) echo "floor_page: no page named $2" >&2; return 1 ;;
  esac
  cat > "$1/$2.html" <<HTML
<!doctype html><html><body style="margin:0;font-family:sans-serif;background:#f5f7fa">
<div id="clock" style="font-size:60px;font-weight:700;padding:40px;font-variant-numeric:tabular-nums">00:00:00</div>
<script>$script</script></body></html>
HTML
}
