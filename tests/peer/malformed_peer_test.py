#!/usr/bin/python3
"""Hostile peers against the store-and-echo server (-sc, looping) and the
forwarding gateway (-fe): a table of malformed streams sent by a client, and
hostile remotes behind the gateway. A table of PDUs that cannot be taken,
sent once the association stands, against -sc, -ss, -se and -fe: each gets
the provider's A-ABORT at once and the next peer is served. After each the process is still running
and serves a well-formed association at once (echoscu with short time-outs).
Every stream closes its socket when sent, so the server's receive time-out
never comes into play."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, finish, free_port, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
os.environ["TCP_NODELAY"] = "1"

APP = b"1.2.840.10008.3.1.1.1"
VERIFY = b"1.2.840.10008.1.1"
SC = b"1.2.840.10008.5.1.4.1.1.7"
IMPLICIT = b"1.2.840.10008.1.2"


def u16(v): return struct.pack(">H", v)
def u32(v): return struct.pack(">I", v)
def item(t, body): return bytes([t, 0]) + u16(len(body) & 0xFFFF) + body
def pdu(t, body): return bytes([t, 0]) + u32(len(body)) + body
def fixed(called=b"ANY", calling=b"HOSTILE"):
    return u16(1) + u16(0) + called.ljust(16) + calling.ljust(16) + bytes(32)
def context(cid, abstract, syntaxes):
    return item(0x20, bytes([cid, 0, 0, 0]) + item(0x30, abstract) + b"".join(item(0x40, s) for s in syntaxes))
def user_info(klass=b"1.2.3.4", version=b"HOSTILE"):
    return item(0x50, item(0x51, u32(16384)) + item(0x52, klass) + item(0x55, version))
def request(items=None):
    if items is None:
        items = item(0x10, APP) + context(1, VERIFY, [IMPLICIT]) + context(3, SC, [IMPLICIT]) + user_info()
    return pdu(1, fixed() + items)
def pdv(cid, control, data): return u32(len(data) + 2) + bytes([cid, control]) + data
def el(g, e, value): return struct.pack("<HHI", g, e, len(value)) + value
def command(field, extra=b""):
    body = el(0, 2, VERIFY if field == 0x30 else SC + b"\0") + el(0, 0x100, struct.pack("<H", field)) + \
        el(0, 0x110, b"\x01\x00") + el(0, 0x800, b"\x01\x01" if field == 0x30 else b"\x00\x00") + extra
    return el(0, 0, struct.pack("<I", len(body))) + body
ECHO = command(0x30)
STORE = command(0x01, el(0, 0x1000, b"1.2.3.4\0") + el(0, 0x700, b"\0\0"))
ASSOC = request()


def nested(depth):
    """depth sequences of undefined length, each in an item of the one above."""
    head = struct.pack("<HHI", 0x0008, 0x1115, 0xFFFFFFFF) + struct.pack("<HHI", 0xFFFE, 0xE000, 0xFFFFFFFF)
    tail = struct.pack("<HHI", 0xFFFE, 0xE00D, 0) + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
    return head * depth + tail * depth


# (name, bytes sent after connecting). An entry that is a list is sent piece
# by piece with a short pause, for peers that vanish between pieces.
STREAMS = [
    ("connect and close", b""),
    ("three bytes of a PDU header", b"\x01\x00\x00"),
    ("request cut inside its fixed part", ASSOC[:40]),
    ("request cut inside its items", ASSOC[:len(ASSOC) - 20]),
    ("request length 0xFFFFFFFF", b"\x01\x00" + u32(0xFFFFFFFF) + ASSOC[6:]),
    ("request length below 68", b"\x01\x00" + u32(10) + ASSOC[6:]),
    ("request length longer than its bytes", b"\x01\x00" + u32(len(ASSOC) + 1000) + ASSOC[6:]),
    ("request length shorter than its items", b"\x01\x00" + u32(len(ASSOC) - 30) + ASSOC[6:]),
    ("request with no presentation contexts", request(item(0x10, APP) + user_info())),
    ("request with no items at all", pdu(1, fixed())),
    ("context length 0xFFFF", request(item(0x10, APP) + b"\x20\x00\xff\xff" + context(1, VERIFY, [IMPLICIT])[4:] +
                                      user_info())),
    ("context length 0", request(item(0x10, APP) + b"\x20\x00\x00\x00" + user_info())),
    ("abstract syntax of 65 characters", request(item(0x10, APP) + context(1, b"1." * 32 + b"1", [IMPLICIT]) +
                                                 user_info())),
    ("transfer syntax of 200 characters", request(item(0x10, APP) + context(1, VERIFY, [b"1" * 200]) + user_info())),
    ("application context of 100 characters", request(item(0x10, b"9" * 100) + context(1, VERIFY, [IMPLICIT]) +
                                                       user_info())),
    ("class UID sub-item of 80 characters", request(item(0x10, APP) + context(1, VERIFY, [IMPLICIT]) +
                                                    user_info(klass=b"2" * 80))),
    ("version name sub-item of 65 characters", request(item(0x10, APP) + context(1, VERIFY, [IMPLICIT]) +
                                                       user_info(version=b"V" * 65))),
    ("user information length 0xFFFF", request(item(0x10, APP) + context(1, VERIFY, [IMPLICIT]) +
                                               b"\x50\x00\xff\xff" + user_info()[4:])),
    ("unknown item type in a request", request(item(0x10, APP) + item(0x99, b"x" * 10) + user_info())),
    ("acceptance item in a request", request(item(0x10, APP) + item(0x21, bytes(4) + item(0x40, IMPLICIT)) +
                                             user_info())),
    ("P-DATA before any association", pdu(4, pdv(1, 3, ECHO))),
    ("release request before any association", pdu(5, bytes(4))),
    ("abort before any association", pdu(7, bytes(4))),
    ("acceptance sent to an acceptor", pdu(2, fixed() + item(0x10, APP) + user_info())),
    ("PDU type 0xFF", b"\xff\x00" + u32(4) + bytes(4)),
    ("1 000 bytes of noise", bytes((i * 73 + 41) % 256 for i in range(1000))),
    ("request over the 1 MB cap", b"\x01\x00" + u32(2 << 20) + fixed() + b"\x10" * 4096),
    ("PDV longer than its PDU", ASSOC + b"\x04\x00" + u32(20) + u32(200) + b"\x01\x03" + ECHO[:14]),
    ("PDV item length 0", ASSOC + pdu(4, u32(0) + pdu(4, pdv(1, 3, ECHO)))),
    ("P-DATA length 0xFFFFFFFF", ASSOC + b"\x04\x00" + u32(0xFFFFFFFF) + pdv(1, 3, ECHO)),
    ("peer vanishes mid-PDU", ASSOC + pdu(4, pdv(1, 3, ECHO))[:20]),
    ("peer aborts mid-data-set", ASSOC + pdu(4, pdv(3, 3, STORE)) + pdu(4, pdv(3, 0, el(0x0008, 0x0016, SC))) +
     pdu(7, bytes(4))),
    ("element length 0xFFFFFFFF in a command", ASSOC + pdu(4, pdv(1, 3, el(0, 0, b"\x10\0\0\0") +
                                                                  struct.pack("<HHI", 0, 0x100, 0xFFFFFFFF) + b"\x30\0"))),
    ("element longer than the command", ASSOC + pdu(4, pdv(1, 3, struct.pack("<HHI", 0, 0x100, 5000) + b"\x30\0"))),
    ("sequences 10 000 deep", ASSOC + pdu(4, pdv(3, 3, STORE)) + b"".join(
        pdu(4, pdv(3, 0, chunk)) for chunk in [nested(10000)[i:i + 4096] for i in range(0, 160000, 4096)]) +
     pdu(4, pdv(3, 2, b""))),
    ("second request inside the association", ASSOC + ASSOC),
    ("unknown PDU type inside the association", ASSOC + b"\x09\x00" + u32(4) + bytes(4)),
    ("thousand empty PDVs without a last fragment", ASSOC + pdu(4, pdv(1, 1, b"") * 1000)),
    ("command that is noise", ASSOC + pdu(4, pdv(1, 3, bytes((i * 31) % 256 for i in range(300))))),
    ("echo then vanish without release", ASSOC + pdu(4, pdv(1, 3, ECHO))),
]


def provider_abort(reason): return b"\x07\x00" + u32(4) + bytes([0, 0, 2, reason])


# (name, bytes sent once the association stands, A-ABORT reason expected).
# Each PDU that cannot be taken ends the association at once: the server
# answers with the provider's A-ABORT and closes, the peer's side still open.
ABORTS = [
    ("PDV length 1", b"\x04\x00" + u32(5) + u32(1) + b"\x01", 6),
    ("PDV past its PDU", b"\x04\x00" + u32(20) + u32(200) + b"\x01\x03" + ECHO[:14], 6),
    ("message mixing contexts", pdu(4, pdv(1, 1, ECHO[:20])) + pdu(4, pdv(3, 3, ECHO[20:])), 6),
    ("message mixing command and data", pdu(4, pdv(1, 1, ECHO[:20]) + pdv(1, 2, ECHO[20:])), 6),
    ("undefined PDU type 0x09", b"\x09\x00" + u32(4) + bytes(4), 1),
    ("A-ASSOCIATE-RQ inside the association", ASSOC, 2),
    ("A-ASSOCIATE-RJ inside the association", b"\x03\x00" + u32(4) + bytes([0, 1, 1, 1]), 2),
]


def read_pdu(s, deadline):
    """One whole PDU, or what came before the deadline or the close."""
    data = b""
    while time.monotonic() < deadline:
        want = 6 if len(data) < 6 else 6 + struct.unpack(">I", data[2:6])[0]
        if len(data) >= want:
            return data[:want], data[want:]
        s.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            more = s.recv(65536)
        except OSError:
            break
        if not more:
            break
        data += more
    return data, b""


def associate(port, seconds=5):
    """A connection whose association stands, and the bytes read past the
    acceptance. A server that listens anew for each association (-ss, -se)
    may be between two listens: the connection is tried again, bounded."""
    deadline = time.monotonic() + seconds
    while True:
        s = None
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(ASSOC)
            ac, rest = read_pdu(s, time.monotonic() + 5)
            if ac.startswith(b"\x02"):
                return s, ac, rest
            s.close()
            if ac or time.monotonic() > deadline:
                return None, ac, b""
        except OSError:
            if s:
                s.close()
            if time.monotonic() > deadline:
                return None, b"", b""
        time.sleep(0.05)


def malformed_after_association(port, data):
    """Associates, sends data, keeps its side open: returns what came back
    after the acceptance and the seconds until the server closed."""
    s, ac, rest = associate(port)
    if s is None:
        return None, ac, 0.0
    with s:
        start = time.monotonic()
        s.sendall(data)
        back = rest
        deadline = start + 5
        while time.monotonic() < deadline:
            s.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                more = s.recv(65536)
            except OSError:
                break
            if not more:
                break
            back += more
        return back, ac, time.monotonic() - start


def store_once(port):
    """A well-formed C-STORE of a tiny data set: true when the response says success."""
    data_set = el(0x0008, 0x0016, SC + b"\0") + el(0x0008, 0x0018, b"1.2.3.4\0")
    s, ac, rest = associate(port)
    if s is None:
        return False
    with s:
        s.sendall(pdu(4, pdv(3, 3, STORE)) + pdu(4, pdv(3, 2, data_set)))
        rsp, rest = read_pdu(s, time.monotonic() + 10)
        s.sendall(pdu(5, bytes(4)))
        status = rsp.find(struct.pack("<HHI", 0, 0x900, 2))
        return rsp.startswith(b"\x04") and status >= 0 and rsp[status + 8:status + 10] == b"\0\0"


def run_aborts(label, port, proc, well_formed):
    for name, data, reason in ABORTS:
        back, ac, seconds = malformed_after_association(port, data)
        check(back is not None, f"{label}: {name}: no association ({ac!r})")
        if back is None:
            continue
        check(back == provider_abort(reason), f"{label}: {name}: sent {back.hex()}, not the A-ABORT (2, {reason})")
        check(seconds < 1.0, f"{label}: {name}: closed after {seconds:.2f} s")
        check(proc.poll() is None, f"{label}: {name}: process ended with {proc.returncode}")
        if proc.poll() is not None:
            return
        start = time.monotonic()
        ok, out = well_formed(port)
        check(ok and time.monotonic() - start < 5, f"{label}: {name}: next peer not served at once", out)


def hostile(port, data):
    """Connects, sends, takes what comes back for a moment, closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        try:
            if data:
                s.sendall(data)
            s.settimeout(0.3)
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline:
                if not s.recv(65536):
                    break
        except OSError:
            pass  # reset by the server, or it stopped reading: both fine


def echo(port, seconds=15, abort=False):
    r = subprocess.run(["echoscu", "-to", "10", "-ta", "10", "-td", "10"] + (["--abort"] if abort else []) +
                       ["127.0.0.1", str(port)], capture_output=True, text=True, timeout=seconds)
    return r.returncode == 0, r.stdout + r.stderr


def run_table(label, port, proc):
    for name, data in STREAMS:
        try:
            hostile(port, data)
        except OSError as e:
            check(False, f"{label}: {name}: could not connect ({e})")
            continue
        check(proc.poll() is None, f"{label}: {name}: process ended with {proc.returncode}")
        if proc.poll() is not None:
            return
        ok, out = echo(port)
        check(ok, f"{label}: {name}: no well-formed association afterwards", out)


class HostileRemote:
    """A remote behind the gateway: the first association meets the hostile
    behaviour, every later one is passed through to the real peer."""

    def __init__(self, behaviour, real_port):
        self.behaviour = behaviour
        self.real_port = real_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.first = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            if self.first:
                self.first = False
                threading.Thread(target=self.misbehave, args=(conn,), daemon=True).start()
            else:
                threading.Thread(target=self.relay, args=(conn,), daemon=True).start()

    def misbehave(self, conn):
        with conn:
            conn.settimeout(5)
            try:
                conn.recv(65536)
                if self.behaviour == "reject":
                    conn.sendall(b"\x03\x00" + u32(4) + bytes([0, 1, 1, 1]))
                elif self.behaviour == "abort":
                    conn.sendall(b"\x07\x00" + u32(4) + bytes([0, 0, 2, 0]))
                elif self.behaviour == "garbage":
                    conn.sendall(bytes((i * 57 + 3) % 256 for i in range(700)))
                elif self.behaviour == "silent":
                    time.sleep(1.0)  # never answers, then closes
                time.sleep(0.3)
            except OSError:
                pass

    def relay(self, conn):
        try:
            real = socket.create_connection(("127.0.0.1", self.real_port), timeout=10)
        except OSError:
            conn.close()
            return

        def pump(a, b):
            try:
                while True:
                    data = a.recv(65536)
                    if not data:
                        break
                    b.sendall(data)
            except OSError:
                pass
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        t = threading.Thread(target=pump, args=(real, conn), daemon=True)
        t.start()
        pump(conn, real)
        t.join(15)
        conn.close()
        real.close()

    def close(self):
        self.listener.close()


def main():
    with tempfile.TemporaryDirectory() as work, Children() as children:
        store_dir = os.path.join(work, "stored")
        os.makedirs(store_dir)
        remote_port = free_port()
        remote = children.start(["storescp", "--fork", "-od", store_dir, str(remote_port)], work, "storescp.log")
        wait_listening(remote_port, remote)

        sc_port = free_port()
        sc = children.start([tool, "-sc", str(sc_port)], work, "sc.log")
        wait_listening(sc_port, sc)
        run_aborts("-sc", sc_port, sc, echo)
        run_table("-sc", sc_port, sc)

        ss_port = free_port()
        ss = children.start([tool, "-ss", str(ss_port)], work, "ss.log")
        wait_listening(ss_port, ss)
        run_aborts("-ss", ss_port, ss, lambda port: (store_once(port), "no C-STORE response"))
        children.stop(ss)

        se_port = free_port()
        se = children.start([tool, "-se", str(se_port)], work, "se.log")
        wait_listening(se_port, se)
        run_aborts("-se", se_port, se, lambda port: echo(port, abort=True))
        children.stop(se)

        fe_port = free_port()
        fe = children.start([tool, "-fe", str(fe_port), "127.0.0.1", str(remote_port), "0"], work, "fe.log")
        wait_listening(fe_port, fe)
        run_aborts("-fe", fe_port, fe, echo)
        run_table("-fe", fe_port, fe)

        for behaviour in ("reject", "abort", "garbage", "silent"):
            hostile_remote = HostileRemote(behaviour, remote_port)
            port = free_port()
            gw = children.start([tool, "-fe", str(port), "127.0.0.1", str(hostile_remote.port), "0"], work,
                                f"fe-{behaviour}.log")
            wait_listening(port, gw)
            ok, out = echo(port)  # meets the hostile remote; either answer is fine
            check(gw.poll() is None, f"remote that answers {behaviour}: gateway ended with {gw.returncode}")
            ok, out = echo(port)
            check(ok, f"remote that answers {behaviour}: no well-formed association afterwards", out)
            children.stop(gw)
            hostile_remote.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
