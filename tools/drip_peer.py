#!/usr/bin/python3
"""A C-STORE requester that sends its PDUs a byte at a time, as a slow link
or a hostile peer may: for the receive-memory benchmark and tests.

usage: drip_peer.py PORT [--whole] [--peers N] [--bytes B]
Stores one secondary capture data set of B pixel bytes (default 60 000) in
P-DATA-TF PDUs of 16 KB on 127.0.0.1:PORT, one byte per send with
TCP_NODELAY (--whole: each PDU in one send). --peers N runs N such peers at
once. Exit status 0 when every store got a success response."""
import socket
import struct
import sys
import threading
import time

APP = b"1.2.840.10008.3.1.1.1"
SC = b"1.2.840.10008.5.1.4.1.1.7"
IMPLICIT = b"1.2.840.10008.1.2"
INSTANCE = b"2.25.2718281828459045235.9.10\0"


def u16(v): return struct.pack(">H", v)
def u32(v): return struct.pack(">I", v)
def item(t, body): return bytes([t, 0]) + u16(len(body)) + body
def pdu(t, body): return bytes([t, 0]) + u32(len(body)) + body
def el(g, e, value): return struct.pack("<HHI", g, e, len(value)) + value


def request():
    fixed = u16(1) + u16(0) + b"ANY".ljust(16) + b"DRIP".ljust(16) + bytes(32)
    context = item(0x20, bytes([1, 0, 0, 0]) + item(0x30, SC) + item(0x40, IMPLICIT))
    user = item(0x50, item(0x51, u32(16384)) + item(0x52, b"1.2.3.4") + item(0x55, b"DRIP"))
    return pdu(1, fixed + item(0x10, APP) + context + user)


def store_pdus(pixel_bytes):
    body = el(0, 2, SC + b"\0") + el(0, 0x100, b"\x01\x00") + el(0, 0x110, b"\x07\x00") + \
        el(0, 0x700, b"\0\0") + el(0, 0x800, b"\0\0") + el(0, 0x1000, INSTANCE)
    command = el(0, 0, struct.pack("<I", len(body))) + body
    data = el(0x0008, 0x0016, SC + b"\0") + el(0x0008, 0x0018, INSTANCE) + \
        el(0x7FE0, 0x0010, bytes(i % 251 for i in range(pixel_bytes + pixel_bytes % 2)))
    pdus = [pdu(4, u32(len(command) + 2) + b"\x01\x03" + command)]
    step = 16384 - 6
    for at in range(0, len(data), step):
        piece = data[at:at + step]
        last = at + step >= len(data)
        pdus.append(pdu(4, u32(len(piece) + 2) + bytes([1, 2 if last else 0]) + piece))
    return pdus


def read_pdu(s):
    data = b""
    while len(data) < 6 or len(data) < 6 + struct.unpack(">I", data[2:6])[0]:
        more = s.recv(65536)
        if not more:
            return data
        data += more
    return data


def store(port, whole, pixel_bytes, results):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s.sendall(request())
            if not read_pdu(s).startswith(b"\x02"):
                results.append(False)
                return
            for p in store_pdus(pixel_bytes):
                if whole:
                    s.sendall(p)
                else:
                    for i in range(len(p)):
                        s.send(p[i:i + 1])
            rsp = read_pdu(s)
            status = rsp.find(struct.pack("<HHI", 0, 0x900, 2))
            ok = rsp.startswith(b"\x04") and status >= 0 and rsp[status + 8:status + 10] == b"\0\0"
            s.sendall(pdu(5, bytes(4)))
            try:
                read_pdu(s)
            except OSError:
                pass
            results.append(ok)
    except OSError:
        results.append(False)


def main(argv):
    port = int(argv[1])
    whole = "--whole" in argv
    peers = int(argv[argv.index("--peers") + 1]) if "--peers" in argv else 1
    pixel_bytes = int(argv[argv.index("--bytes") + 1]) if "--bytes" in argv else 60000
    results = []
    threads = [threading.Thread(target=store, args=(port, whole, pixel_bytes, results)) for _ in range(peers)]
    for t in threads:
        t.start()
        time.sleep(0.01)
    for t in threads:
        t.join(300)
    return 0 if len(results) == peers and all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
