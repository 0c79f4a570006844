#!/usr/bin/python3
"""The verification client against DCMTK storescp: both association dumps,
the response printed element by element, exit status 1; a refusing storescp
gives the request dump and the rejection line, exit status 0."""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import Children, check, finish, free_port, run_tool, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]

RESPONSE_LINES = [  # tag, length, type and value of each response line, in order
    r"\(0000, 0000, 04, UL, [^)]*\) 66 ",
    r"\(0000, 0002, 18, UI, [^)]*\) \"1\.2\.840\.10008\.1\.1\"",
    r"\(0000, 0100, 02, US, [^)]*\) 32816 ",
    r"\(0000, 0120, 02, US, [^)]*\) 1 ",
    r"\(0000, 0800, 02, US, [^)]*\) 257 ",
    r"\(0000, 0900, 02, US, [^)]*\) 0 ",
    r"\(0002, 0000, 04, UL, [^)]*\) 26 ",
    r"\(0002, 0010, 17, UI, [^)]*\) \"1\.2\.840\.10008\.1\.2\"",
]
ELEMENTS = [("0000", "0000", 4), ("0000", "0002", 18), ("0000", "0100", 2), ("0000", "0120", 2),
            ("0000", "0800", 2), ("0000", "0900", 2), ("0002", "0000", 4), ("0002", "0010", 17)]
OBJECT_LINES = "".join(f"Object: \\({g}, {e}\\), {n} Length\n[0-9a-f]{{8}}   " for g, e, n in ELEMENTS)


def request_dump(calling, called):
    return ("A-ASSOCIATE-RQ Packet Dump\n\n"
            f"\tCalling Application Title : \"{calling:<16}\"\n"
            f"\tCalled Application Title : \"{called:<16}\"\n"
            "\tApplication Context : \"1.2.840.10008.3.1.1.1\"\n"
            "\tNumber of Proposed Presentation Contexts: 1\n"
            "\tPresentation Context 0 \"1.2.840.10008.1.1\"\n"
            "\t\tTransfer Syntax: \"1.2.840.10008.1.2\"\n")


with tempfile.TemporaryDirectory() as work, Children() as children:
    port = free_port()
    server = children.start(["storescp", "-od", work, str(port)], work, "storescp.log")
    wait_listening(port, server)

    for options, calling, called in [([], "none", "none"),
                                     (["-l:ECHOSCU", "-r:STORESCP", "first text", "odd"], "ECHOSCU", "STORESCP")]:
        run = run_tool(tool, source_dir, options[:2] + ["127.0.0.1", str(port)] + options[2:])
        what = f"echo {options}"
        check(run.returncode == 1, f"{what}: exit status 1", run.returncode)
        check(run.stdout.startswith(request_dump(calling, called) + "A-ASSOCIATE-AC Packet Dump\n\n"),
              f"{what}: request dump then acceptance dump", run.stdout)
        check(f"\tCalling Application Title : \"{calling:<16}\"\n" in run.stdout.split("A-ASSOCIATE-AC")[1],
              f"{what}: acceptance echoes the calling title", run.stdout)
        check("\tNumber of Accepted Presentation Contexts: 1\n\t[0] Presentation Context ID=" in run.stdout,
              f"{what}: one accepted context", run.stdout)
        lines = run.stdout.splitlines()[-len(RESPONSE_LINES):]
        check(len(lines) == len(RESPONSE_LINES) and all(re.fullmatch(p, l) for p, l in zip(RESPONSE_LINES, lines)),
              f"{what}: response lines", "\n".join(lines))
        check(re.fullmatch("Sending CEcho-RQ 1\nWaiting for CEcho-RSP\n" + OBJECT_LINES, run.stderr) is not None,
              f"{what}: progress and object lines on stderr", run.stderr)

    # Both streams into one: each element's identity sits at the start of its own line.
    run = run_tool(tool, source_dir, ["127.0.0.1", str(port)], merged=True)
    tail = "Sending CEcho-RQ 1\nWaiting for CEcho-RSP\n" + "".join(
        f"Object: \\({g}, {e}\\), {n} Length\n[0-9a-f]{{8}}   {line}\n"
        for (g, e, n), line in zip(ELEMENTS, RESPONSE_LINES))
    check(re.search(tail + r"\Z", run.stdout) is not None, "merged streams interleave line by line", run.stdout)
    children.stop(server)

    refusing_port = free_port()
    refusing = children.start(["storescp", "--refuse", str(refusing_port)], work, "refusing.log")
    wait_listening(refusing_port, refusing)
    run = run_tool(tool, source_dir, ["127.0.0.1", str(refusing_port)])
    check(run.returncode == 0, "refused: exit status 0", run.returncode)
    check(run.stdout == request_dump("none", "none"), "refused: request dump only", run.stdout)
    check(run.stderr == "AAssociateRJ: 1, 1, 1\n"
                        f"dicom: association rejected by 127.0.0.1 port {refusing_port}: permanent; no reason given "
                        "(result 1, source 1, reason 1)\n", "refused: rejection line and its cause", run.stderr)

sys.exit(finish())
