#!/usr/bin/python3
"""A connection that connects and sends nothing (a port scanner) cannot hold
a server: with DICOM_TIMEOUT unset, the looping -sc lets it go after the
30 s ARTIM time with one line and then serves the echoscu that waited
behind it; the gateway's incoming side lets its silent connection go the
same way, and a TLS -sc lets a connection that never starts its handshake
go within the same time. (Without the ARTIM time the wait would be the 300 s receive
time-out, longer than every bound here.)"""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, finish, free_port, wait_listening  # noqa: E402
from tls_support import dcmtk_tls, make_certs, tls_env  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
ENV = dict({k: v for k, v in os.environ.items() if not k.startswith("DICOM_")}, TCP_NODELAY="1")


def lines_of(path):
    with open(path, errors="replace") as f:
        return [line for line in f.read().splitlines() if "dicom: " in line]


with tempfile.TemporaryDirectory() as work, Children() as children:
    certs = make_certs(source_dir, os.path.join(work, "certs"))
    echo_port, sc_port, gateway_port, tls_port = free_port(), free_port(), free_port(), free_port()
    echo_scp = children.start(["storescp", str(echo_port)], work, "storescp.log")
    sc = children.start([tool, "-sc", str(sc_port)], work, "sc.log")
    gateway = children.start([tool, "-fe", str(gateway_port), "127.0.0.1", str(echo_port)], work, "gateway.log")
    tls_sc = children.start([tool, "-sc", str(tls_port)], work, "tls.log",
                            env=tls_env(certs, "server", "on", DICOM_TIMEOUT=None))
    for port, proc in ((echo_port, echo_scp), (sc_port, sc), (gateway_port, gateway), (tls_port, tls_sc)):
        wait_listening(port, proc)
    silent = [socket.create_connection(("127.0.0.1", p), timeout=120) for p in (sc_port, gateway_port, tls_port)]
    # echoscu waits for its acceptance longer than the ARTIM time (its own default is 30 s).
    tls_echo = subprocess.Popen(["echoscu", "-ta", "90"] + dcmtk_tls(certs, "client") + ["127.0.0.1", str(tls_port)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=ENV)
    r = subprocess.run(["echoscu", "-ta", "90", "127.0.0.1", str(sc_port)], capture_output=True, text=True,
                       timeout=120, env=ENV)
    check(r.returncode == 0, "-sc: the echo behind a silent connection is answered", r.stdout + r.stderr)
    tls_output = tls_echo.communicate(timeout=120)[0]
    check(tls_echo.returncode == 0, "TLS -sc: the echo behind a silent connection is answered", tls_output)
    for conn, name in zip(silent, ("-sc", "-fe", "TLS -sc")):
        conn.settimeout(60)
        try:
            ended = conn.recv(1) == b""
        except (socket.timeout, ConnectionResetError):
            ended = False
        check(ended, f"{name}: the silent connection is closed")
        conn.close()
    deadline = time.monotonic() + 30
    logs = (("sc.log", "A-ASSOCIATE-RQ"), ("gateway.log", "A-ASSOCIATE-RQ"), ("tls.log", "the TLS handshake"))
    while time.monotonic() < deadline and not all(lines_of(os.path.join(work, n)) for n, _ in logs):
        time.sleep(0.2)
    for name, awaited in logs:
        lines = lines_of(os.path.join(work, name))
        check(len(lines) == 1 and f"within 30 s (waiting for {awaited})" in lines[0],
              f"{name}: one line for the silent connection", lines)
sys.exit(finish())
