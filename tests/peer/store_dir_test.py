#!/usr/bin/python3
"""Servers that keep what they receive (DICOM_STORE_DIR), with DCMTK storescu
as the sender: -sc stores three files, each valid by dcmftest and equal to
its original by dcmdump, with one "dicom: stored" line each; -ss -1 as well.
A folder the server cannot write answers 0xA700 with a cause line; a hostile
SOP Instance UID answers 0xC000 and never becomes a path; a link planted at
the final name is replaced, never followed; a peer that aborts midway leaves
no file behind."""
import os
import re
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, data_set_dump, finish, free_port  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
sys.path.insert(0, os.path.join(source_dir, "tools"))
import make_archive  # noqa: E402
ENV = dict(os.environ, TCP_NODELAY="1", DICOM_TIMEOUT="10")
SC = "1.2.840.10008.5.1.4.1.1.7"


def make_file(directory, name, sop_uid=None):
    """One secondary capture file by dump2dcm; sop_uid replaces its SOP Instance UID."""
    text = make_archive.dump_text("DOE^JOHN", "12345", "20240102", 1, "1", name)
    if sop_uid is not None:
        text = re.sub(r"\(0008,0018\) UI \[[^]]*\]", f"(0008,0018) UI [{sop_uid}]", text)
        text = re.sub(r"\(0002,0003\) UI \[[^]]*\]", f"(0002,0003) UI [{sop_uid}]", text)
    base = os.path.join(directory, f"img_{name}")
    with open(base + ".txt", "w") as f:
        f.write(text)
    subprocess.run(["dump2dcm", "+te", base + ".txt", base + ".dcm"], check=True, timeout=30, capture_output=True)
    os.remove(base + ".txt")
    return base + ".dcm"


def wait_bound(port, proc, seconds=10):
    """Waits until something listens on port, over IPv4 or dual-stack IPv6, without connecting (a -1 server
    takes a probe as its association)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"server exited with {proc.returncode} before listening")
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            if not os.path.exists(table):
                continue
            with open(table) as rows:
                if any(r.split()[1].endswith(f":{port:04X}") and r.split()[3] == "0A" for r in rows.readlines()[1:]):
                    return
        time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


def start_server(children, work, args, directory, log, as_nobody=False):
    port = free_port()
    command = [tool] + args + [str(port)]
    if as_nobody:
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
    log_path = os.path.join(work, log)
    with open(log_path, "wb") as out:
        proc = subprocess.Popen(command, cwd=source_dir, stdout=subprocess.DEVNULL, stderr=out,
                                env=dict(ENV, DICOM_STORE_DIR=directory))
    children.procs.append(proc)
    wait_bound(port, proc)
    return proc, port, log_path


def store(port, files):
    return subprocess.run(["storescu", "-aet", "STORESCU", "127.0.0.1", str(port)] + files, capture_output=True,
                          text=True, timeout=60, env=ENV)


def stored_lines(log_path):
    with open(log_path) as f:
        return [line for line in f.read().splitlines() if line.startswith("dicom: ")]


def grouped(n):
    return f"{n:,}".replace(",", " ")


def pdu(t, body):
    return bytes([t, 0]) + struct.pack(">I", len(body)) + body


def item(t, body):
    return bytes([t, 0]) + struct.pack(">H", len(body)) + body


def abort_midway(port):
    """Associates, sends a C-STORE request and half its data set, then aborts."""
    rq = (struct.pack(">HH", 1, 0) + b"ANY-SCP".ljust(16) + b"ABORTER".ljust(16) + bytes(32) +
          item(0x10, b"1.2.840.10008.3.1.1.1") +
          item(0x20, bytes([1, 0, 0, 0]) + item(0x30, SC.encode()) + item(0x40, b"1.2.840.10008.1.2")) +
          item(0x50, item(0x51, struct.pack(">I", 16384))))
    with socket.create_connection(("127.0.0.1", port), timeout=10) as conn:
        conn.sendall(pdu(1, rq))
        head = conn.recv(6)
        check(head[:1] == b"\x02", "abort midway: associated", head)
        conn.recv(struct.unpack(">I", head[2:6])[0], socket.MSG_WAITALL)

        def el(g, e, v):
            return struct.pack("<HHI", g, e, len(v)) + v
        body = (el(0, 2, SC.encode() + b"\0") + el(0, 0x100, struct.pack("<H", 1)) + el(0, 0x110, struct.pack("<H", 1)) +
                el(0, 0x700, struct.pack("<H", 0)) + el(0, 0x800, struct.pack("<H", 0x0102)) + el(0, 0x1000, b"1.2.3.4\0"))
        command = el(0, 0, struct.pack("<I", len(body))) + body
        conn.sendall(pdu(4, struct.pack(">I", len(command) + 2) + bytes([1, 3]) + command))
        half = el(8, 0x16, SC.encode() + b"\0") + el(8, 0x18, b"1.2.3.4\0")
        conn.sendall(pdu(4, struct.pack(">I", len(half) + 2) + bytes([1, 0]) + half))  # not the last fragment
        conn.sendall(pdu(7, bytes([0, 0, 0, 0])))
        time.sleep(0.3)


with tempfile.TemporaryDirectory() as work, Children() as children:
    # A value that names no folder is refused before anything listens.
    for value in [os.path.join(work, "missing"), os.path.abspath(__file__)]:
        bad = subprocess.run([tool, "-sc", "-1", str(free_port())], cwd=source_dir, capture_output=True, text=True,
                             timeout=30, env=dict(ENV, DICOM_STORE_DIR=value))
        check(bad.returncode == 1 and len(bad.stderr.splitlines()) == 1 and
              bad.stderr.startswith(f'dicom: DICOM_STORE_DIR takes an existing folder, not "{value}"'),
              f"DICOM_STORE_DIR={value}: refused", bad.stderr)
    files_dir = os.path.join(work, "files")
    os.mkdir(files_dir)
    files = [make_file(files_dir, n) for n in (1, 2, 3)]
    uids = [f"2.25.3390123456789012345.1.1.{n}" for n in (1, 2, 3)]

    # -sc (looping) and -ss -1: three files kept, each valid and equal, one line each.
    for args in (["-sc"], ["-ss", "-1"]):
        out = os.path.join(work, "out" + args[0])
        os.mkdir(out)
        server, port, log = start_server(children, work, args, out, "server.log")
        sent = store(port, files)
        check(sent.returncode == 0, f"{args}: storescu succeeded", sent.stderr)
        if args == ["-ss", "-1"]:
            server.wait(timeout=20)
        else:
            time.sleep(0.3)
            children.stop(server)
        kept = sorted(os.listdir(out))
        check(kept == sorted(u + ".dcm" for u in uids), f"{args}: one file per instance, nothing else", kept)
        for original, uid in zip(files, uids):
            path = os.path.join(out, uid + ".dcm")
            if not os.path.exists(path):
                continue
            ftest = subprocess.run(["dcmftest", path], capture_output=True, text=True, timeout=30)
            check(ftest.stdout.startswith("yes:"), f"{args}: {uid} valid by dcmftest", ftest.stdout)
            check(data_set_dump(path) == data_set_dump(original, True), f"{args}: {uid} equal to the original by dcmdump",
                  "\n".join(data_set_dump(path)))
        lines = stored_lines(log)
        wanted = [f"dicom: stored {u} (Secondary Capture Image Storage) from STORESCU, "
                  f"{grouped(os.path.getsize(os.path.join(out, u + '.dcm')))} bytes"
                  for u in uids if os.path.exists(os.path.join(out, u + ".dcm"))]
        check(lines == wanted, f"{args}: one stored line per instance", "\n".join(lines))

    # A folder the server cannot write: 0xA700 and a cause line, no file.
    locked = os.path.join(work, "locked")
    os.mkdir(locked)
    os.chmod(locked, 0o555)
    os.chmod(work, 0o755)
    server, port, log = start_server(children, work, ["-sc"], locked, "locked.log", as_nobody=os.geteuid() == 0)
    sent = subprocess.run(["storescu", "-v", "127.0.0.1", str(port), files[0]], capture_output=True, text=True,
                          timeout=60, env=ENV)
    time.sleep(0.3)
    children.stop(server)
    check("Received Store Response (Refused: OutOfResources)" in sent.stderr, "read-only folder: storescu got 0xA700",
          sent.stdout + sent.stderr)
    lines = stored_lines(log)
    check(len(lines) == 1 and lines[0].startswith(f"dicom: cannot store {uids[0]} (Secondary Capture Image Storage)"
                                                   " from STORESCU: ") and
          lines[0].endswith("Permission denied; answered status 0xa700 (out of resources)"),
          "read-only folder: one cause line", "\n".join(lines))
    check(os.listdir(locked) == [], "read-only folder: nothing written", os.listdir(locked))

    # A hostile UID, a planted link and an abort midway, on one looping -sc.
    out = os.path.join(work, "kept")
    os.mkdir(out)
    victim = os.path.join(work, "victim")
    with open(victim, "w") as f:
        f.write("untouched")
    os.symlink(victim, os.path.join(out, uids[1] + ".dcm"))
    hostile = make_file(files_dir, 9, sop_uid="../../escaped")
    server, port, log = start_server(children, work, ["-sc"], out, "kept.log")
    sent = subprocess.run(["storescu", "-v", "-nh", "-aet", "STORESCU", "127.0.0.1", str(port), hostile, files[1]],
                          capture_output=True, text=True, timeout=60, env=ENV)
    check("Received Store Response (Error: CannotUnderstand)" in sent.stderr, "hostile UID: storescu got 0xC000",
          sent.stdout + sent.stderr)
    abort_midway(port)
    time.sleep(0.3)
    children.stop(server)
    lines = stored_lines(log)
    check(any(l.startswith('dicom: not stored: SOP Instance UID "../../escaped" (Secondary Capture Image Storage) '
                           "from STORESCU is not digits and dots; answered status 0xc000") for l in lines),
          "hostile UID: refused with its line", "\n".join(lines))
    check(not os.path.exists(os.path.join(work, "escaped.dcm")) and not os.path.exists(os.path.join(work, "..", "escaped.dcm")),
          "hostile UID: no file outside the folder")
    with open(victim) as f:
        check(f.read() == "untouched", "planted link: the file it points to is untouched")
    planted = os.path.join(out, uids[1] + ".dcm")
    check(stat.S_ISREG(os.lstat(planted).st_mode) and data_set_dump(planted) == data_set_dump(files[1], True),
          "planted link: replaced by the received file")
    check(sorted(os.listdir(out)) == [uids[1] + ".dcm"], "abort midway: no other file, whole or partial",
          os.listdir(out))

sys.exit(finish())
