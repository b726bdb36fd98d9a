#!/usr/bin/env python3
"""Writes the seed corpora of fuzz_pack_unpack, fuzz_pack_encrypted and
fuzz_pack_oldplug: valid V5 packets (clear and encrypted under the fuzzers'
key 00 01 ... 0F), the same packets as head and clear body before
encryption, and valid old plugin messages. Run from anywhere; the files land beside it."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
M = 0xFFFFFFFF
KEY = bytes(range(16))


def tea(block, k):
    y, z = struct.unpack(">II", block)
    s = 0
    for _ in range(16):
        s = (s + 0x9E3779B9) & M
        y = (y + ((((z << 4) & M) + k[0]) ^ ((z + s) & M) ^ ((z >> 5) + k[1]))) & M
        z = (z + ((((y << 4) & M) + k[2]) ^ ((y + s) & M) ^ ((y >> 5) + k[3]))) & M
    return struct.pack(">II", y, z)


def encrypt(msg):
    n = (8 - (len(msg) + 10) % 8) % 8
    stream = bytes([0x58 | n]) + b"\x5a" * (n + 2) + msg + bytes(7)
    k = struct.unpack(">4I", KEY)
    prev_c, prev_x, out = bytes(8), bytes(8), b""
    for i in range(0, len(stream), 8):
        x = bytes(a ^ b for a, b in zip(stream[i:i + 8], prev_c))
        c = bytes(a ^ b for a, b in zip(tea(x, k), prev_x))
        out, prev_c, prev_x = out + c, c, x
    return out


def field(tag, value):
    return struct.pack(">HI", tag, len(value)) + value


END = b"\xff" * 6


def record(*fields):
    return b"".join(fields) + END


def u8(v): return struct.pack(">B", v)
def u16(v): return struct.pack(">H", v)
def u32(v): return struct.pack(">I", v)
def u64(v): return struct.pack(">Q", v)


def v5(cmd, req, body, encrypt_it=False, ret=None):
    if ret is not None:
        body = struct.pack(">I32s", ret, b"") + (b"" if ret else body)
    elif encrypt_it:
        body = encrypt(body)
    if ret == 0 and encrypt_it:
        body = body[:36] + encrypt(body[36:])
    head_len = 74 + len(body) + 1
    head = struct.pack(">BII", 0x08, head_len, 0)
    head += struct.pack(">IIIBHBIIHIIIBBBQ", cmd, 0x11223344, 1000, 7, 2, req, 0x0A000001,
                        0, 0, 0x65432100, 1, 2, 0, 1 if encrypt_it else 0, 0, 0x5A00)
    head += bytes(range(1, 17))
    return head + body + b"\x09"


def old(plugin, typ, content, p0=0, p1=0):
    return struct.pack(">IIHHIHHIII", plugin, 0xCAFE, typ, 0, len(content), 3, 0x0A0B, p0, p1,
                       0) + content


def data(content, seq=0):
    return record(field(1, u32(seq)), field(2, u8(0)), field(3, u8(0)),
                  field(4, u16(len(content))), field(5, content))


def write(folder, name, blob):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    with open(os.path.join(HERE, folder, name), "wb") as f:
        f.write(blob)


lb = record(field(1, u32(7)))
user = record(field(1, u32(0x11223344)), field(2, u32(1005)), field(3, u32(3)), field(4, u32(1)),
              field(5, u32(0)), field(6, u64(0)), field(7, data(b"hello plugin data")))
task = record(field(1, u64(42)), field(2, u32(0x11223344)), field(3, u32(1005)), field(4, u8(1)),
              field(5, u8(1)), field(6, u16(9)), field(7, b"sleep -t1"))
hb_rsp = record(field(1, u8(1)), field(2, record(field(1, u32(1000)), field(2, u8(1)),
                                                    field(3, u32(5)))), field(3, u32(1500000000)))
U = "fuzz_pack_unpack_seeds"
write(U, "lb_status_clear", v5(202, 1, lb))
write(U, "lb_status_encrypted", v5(202, 1, lb, True))
write(U, "user_data_encrypted", v5(301, 1, user, True))
write(U, "task_request", v5(101, 1, task, True))
write(U, "proxy_raw", v5(1002, 1, bytes(range(80))))
write(U, "response_failed", v5(301, 0, b"", ret=15008))
write(U, "response_lb_status", v5(202, 0, lb, ret=0))
write(U, "response_heartbeat_encrypted", v5(801, 0, hb_rsp, True, ret=0))

# fuzz_pack_encrypted takes the 74-byte head and the body in clear; it
# encrypts, sets the length and appends the end byte itself.
E = "fuzz_pack_encrypted_seeds"
for name, cmd, req, body, ret in (("lb_status", 202, 1, lb, None), ("user_data", 301, 1, user, None),
                                  ("task_request", 101, 1, task, None),
                                  ("response_heartbeat", 801, 0, hb_rsp, 0),
                                  ("big_user_data", 301, 1,
                                   record(field(7, data(bytes(range(256)) * 60))), None)):
    write(E, name, v5(cmd, req, body, ret=ret)[:-1])

O = "fuzz_pack_oldplug_seeds"
write(O, "heartbeat", old(1003, 1, u32(1234), p0=5))
write(O, "exit", old(1003, 2, b""))
write(O, "user_data", old(1002, 5, b"old plugin user data", p0=0x00020000))
write(O, "old_data", old(1007, 6, b"old data"))
write(O, "op_log_item", old(1009, 9, b"operation text"))
write(O, "proxy", old(1011, 11, bytes(72)))
write(O, "op_log", old(1004, 12, b"op log content", p0=808, p1=3))
