#!/usr/bin/python3
"""Query keys beyond the four positional words and a move destination of its
own, against DCMTK dcmqrscp (an archive of four instances in two studies):
C-FIND with added and replaced keys prints the matches with the added
elements; bad keys are refused with one line and status 2 before anything
connects; a STUDY-level C-MOVE keyed by one Study Instance UID goes to
DICOM_MOVE_DESTINATION, a -sc with DICOM_STORE_DIR, which receives exactly
that study's instances, equal to the archive's (dcmqrscp
runs without -XM: its identifier check refuses the empty return keys every
identifier of the tool carries)."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, data_set_dump, dcmqrscp_config, finish, free_port, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
make_archive = os.path.join(source_dir, "tools", "make_archive.py")
ROOT = "2.25.3390123456789012345"
ENV = dict(os.environ, TCP_NODELAY="1", DICOM_TIMEOUT="20")


def run(args, env=None):
    return subprocess.run([tool] + args, cwd=source_dir, capture_output=True, text=True, timeout=60,
                          env=dict(ENV, **(env or {})))


with tempfile.TemporaryDirectory() as work, Children() as children:
    archive, received = os.path.join(work, "archive"), os.path.join(work, "received")
    os.mkdir(archive)
    os.mkdir(received)
    port, destination_port = free_port(), free_port()
    config = dcmqrscp_config(work, port, archive, [("destination", "MYSTORE", destination_port)])
    server = children.start(["dcmqrscp", "-c", config, str(port)], work, "dcmqrscp.log")
    with open(os.path.join(work, "destination.log"), "wb") as log:
        destination = subprocess.Popen([tool, "-sc", str(destination_port)], cwd=source_dir, stdout=log,
                                       stderr=subprocess.STDOUT, env=dict(ENV, DICOM_STORE_DIR=received))
    children.procs.append(destination)
    wait_listening(port, server)
    wait_listening(destination_port, destination)
    subprocess.run([make_archive, os.path.join(work, "files"), "--store", "127.0.0.1", str(port), "ARCHIVE"],
                   check=True, timeout=60, capture_output=True)

    # C-FIND: an added matching key, an added return key, a replaced key.
    find = run(["-f", "-r:ARCHIVE", "127.0.0.1", str(port), "STUDY", "", "", "", "AccessionNumber=ACC2",
                "StudyInstanceUID", "PatientName=ROE*"])
    check(find.returncode == 1 and find.stderr == "", "find with keys: status 1, nothing on stderr",
          f"{find.returncode} {find.stderr}")
    blocks = find.stdout.split("(0002, 0010, 17, UI, ")[1:]
    check(len(blocks) == 1, "find with keys: one match", find.stdout)
    for wanted in [r"\(0008, 0050, 04, SH, [^)]*\) \"ACC2\"", r"\(0010, 0010, 08, PN, [^)]*\) \"ROE\^JANE\"",
                   r"\(0020, 000d, 26, UI, [^)]*\) \"" + re.escape(ROOT + ".2") + r"\"",
                   r"\(0010, 0020, 06, LO, [^)]*\) \"67890 \""]:
        check(re.search(wanted, find.stdout), f"find with keys: the match carries {wanted}", find.stdout)

    # Bad keys and a bad destination: one line, before anything connects (the port is closed).
    closed = str(free_port())
    for words, line in [
        (["PatientNam=X"], "dicom: query key \"PatientNam\" is not in the data dictionary"),
        (["StudyInstanceUID=1.2.a"], "dicom: query key StudyInstanceUID (0020,000d) takes a UID"),
    ]:
        for mode in ["-f", "-m"]:
            bad = run([mode, "127.0.0.1", closed, "STUDY", "", "", ""] + words)
            check(bad.returncode == 2 and bad.stdout == "" and len(bad.stderr.splitlines()) == 1 and
                  bad.stderr.startswith(line), f"{mode} {words}: refused with one line, status 2", bad.stderr)
    for value in ["ABCDEFGHIJKLMNOPQ", "   ", "A\\B", "A\tB"]:
        bad = run(["-m", "127.0.0.1", closed, "STUDY"], {"DICOM_MOVE_DESTINATION": value})
        check(bad.returncode == 1 and len(bad.stderr.splitlines()) == 1 and
              bad.stderr.startswith("dicom: DICOM_MOVE_DESTINATION takes an AE title of 1 to 16"),
              f"DICOM_MOVE_DESTINATION={value!r} refused", bad.stderr)

    # One study by its UID, to a destination that is not the calling title.
    study = ROOT + ".1"
    move = run(["-m", "-l:ME", "-r:ARCHIVE", "127.0.0.1", str(port), "STUDY", "", "", "",
                f"StudyInstanceUID={study}"], {"DICOM_MOVE_DESTINATION": "MYSTORE"})
    check(move.returncode == 1 and move.stderr.endswith(
        "C-Move 1 Complete\ndicom: C-MOVE complete: 3 completed, 0 failed, 0 warning\n"),
        "one-study move: three completed", move.stderr)
    wanted = {f"{study}.1.1", f"{study}.1.2", f"{study}.2.1"}
    check(sorted(os.listdir(received)) == sorted(u + ".dcm" for u in wanted),
          "one-study move: exactly the study's instances arrived", sorted(os.listdir(received)))
    in_archive = {}
    for name in os.listdir(archive):
        path = os.path.join(archive, name)
        uid = re.search(r"\(0008,0018\) UI \[([0-9.]+)\]", "\n".join(data_set_dump(path)))
        if uid:
            in_archive[uid.group(1)] = path
    check(wanted <= set(in_archive), "one-study move: the archive's files found", sorted(in_archive))
    for uid in wanted:
        path = os.path.join(received, uid + ".dcm")
        if uid in in_archive and os.path.exists(path):
            check(data_set_dump(path) == data_set_dump(in_archive[uid], True),
                  f"one-study move: {uid} equal to the archive's", "\n".join(data_set_dump(path)))
    check(server.poll() is None, "dcmqrscp still serves")

sys.exit(finish())
