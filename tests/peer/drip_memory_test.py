#!/usr/bin/python3
"""Receive memory follows the bytes that arrive, however they are split: a
C-STORE sent one byte per send (TCP_NODELAY) into -sc, and eight such peers
at once through -fe to storescp, raise the peak resident memory by no more
than a generous bound over the same store sent whole (the target is about
1 MB and 16 MB; bench/receive_bench.sh prints the figures)."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, finish, free_port, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
os.environ["TCP_NODELAY"] = "1"
drip = os.path.join(source_dir, "tools", "drip_peer.py")


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    """Peak resident memory starts again from what is resident now."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def store(port, *args):
    r = subprocess.run(["/usr/bin/python3", drip, str(port)] + list(args), capture_output=True, timeout=120)
    return r.returncode == 0


def peak_rise(pid, port, *args):
    """The peak resident memory a store adds to what the process held."""
    reset_peak(pid)
    before = status_kb(pid, "VmRSS")
    ok = store(port, *args)
    return ok, status_kb(pid, "VmHWM") - before


def main():
    with tempfile.TemporaryDirectory() as work, Children() as children:
        sc_port = free_port()
        sc = children.start([tool, "-sc", str(sc_port)], work, "sc.log")
        wait_listening(sc_port, sc)
        ok, whole = peak_rise(sc.pid, sc_port, "--whole")
        check(ok, "-sc: the 60 KB store sent whole failed")
        ok, dripped = peak_rise(sc.pid, sc_port)
        check(ok, "-sc: the dripped 60 KB store failed")
        check(dripped <= whole + 8 * 1024, f"-sc: dripped store raised the peak by {dripped} kB, whole by {whole} kB")

        remote_port = free_port()
        remote = children.start(["storescp", "--ignore", str(remote_port)], work, "storescp.log")
        wait_listening(remote_port, remote)
        fe_port = free_port()
        fe = children.start([tool, "-fe", str(fe_port), "127.0.0.1", str(remote_port), "0"], work, "fe.log")
        wait_listening(fe_port, fe)
        ok, whole = peak_rise(fe.pid, fe_port, "--whole", "--bytes", "20000")
        check(ok, "-fe: the store sent whole failed")
        ok, dripped = peak_rise(fe.pid, fe_port, "--peers", "8", "--bytes", "20000")
        check(ok, "-fe: a dripped store failed")
        check(dripped <= whole + 32 * 1024,
              f"-fe: eight dripped stores raised the peak by {dripped} kB, one sent whole by {whole} kB")
    return finish()


if __name__ == "__main__":
    sys.exit(main())
