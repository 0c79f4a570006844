#!/usr/bin/python3
"""A connection that connects and sends nothing (a port scanner) cannot hold
a server: with DICOM_TIMEOUT unset, the looping -sc lets it go after the
30 s ARTIM time with one line and then serves the echoscu that waited
behind it; the gateway's incoming side lets its silent connection go the
same way. (Without the ARTIM time the wait would be the 300 s receive
time-out, longer than every bound here.)"""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, finish, free_port, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
ENV = dict({k: v for k, v in os.environ.items() if not k.startswith("DICOM_")}, TCP_NODELAY="1")


def lines_of(path):
    with open(path, errors="replace") as f:
        return [line for line in f.read().splitlines() if "dicom: " in line]


with tempfile.TemporaryDirectory() as work, Children() as children:
    echo_port, sc_port, gateway_port = free_port(), free_port(), free_port()
    echo_scp = children.start(["storescp", str(echo_port)], work, "storescp.log")
    sc = children.start([tool, "-sc", str(sc_port)], work, "sc.log")
    gateway = children.start([tool, "-fe", str(gateway_port), "127.0.0.1", str(echo_port)], work, "gateway.log")
    for port, proc in ((echo_port, echo_scp), (sc_port, sc), (gateway_port, gateway)):
        wait_listening(port, proc)
    silent = [socket.create_connection(("127.0.0.1", p), timeout=120) for p in (sc_port, gateway_port)]
    # echoscu waits for its acceptance longer than the ARTIM time (its own default is 30 s).
    r = subprocess.run(["echoscu", "-ta", "90", "127.0.0.1", str(sc_port)], capture_output=True, text=True,
                       timeout=120, env=ENV)
    check(r.returncode == 0, "-sc: the echo behind a silent connection is answered", r.stdout + r.stderr)
    for conn, name in zip(silent, ("-sc", "-fe")):
        conn.settimeout(60)
        try:
            ended = conn.recv(1) == b""
        except (socket.timeout, ConnectionResetError):
            ended = False
        check(ended, f"{name}: the silent connection is closed")
        conn.close()
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not all(lines_of(os.path.join(work, n)) for n in ("sc.log", "gateway.log")):
        time.sleep(0.2)
    for name in ("sc.log", "gateway.log"):
        lines = lines_of(os.path.join(work, name))
        check(len(lines) == 1 and "within 30 s (waiting for A-ASSOCIATE-RQ)" in lines[0],
              f"{name}: one line for the silent connection", lines)
sys.exit(finish())
