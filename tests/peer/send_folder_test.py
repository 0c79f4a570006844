#!/usr/bin/python3
"""-t of a folder against DCMTK storescp: a folder of mixed classes and
syntaxes (secondary capture in a subfolder too, an RLE file, a class the peer
refuses, a file that is no DICOM) goes in one association; each file goes on
its own class's context in the syntax it needs (RLE as stored, the others in
implicit VR little endian) and arrives equal; the refused class and the
other file are skipped with one line each; a summary line counts them."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, data_set_dump, finish, free_port, run_tool, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
sys.path.insert(0, os.path.join(source_dir, "tools"))
import make_archive  # noqa: E402
REFUSED = "1.2.826.0.1.3680043.9.9999.1"  # no storage class storescp knows


def dump2dcm(text, path):
    with open(path + ".txt", "w") as f:
        f.write(text)
    subprocess.run(["dump2dcm", "+te", path + ".txt", path], check=True, timeout=30, capture_output=True)
    os.remove(path + ".txt")


def syntax_of(path):
    out = subprocess.run(["dcmdump", "-M", "+P", "0002,0010", path], capture_output=True, text=True, timeout=30).stdout
    found = re.search(r"\[([0-9.]+)\]|=(\w+)", out)
    return found.group(1) or found.group(2) if found else ""


with tempfile.TemporaryDirectory() as work, Children() as children:
    folder = os.path.join(work, "in")
    os.makedirs(os.path.join(folder, "sub"))
    plain = os.path.join(folder, "a.dcm")
    nested = os.path.join(folder, "sub", "b.dcm")
    rle = os.path.join(folder, "c_rle.dcm")
    refused = os.path.join(folder, "d_refused.dcm")
    dump2dcm(make_archive.dump_text("DOE^JOHN", "12345", "20240102", 1, "1", 1), plain)
    dump2dcm(make_archive.dump_text("DOE^JOHN", "12345", "20240102", 1, "1", 2), nested)
    dump2dcm(make_archive.dump_text("DOE^JOHN", "12345", "20240102", 1, "2", 1), rle + ".plain")
    subprocess.run(["dcmcrle", rle + ".plain", rle], check=True, timeout=30, capture_output=True)
    shutil.move(rle + ".plain", os.path.join(work, "c_plain.dcm"))
    dump2dcm(make_archive.dump_text("ROE^JANE", "67890", "20231130", 2, "1", 1).replace(
        "1.2.840.10008.5.1.4.1.1.7]", REFUSED + "]"), refused)
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("not a DICOM file\n")

    received = os.path.join(work, "out")
    os.mkdir(received)
    port = free_port()
    server = children.start(["storescp", "-d", "+xa", "-od", received, str(port)], work, "storescp.log")
    wait_listening(port, server)
    run = run_tool(tool, source_dir, ["-t", folder, "127.0.0.1", str(port), "SENDER", "STORESCP"])
    time.sleep(0.5)
    children.stop(server)
    with open(os.path.join(work, "storescp.log"), errors="replace") as f:
        log = f.read()

    check(run.returncode == 1 and run.stdout == "", "exit status 1, nothing on stdout", run.returncode)
    lines = run.stderr.splitlines()
    check(lines == [f"dicom: {refused}: no accepted presentation context for {REFUSED} with 127.0.0.1 port {port}; skipped",
                    f"dicom: cannot read {folder}/notes.txt: not a DICOM file, or damaged; skipped",
                    f"dicom: {folder}: 3 sent, 0 failed, 2 skipped"],
          "one line per skipped file and the summary", run.stderr)
    # The probe of wait_listening is a connection too, but no association.
    check(log.count("I: Association Acknowledged") == 1, "one association", log.count("I: Association Acknowledged"))
    request = log.split("I: Association Acknowledged")[0].split("I: Association Received")[-1]
    # The request proposes one context per class and syntax needed: SC in implicit, SC in RLE, the refused class.
    proposed = re.findall(r"Abstract Syntax: +=?(\S+)\s+D: +Proposed SCP/SCU Role: \S+\s+"
                          r"D: +Proposed Transfer Syntax\(es\):\s+D: +=?(\S+)\n", request.split("Requested Extended Negotiation")[0])
    check(sorted(proposed) == sorted([("SecondaryCaptureImageStorage", "LittleEndianImplicit"),
                                      ("SecondaryCaptureImageStorage", "RLELossless"),
                                      (REFUSED, "LittleEndianImplicit")]),
          "three contexts proposed, one per class and syntax needed",
          proposed)
    kept = {re.sub(r"^\w+\.", "", name): os.path.join(received, name) for name in os.listdir(received)}
    for original, uid, wanted_syntax, as_sent in [
        (plain, "2.25.3390123456789012345.1.1.1", "LittleEndianImplicit", True),
        (nested, "2.25.3390123456789012345.1.1.2", "LittleEndianImplicit", True),
        (rle, "2.25.3390123456789012345.1.2.1", "RLELossless", False),
    ]:
        path = kept.get(uid)
        check(path is not None, f"{os.path.basename(original)} arrived", sorted(kept))
        if path:
            check(syntax_of(path) == wanted_syntax, f"{os.path.basename(original)} went in {wanted_syntax}",
                  syntax_of(path))
            check(data_set_dump(path) == data_set_dump(original, as_sent),
                  f"{os.path.basename(original)} arrived equal", "\n".join(data_set_dump(path)))
    check(len(kept) == 3, "nothing else arrived", sorted(kept))

sys.exit(finish())
