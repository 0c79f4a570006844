#!/usr/bin/python3
"""The query client against DCMTK dcmqrscp (Study Root, an archive of four
instances in two studies stored with storescu): every matching identifier is
printed without group length lines, the exit status is 1.

dcmqrscp only answers Study Root queries at the STUDY level here: PATIENT is
refused (UnableToProcess) and SERIES/IMAGE need the Study Instance UID, which
the query keys never carry. In single-process mode (-s) the installed
dcmqrscp crashes once a C-FIND association ends (findscu's as well), so the
server runs in its default forking mode."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, dcmqrscp_config, finish, free_port, run_tool, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
make_archive = os.path.join(source_dir, "tools", "make_archive.py")

with tempfile.TemporaryDirectory() as work, Children() as children:
    archive = os.path.join(work, "archive")
    os.mkdir(archive)
    port = free_port()
    config = dcmqrscp_config(work, port, archive, [])
    server = children.start(["dcmqrscp", "-c", config, str(port)], work, "dcmqrscp.log")
    wait_listening(port, server)
    subprocess.run([make_archive, os.path.join(work, "files"), "--store", "127.0.0.1", str(port), "ARCHIVE"],
                   check=True, timeout=60, capture_output=True)

    cases = [  # words after host and port, expected (patient ID, study date) matches
        ([], {("12345 ", "20240102"), ("67890 ", "20231130")}),
        (["STUDY", "12345"], {("12345 ", "20240102")}),
        (["STUDY", "", "20231130"], {("67890 ", "20231130")}),
        (["STUDY", "99999"], set()),
    ]
    for words, expected in cases:
        what = f"find {words}"
        run = run_tool(tool, source_dir, ["-f", "-r:ARCHIVE", "127.0.0.1", str(port)] + words)
        check(run.returncode == 1, f"{what}: exit status 1", run.returncode)
        check(run.stderr == "", f"{what}: nothing on stderr", run.stderr)
        lines = run.stdout.splitlines()
        check(not any(re.match(r"\([0-9a-f]{4}, 0000,", l) for l in lines), f"{what}: no group length lines",
              run.stdout)
        # Each match opens with the transfer syntax the exchange records.
        blocks = run.stdout.split("(0002, 0010, 17, UI, ")[1:]
        found = set()
        for block in blocks:
            pid = re.search(r"^\(0010, 0020, \d+, LO, [^)]*\) \"([^\"]*)\"", block, re.M)
            date = re.search(r"^\(0008, 0020, 08, DA, [^)]*\) \"([^\"]*)\"", block, re.M)
            level = re.search(r"^\(0008, 0052, 06, CS, [^)]*\) \"STUDY \"", block, re.M)
            check(pid and date and level, f"{what}: match carries patient ID, study date and level", block)
            if pid and date:
                found.add((pid.group(1), date.group(1)))
        check(len(blocks) == len(expected) and found == expected, f"{what}: matches {expected}", run.stdout)
    check(server.poll() is None, "dcmqrscp still serves")

sys.exit(finish())
