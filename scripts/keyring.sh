# Sourced: start_keyring DIR starts an unlocked keyring whose login collection lives in DIR (a
# folder of this run, so an older keyring with another password never gets in the way; a
# non-empty password avoids a prompt) and exports GNOME_KEYRING_CONTROL. Needs a D-Bus session.
start_keyring() {
  eval "$(printf 'vandrel-test-keyring' | XDG_DATA_HOME="$1" gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  # It returns before it owns the secrets name; a call before then would have the bus start
  # another, locked daemon.
  local i
  for ((i = 0; i < 200; i++)); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && return 0
    sleep 0.05
  done
  echo "start_keyring: the keyring never took its name on the bus" >&2
  return 1
}
