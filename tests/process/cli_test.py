#!/usr/bin/python3
"""Command line of the real tool: usage, option errors, word counts and exit statuses.

Run as: cli_test.py <path-of-dicom> <source-dir>
"""
import os
import socket
import subprocess
import sys
import tempfile

USAGE = (b"usage: dicom [-v filename ] | [-l:local_acr_nema] [-r:remote_acr_nema] "
         b"[-s<e|s|c>|e|f|m] [-1]<host &| port>\n")
GARBLED = b"garbled command line\n"
FIND_HELP = (b"Extended options (C-FIND):\n"
             b"TEST -f host port QUERYLEVEL PATID STUDYDATE SERIESNUMBER\n")
MOVE_HELP = (b"Extended options (C-MOVE):\n"
             b"TEST -m -l:LOCALAE(dest) host port QUERYLEVEL PATID STUDYDATE SERIESNUMBER\n")
LONG_TITLE = "A" * 20

# (words, exit status as the shell sees it, standard error, standard output)
CASES = [
    ([], 2, USAGE, b""),
    (["-x"], 1, b"unknown option: x\n" + USAGE, b""),
    (["-sq"], 1, b"error server option: q\n" + USAGE, b""),
    (["-e", "a", "b", "c", "d", "e"], 3, GARBLED + USAGE, b""),
    (["-f"], 2, USAGE, FIND_HELP),
    (["-m"], 2, USAGE, MOVE_HELP),
    (["-v"], 0, b"", b""),
    # 10000 does not fit an 8-bit exit status: the shell sees 10000 & 255 = 16
    (["-ss", "a", "b"], 16, b"dicom: the store server (-ss) takes one word at most, the port to listen on; 2 given\n", b""),
    (["-sc", "a", "b"], 16, b"dicom: the store-and-echo server (-sc) takes one word at most, the port to listen on; "
     b"2 given\n", b""),
    (["-se", "a", "b"], 16, GARBLED + USAGE, b""),
    (["-l:" + LONG_TITLE, "127.0.0.1"], 1,
     b"option value too long: -l:" + LONG_TITLE.encode() + b"\n" + USAGE, b""),
    (["-se", "1" * 20], 1, b"option value too long: " + b"1" * 20 + b"\n" + USAGE, b""),
    # forwarding entry without remote port, send entry without port: what the entry takes
    (["-fe", "2000", "127.0.0.1"], 1, USAGE + b"dicom: -fe is the forwarding entry only with LISTENPORT REMOTEHOST "
     b"REMOTEPORT [VERBOSITY [RETURNVERBOSITY]] after it\n", b""),
    (["-t", "file.dcm", "127.0.0.1"], 1, USAGE + b"dicom: -t is the send entry only with FILE HOST PORT "
     b"[CALLING [CALLED]] after it\n", b""),
]


def run(tool, words, cwd):
    # Bounded: a stuck tool is killed by subprocess.run and the case fails.
    return subprocess.run([tool] + words, cwd=cwd, capture_output=True, timeout=30)


def main():
    tool = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as cwd:
        for words, status, err, out in CASES:
            try:
                r = run(tool, words, cwd)
            except subprocess.TimeoutExpired:
                failures.append(f"{words}: timed out")
                continue
            got = (r.returncode, r.stderr, r.stdout)
            if got != (status, err, out):
                failures.append(f"{words}: expected {(status, err, out)!r}, got {got!r}")

        # /e behaves as -e: same output and status against a closed port.
        # The port stays bound (not listening) so nobody else takes it.
        closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        closed.bind(("127.0.0.1", 0))
        port = str(closed.getsockname()[1])
        try:
            results = [run(tool, [opt, "127.0.0.1", port], cwd) for opt in ("-e", "/e")]
            dash, slash = [(r.returncode, r.stdout, r.stderr) for r in results]
            if dash != slash:
                failures.append(f"-e and /e differ: {dash!r} vs {slash!r}")
            if dash[0] != 0:  # a client that failed returns 0
                failures.append(f"-e 127.0.0.1 {port}: status {dash[0]}")
        except subprocess.TimeoutExpired:
            failures.append("-e/-/e against a closed port timed out")
        finally:
            closed.close()

    for f in failures:
        print("FAIL", f)
    print(f"{len(CASES) + 1} cases, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
