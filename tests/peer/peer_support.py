"""Helpers for the tests against DCMTK peers: free ports, bounded waits,
children started and stopped by PID, the tool run from the source dir."""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

FAILURES = []


def check(condition, what, detail=""):
    """Records a failed expectation; the script reports them all at the end."""
    if not condition:
        FAILURES.append(what)
        sys.stderr.write(f"FAIL: {what}\n{detail}\n")


def finish():
    if FAILURES:
        sys.stderr.write(f"{len(FAILURES)} expectation(s) failed\n")
        return 1
    print("ok")
    return 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Children:
    """The processes a test started; each is stopped by its own PID."""

    def __init__(self):
        self.procs = []

    def start(self, args, cwd, log_name, env=None):
        log = open(os.path.join(cwd, log_name), "wb")
        proc = subprocess.Popen(args, cwd=cwd, stdout=log, stderr=subprocess.STDOUT, env=env)
        log.close()
        self.procs.append(proc)
        return proc

    def stop(self, proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=5)

    def stop_all(self):
        for proc in self.procs:
            self.stop(proc)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop_all()


def wait_listening(port, proc, seconds=10):
    """Waits until something accepts on 127.0.0.1:port, at most seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"peer exited with {proc.returncode} before listening")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


def run_tool(tool, source_dir, args, seconds=60, merged=False):
    """Runs the tool from the source dir (it reads dd.txt there); merged sends stderr into stdout."""
    if merged:
        return subprocess.run([tool] + args, cwd=source_dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, timeout=seconds)
    return subprocess.run([tool] + args, cwd=source_dir, capture_output=True, text=True, timeout=seconds)


def dcmqrscp_config(directory, port, archive_dir, hosts):
    """Writes a dcmqrscp configuration: one AE "ARCHIVE" and the given (name, AE, port) hosts."""
    path = os.path.join(directory, "dcmqrscp.cfg")
    lines = [f"NetworkTCPPort  = {port}", "MaxPDUSize      = 16384", "MaxAssociations = 16", "",
             "HostTable BEGIN"]
    lines += [f"{name} = ({ae}, 127.0.0.1, {p})" for name, ae, p in hosts]
    lines += ["HostTable END", "", "VendorTable BEGIN", "VendorTable END", "",
              "AETable BEGIN", f"ARCHIVE  {archive_dir}  RW  (20, 64mb)  ANY", "AETable END", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))
    return path


def data_set_dump(path, as_sent=False):
    """dcmdump of the data set alone, without group lengths; as_sent: of the file converted to implicit VR
    little endian, as storescu sends it to a server that accepts only that."""
    if as_sent:
        with tempfile.TemporaryDirectory() as scratch:
            converted = os.path.join(scratch, "implicit.dcm")
            subprocess.run(["dcmconv", "+ti", path, converted], check=True, timeout=30, capture_output=True)
            return data_set_dump(converted)
    out = subprocess.run(["dcmdump", "-M", "+L", path], capture_output=True, text=True, timeout=30).stdout
    return [line for line in out.splitlines()
            if line.startswith("(") and not line.startswith("(0002,") and not re.match(r"\([0-9a-f]{4},0000\)", line)]
