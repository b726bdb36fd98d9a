#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_exec_report: three exec report datagrams,
one per terminal kind, laid out field by field. Run from anywhere; the files
land in seeds/ beside it."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FIXED_BLOCK = bytes([3] + [0] * 16 + [1] + [0] * 4 + [1] + [0] * 4)


def text16(b):
    return struct.pack(">H", len(b)) + b


def datagram(tty):
    body = b"".join([
        text16(b"/usr/bin/ls"),
        text16(b"ls~!@-l~!@/tmp~!@"),
        b"\x02",
        text16(b"(unknown)"),
        text16(b"(unknown OA name)"),
        text16(b"-bash "),
        b"\x00",
        struct.pack(">IIIIii", 1000, 1000, 1000, 1000, 4242, 4200),
        text16(b"/home/user"),
        struct.pack(">III", 0, 1700000000, 1700000000),
        tty,
        FIXED_BLOCK,
        struct.pack(">Iiiii", 123456, 4242, 4200, 1, 1),
        text16(b"/usr/lib/systemd/systemd"),
        text16(b"/sbin/init "),
    ])
    return struct.pack(">HHI", 0, 6, 8 + len(body)) + body


SEEDS = {
    "tty_name": b"\x01\x09/dev/tty1",
    "tty_pts": b"\x02" + struct.pack(">I", 3),
    "no_tty": b"\x03",
}

os.makedirs(os.path.join(HERE, "seeds"), exist_ok=True)
for name, tty in SEEDS.items():
    with open(os.path.join(HERE, "seeds", name), "wb") as f:
        f.write(datagram(tty))
