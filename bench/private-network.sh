# Sourced by the benches that start the dev backend on its fixed port: `in_private_network "$0" "$@"`
# runs the bench again in a network namespace of its own with loopback up, so the port can't
# clash with anything else on the machine and nothing leaves it. A root shell uses a plain
# network namespace, any other user one inside a user namespace of its own.
in_private_network() {
  [ -n "${VANDREL_BENCH_PRIVATE_NET:-}" ] && return 0
  local how=(unshare -n)
  [ "$(id -u)" = 0 ] || how=(unshare -r -n)
  if ! "${how[@]}" true 2>/dev/null; then
    echo "this machine allows no private network namespace ('${how[*]}' failed)" >&2
    exit 1
  fi
  VANDREL_BENCH_PRIVATE_NET=1 exec "${how[@]}" bash -c 'source "$1"; loopback_up && shift && exec bash "$@"' \
    bash "${BASH_SOURCE[0]}" "$@"
}

# A new namespace's loopback starts down; `ip` where it is installed, else the same ioctl by Python.
loopback_up() {
  if command -v ip >/dev/null; then
    ip link set lo up
  else
    python3 -c '
import fcntl, socket, struct
s = socket.socket()
got = fcntl.ioctl(s, 0x8913, struct.pack("16sH14s", b"lo", 0, b""))  # SIOCGIFFLAGS
flags = struct.unpack("16sH14s", got)[1]
fcntl.ioctl(s, 0x8914, struct.pack("16sH14s", b"lo", flags | 1, b""))  # SIOCSIFFLAGS, IFF_UP'
  fi || { echo "loopback could not be brought up in the bench's network namespace" >&2; return 1; }
}

# Waits until something listens on 127.0.0.1:PORT; fails after SECONDS (default 10).
wait_for_port() {
  local port=$1 tries=$(( ${2:-10} * 10 ))
  for _ in $(seq "$tries"); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on 127.0.0.1:$port after ${2:-10} s" >&2
  return 1
}
