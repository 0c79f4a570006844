#!/usr/bin/python3
"""The three server modes against DCMTK peers: echoscu against -se (once and
looping) and -sc, storescu storing a series of 20 files into -ss and -sc
(looping and once), 20 peers at once into the looping -se and -ss (each waits
in the backlog of the one listening socket and is served in turn), and a
C-MOVE through dcmqrscp whose destination is -ss.

-se releases the association itself right after its answer, so a plain
echoscu meets a release collision and exits 1 although its echo succeeded;
echoscu --abort shows the echo alone."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, dcmqrscp_config, finish, free_port, run_tool, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
ENV = dict(os.environ, TCP_NODELAY="1")


def dcmtk(args, seconds=60):
    return subprocess.run(args, capture_output=True, text=True, timeout=seconds, env=ENV)


def start_server(children, work, options, log, probe=True):
    """Starts the tool as a server; a once-mode server is not probed, as the probe would be its association."""
    port = free_port()
    proc = children.start([tool] + options + [str(port)], source_dir, os.path.join(work, log))
    if probe:
        wait_listening(port, proc)
    return port, proc


def dcmtk_when_listening(args, seconds=60):
    """Runs a DCMTK client, again while the server is not listening yet (at most 5 s)."""
    deadline = time.monotonic() + 5
    while True:
        run = dcmtk(args, seconds)
        if "Connection refused" not in run.stderr or time.monotonic() > deadline:
            return run
        time.sleep(0.05)


def all_at_once(args, count=20, seconds=60):
    """Starts count copies of a DCMTK client together; the number that succeeded."""
    procs = [subprocess.Popen(args, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
             for _ in range(count)]
    return sum(1 for proc in procs if proc.wait(timeout=seconds) == 0)


def stored_ok(run):
    return (run.stdout + run.stderr).count("Received Store Response (Success)")


with tempfile.TemporaryDirectory() as work, Children() as children:
    series = os.path.join(work, "series")
    subprocess.run([os.path.join(source_dir, "tools", "make_sample.py"), series, "3000", "20"], check=True, timeout=60)
    files = sorted(os.path.join(series, f) for f in os.listdir(series))

    # wait_listening's own probe connection is an association that failed its
    # handshake: every looping server below must have gone on after it.
    port, server = start_server(children, work, ["-se", "-1"], "se1.log", probe=False)
    run = dcmtk_when_listening(["echoscu", "-v", "--abort", "127.0.0.1", str(port)])
    check(run.returncode == 0 and "Received Echo Response (Success)" in run.stderr, "-se -1: echo answered", run.stderr)
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass
    check(server.returncode == 1, "-se -1: one association, exit status 1", server.returncode)

    port, server = start_server(children, work, ["-se"], "se.log")
    for n in range(3):
        run = dcmtk(["echoscu", "-v", "--abort", "127.0.0.1", str(port)])
        check(run.returncode == 0 and "Received Echo Response (Success)" in run.stderr, f"-se: echo {n} answered",
              run.stderr)
    run = dcmtk(["echoscu", "-v", "127.0.0.1", str(port)])
    check("Received Echo Response (Success)" in run.stderr and run.returncode == 1,
          "-se: plain echoscu gets its answer, then meets the release collision", (run.returncode, run.stderr))
    served = all_at_once(["echoscu", "--abort", "-to", "30", "127.0.0.1", str(port)])
    check(served == 20, "-se: 20 echoscu at once all answered", served)
    check(server.poll() is None, "-se: still serving")
    children.stop(server)

    port, server = start_server(children, work, ["-sc"], "sc.log")
    for n in range(2):
        run = dcmtk(["echoscu", "127.0.0.1", str(port)])
        check(run.returncode == 0, f"-sc: echo {n}", run.stderr)
    run = dcmtk(["storescu", "-v", "127.0.0.1", str(port)] + files)
    check(run.returncode == 0 and stored_ok(run) == 20, "-sc: 20 files stored", run.stderr[-2000:])
    run = dcmtk(["echoscu", "127.0.0.1", str(port)])
    check(run.returncode == 0, "-sc: echo after the stores", run.stderr)
    children.stop(server)

    port, server = start_server(children, work, ["-sc", "-1"], "sc1.log", probe=False)
    run = dcmtk_when_listening(["storescu", "-v", "127.0.0.1", str(port)] + files)
    check(run.returncode == 0 and stored_ok(run) == 20, "-sc -1: 20 files stored", run.stderr[-2000:])

    port, server = start_server(children, work, ["-ss"], "ss.log")
    for n in range(2):
        run = dcmtk(["storescu", "-v", "127.0.0.1", str(port)] + files)
        check(run.returncode == 0 and stored_ok(run) == 20, f"-ss: 20 files stored, association {n}",
              run.stderr[-2000:])
    served = all_at_once(["storescu", "-to", "30", "-ta", "30", "-td", "30", "127.0.0.1", str(port), files[0]])
    check(served == 20, "-ss: 20 storescu at once all stored", served)
    check(server.poll() is None, "-ss: still serving")

    # A C-MOVE through dcmqrscp whose destination is the store server above.
    archive = os.path.join(work, "archive")
    os.mkdir(archive)
    qr_port = free_port()
    config = dcmqrscp_config(work, qr_port, archive, [("destination", "STORESRV", port)])
    qr = children.start(["dcmqrscp", "-c", config, str(qr_port)], work, "dcmqrscp.log")
    wait_listening(qr_port, qr)
    subprocess.run([os.path.join(source_dir, "tools", "make_archive.py"), os.path.join(work, "files"), "--store",
                    "127.0.0.1", str(qr_port), "ARCHIVE"], check=True, timeout=60, capture_output=True, env=ENV)
    run = run_tool(tool, source_dir, ["-m", "-l:STORESRV", "-r:ARCHIVE", "127.0.0.1", str(qr_port), "STUDY", "12345"])
    check(run.returncode == 1, "move into -ss: exit status 1", run.returncode)
    check(run.stderr.endswith("C-Move-Rsp: (3) Images sent/ (0) Image to go\nC-Move 1 Complete\n"
                              "dicom: C-MOVE complete: 3 completed, 0 failed, 0 warning\n"),
          "move into -ss: the three instances went to the store server", run.stderr)
    check(server.poll() is None, "-ss: still serving after the move")

sys.exit(finish())
