# Sourced: start_keyring DIR starts an unlocked keyring whose login collection lives in DIR (a
# folder of this run, so an older keyring with another password never gets in the way; a
# non-empty password avoids a prompt) and exports GNOME_KEYRING_CONTROL. Needs a D-Bus session.
start_keyring() {
  eval "$(printf 'vandrel-test-keyring' | XDG_DATA_HOME="$1" gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
}
