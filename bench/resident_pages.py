#!/usr/bin/env python3
"""Resident memory of a group of processes with every physical page counted once, in KiB.

PSS divides each shared page among every process on the machine that maps it, so it moves as
other programs using the same libraries start and end. This counts the group's own pages as if
it ran alone. Page frame numbers are only readable with CAP_SYS_ADMIN; without them it prints
nothing.
  resident_pages.py PID...
"""
import struct
import sys

PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1
SKIPPED = {"[vsyscall]", "[vvar]", "[vvar_vclock]", "[vdso]"}


def frames(pid):
    found = set()
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for line in maps:
            fields = line.split(None, 5)
            if len(fields) > 5 and fields[5].strip() in SKIPPED:
                continue
            low, high = (int(x, 16) for x in fields[0].split("-"))
            try:
                pagemap.seek(low // 4096 * 8)
                entries = pagemap.read((high - low) // 4096 * 8)
            except OSError:
                continue
            for (entry,) in struct.iter_unpack("<Q", entries):
                if entry & PRESENT:
                    found.add(entry & PFN_MASK)
    return found


def main():
    pages = set()
    for pid in sys.argv[1:]:
        try:
            pages |= frames(pid)
        except OSError:
            pass
    pages.discard(0)  # frame numbers hidden: no figure
    if pages:
        print(len(pages) * 4)


if __name__ == "__main__":
    main()
