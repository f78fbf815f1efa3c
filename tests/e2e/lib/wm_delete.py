"""Asks an X window to close the way a window manager's close button does: a WM_DELETE_WINDOW
client message (xdotool only destroys windows or kills clients).

    wm_delete.py WINDOW_ID      (DISPLAY names the server)

Connects to the server's abstract socket as Xlib does first on Linux: it belongs to this
network namespace, while the socket file of the same number may be another one's server."""
import os
import re
import socket
import struct
import sys


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise SystemExit("the X server closed the connection")
        data += chunk
    return data


def reply(sock):
    head = read_exact(sock, 32)
    if head[0] == 0:
        raise SystemExit(f"X error {head[1]}")
    extra = struct.unpack_from("<I", head, 4)[0] if head[0] == 1 else 0
    return head + read_exact(sock, 4 * extra)


def intern_atom(sock, name):
    raw = name.encode("latin-1")
    padded = raw + b"\0" * ((4 - len(raw) % 4) % 4)
    sock.sendall(struct.pack("<BBHHH", 16, 0, (8 + len(padded)) // 4, len(raw), 0) + padded)
    return struct.unpack_from("<I", reply(sock), 8)[0]


def main():
    window = int(sys.argv[1], 0)
    number = re.search(r":(\d+)", os.environ.get("DISPLAY", ""))
    if not number:
        raise SystemExit("no usable DISPLAY")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect("\0/tmp/.X11-unix/X" + number.group(1))
    sock.sendall(struct.pack("<BBHHHHH", ord("l"), 0, 11, 0, 0, 0, 0))
    head = read_exact(sock, 8)
    read_exact(sock, 4 * struct.unpack_from("<H", head, 6)[0])
    if head[0] != 1:
        raise SystemExit("the X server refused the connection")
    protocols = intern_atom(sock, "WM_PROTOCOLS")
    delete = intern_atom(sock, "WM_DELETE_WINDOW")
    event = struct.pack("<BBHIII", 33, 32, 0, window, protocols, delete) + b"\0" * 16
    sock.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + event)
    sock.sendall(struct.pack("<BBH", 43, 0, 1))  # GetInputFocus: answered after the event went out
    reply(sock)
    sock.close()


main()
