#!/usr/bin/python3
"""Words the tool refuses before it connects or listens, and peer text in
cause lines.

One table of bad words (ports, hosts, titles, DICOM_EXIT values): each gives
its exit status and its one added line, and a listening fake peer on the
port the word would have reached sees no connection. A calling title with a
line break, sent into the looping -sc, comes back in one cause line with the
break shown escaped.

Run as: inputs_test.py <path-of-dicom> <source-dir>
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peer"))
from peer_support import Children, check, finish, free_port, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
BASE_ENV = {k: v for k, v in os.environ.items() if not k.startswith("DICOM_")}


def port_line(word):
    return f'dicom: port "{word}" is neither a number from 1 to 65535 nor a service name this system knows'


def title_line(which, title):
    what = "is only blanks" if title else "is empty"
    return f'dicom: {which} AE title "{title}" {what}; a title needs a character other than a blank'


def added(stderr):
    return [line for line in stderr.splitlines() if line.startswith("dicom: ")]


def run(words, env=None, seconds=30):
    environment = dict(BASE_ENV, **(env or {}))
    return subprocess.run([tool] + words, cwd=source_dir, capture_output=True, text=True, timeout=seconds,
                          env=environment)


def bad_words(work):
    """Each row against a fake peer that listens and must see nothing."""
    peer = socket.socket()
    peer.bind(("127.0.0.1", 0))
    peer.listen(8)
    peer.setblocking(False)
    p = str(peer.getsockname()[1])
    f = os.path.join(work, "f.dcm")
    conventional = {"DICOM_EXIT": "conventional"}
    # (words, environment, status, added lines)
    rows = [
        (["127.0.0.1", "70000"], None, 0, [port_line("70000")]),
        (["127.0.0.1", "70000"], conventional, 1, [port_line("70000")]),
        (["127.0.0.1", p + "x"], None, 0, [port_line(p + "x")]),
        (["-f", "127.0.0.1", "-1", "STUDY"], None, 0, [port_line("-1")]),
        (["-m", "127.0.0.1", "0"], None, 0, [port_line("0")]),
        (["-t", f, "127.0.0.1", "65536"], None, 1, [port_line("65536")]),
        (["-fe", "0", "127.0.0.1", p], None, 1, [port_line("0")]),
        (["-fe", "11600", "127.0.0.1", "+" + p], None, 1, [port_line("+" + p)]),
        (["-sc", "-1", "111120"], None, 16, [port_line("111120")]),
        (["-se", "-1", "104x"], None, 0, [port_line("104x")]),
        (["-se", "104x"], None, 16, [port_line("104x")]),
        (["-ss", "0"], None, 16, [port_line("0")]),
        (["-ss", "0"], conventional, 1, [port_line("0")]),
        (["192.168.1.300", p], None, 0, ["dicom: cannot resolve host 192.168.1.300: Name or service not known"]),
        (["-f", "999.1.1.1", p, "STUDY"], conventional, 1,
         ["dicom: cannot resolve host 999.1.1.1: Name or service not known"]),
        (["-l:", "-r:ORTHANC", "127.0.0.1", p], None, 1, [title_line("calling", "")]),
        (["-l:ME", "-r:    ", "127.0.0.1", p], None, 1, [title_line("called", "    ")]),
        (["-l:", "-sc", "-1", p], conventional, 1, [title_line("calling", "")]),
        (["-t", f, "127.0.0.1", p, " "], None, 1, [title_line("the send entry's calling", " ")]),
        (["-t", f, "127.0.0.1", p, "ME", ""], None, 1, [title_line("the send entry's called", "")]),
        (["127.0.0.1", p], {"DICOM_EXIT": "yes"}, 1,
         ['dicom: DICOM_EXIT takes "specified" or "conventional", not "yes"']),
        (["127.0.0.1", p], {"DICOM_EXIT": "Conventional"}, 1,
         ['dicom: DICOM_EXIT takes "specified" or "conventional", not "Conventional"']),
    ]
    try:
        for words, env, status, lines in rows:
            what = f"{env or ''} {' '.join(words)!r}"
            r = run(words, env)
            check(r.returncode == status, f"{what}: status {status}", r.returncode)
            check(added(r.stderr) == lines, f"{what}: its one line", r.stderr)
            try:
                conn, _ = peer.accept()
                conn.close()
                check(False, f"{what}: the fake peer saw a connection")
            except BlockingIOError:
                pass
    finally:
        peer.close()
    # A send entry title that looks like an option goes as given, after its warning.
    r = run(["-t", f, "127.0.0.1", free_port_text(), "-l:ME", "-r:ARCHIVE"])
    warnings = [line for line in added(r.stderr) if "looks like an option" in line]
    check(warnings == ['dicom: the send entry\'s calling AE title "-l:ME" looks like an option; the send entry '
                       'takes its titles as plain words and sends it as given',
                       'dicom: the send entry\'s called AE title "-r:ARCHIVE" looks like an option; the send entry '
                       'takes its titles as plain words and sends it as given'], "-t titles like options: warned",
          r.stderr)


def free_port_text():
    return str(free_port())


# PDU bytes of an association request for the verification class.
def item(t, body):
    return bytes([t, 0]) + struct.pack(">H", len(body)) + body


def associate_rq(calling, called=b"ANY-SCP"):
    context = item(0x20, bytes([1, 0, 0, 0]) + item(0x30, b"1.2.840.10008.1.1") + item(0x40, b"1.2.840.10008.1.2"))
    user = item(0x50, item(0x51, struct.pack(">I", 16384)) + item(0x52, b"1.2.3.4"))
    body = (struct.pack(">HH", 1, 0) + called.ljust(16) + calling.ljust(16) + bytes(32) +
            item(0x10, b"1.2.840.10008.3.1.1.1") + context + user)
    return bytes([1, 0]) + struct.pack(">I", len(body)) + body


def forged_title(work, children):
    """A calling title holding a line break, aborted after the acceptance: one cause line, escaped."""
    port = free_port()
    log = os.path.join(work, "sc.log")
    proc = children.start([tool, "-sc", str(port)], work, "sc.log")
    wait_listening(port, proc)
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(associate_rq(b"EVIL\ndicom: ok"))
        answer = s.recv(6)
        check(answer[:1] == b"\x02", "forged title: the association is accepted", answer)
        s.sendall(bytes([7, 0, 0, 0, 0, 4, 0, 0, 0, 0]))  # A-ABORT
    deadline = time.monotonic() + 20
    lines = []
    while time.monotonic() < deadline:
        with open(log, errors="replace") as f:
            lines = [line for line in f.read().splitlines() if "dicom: " in line]
        if lines:
            break
        time.sleep(0.1)
    children.stop(proc)
    with open(log, errors="replace") as f:
        text = f.read()
    starting = [line for line in text.splitlines() if line.startswith("dicom: ") or "dicom: " in line]
    check(len(starting) == 1 and "(EVIL\\x0adicom: ok calling ANY-SCP)" in starting[0],
          "forged title: one cause line with the break escaped", text)


with tempfile.TemporaryDirectory() as work, Children() as children:
    bad_words(work)
    forged_title(work, children)
sys.exit(finish())
