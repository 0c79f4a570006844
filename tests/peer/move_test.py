#!/usr/bin/python3
"""The retrieve client against DCMTK dcmqrscp, moving to a DCMTK storescp
listed in dcmqrscp's host table as the destination AE title.

What dcmqrscp accepts: the identifier never carries a Study Instance UID.
With its default --no-check-move, dcmqrscp takes a STUDY-level move keyed by
the patient ID (and study date) alone and moves every instance of the
matching studies: "STUDY 12345" completes with the three instances of
patient 12345. (PATIENT level completes with no sub-operations, as Study
Root has no such level.) With -XM (--check-move) it refuses the same request
with status 0xA900 and no error comment, which the client reports as
"Remote DICOM Error code a900 (43264)" and exits 0."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, dcmqrscp_config, finish, free_port, run_tool, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
make_archive = os.path.join(source_dir, "tools", "make_archive.py")

with tempfile.TemporaryDirectory() as work, Children() as children:
    archive, received = os.path.join(work, "archive"), os.path.join(work, "received")
    os.mkdir(archive)
    os.mkdir(received)
    port, destination_port = free_port(), free_port()
    config = dcmqrscp_config(work, port, archive, [("destination", "MOVEDEST", destination_port)])
    destination = children.start(["storescp", "-aet", "MOVEDEST", "-od", received, str(destination_port)], work,
                                 "storescp.log")
    server = children.start(["dcmqrscp", "-c", config, str(port)], work, "dcmqrscp.log")
    wait_listening(destination_port, destination)
    wait_listening(port, server)
    made = subprocess.run([make_archive, os.path.join(work, "files"), "--store", "127.0.0.1", str(port), "ARCHIVE"],
                          check=True, timeout=60, capture_output=True, text=True).stdout.split("\n")
    expected = sorted(os.path.basename(line.split()[0]) for line in made if line.split()[1:2] == ["12345"])

    run = run_tool(tool, source_dir, ["-m", "-l:MOVEDEST", "-r:ARCHIVE", "127.0.0.1", str(port), "STUDY", "12345"])
    check(run.returncode == 1, "move: exit status 1", run.returncode)
    check(run.stdout == "", "move: nothing on stdout", run.stdout)
    check(run.stderr == "C-Move-Rsp: (1) Images sent/ (2) Image to go\n"
                        "C-Move-Rsp: (2) Images sent/ (1) Image to go\n"
                        "C-Move-Rsp: (3) Images sent/ (0) Image to go\n"
                        "C-Move 1 Complete\n"
                        "dicom: C-MOVE complete: 3 completed, 0 failed, 0 warning\n", "move: counters and completion",
                        run.stderr)
    # storescp names each file after its SOP instance UID, which ends like the archive's file name.
    arrived = sorted(os.listdir(received))
    wanted = [name.replace("img_", "").replace(".dcm", "").replace("_", ".") for name in expected]
    check(len(arrived) == len(expected) and all(any(a.endswith("." + w) for a in arrived) for w in wanted),
          f"move: the instances of patient 12345 arrived ({expected})", arrived)
    children.stop(server)

    checking_port = free_port()
    config = dcmqrscp_config(work, checking_port, archive, [("destination", "MOVEDEST", destination_port)])
    checking = children.start(["dcmqrscp", "-XM", "-c", config, str(checking_port)], work, "checking.log")
    wait_listening(checking_port, checking)
    run = run_tool(tool, source_dir,
                   ["-m", "-l:MOVEDEST", "-r:ARCHIVE", "127.0.0.1", str(checking_port), "STUDY", "12345"])
    check(run.returncode == 0, "refused move: exit status 0", run.returncode)
    check(run.stderr == "Remote DICOM Error code a900 (43264)\n"
                        "dicom: C-MOVE failed: status 0xa900 (identifier does not match SOP class); "
                        "0 completed, 0 failed, 0 warning\n", "refused move: error line and its cause", run.stderr)
    check(len(os.listdir(received)) == len(expected), "refused move: nothing more arrived", os.listdir(received))

sys.exit(finish())
