#!/usr/bin/python3
"""A tree configured with -DDICOM_TLS=OFF: the tool builds without OpenSSL
(no libssl linked), runs plain as before, and DICOM_TLS=on says in one line
that this build has no TLS, exit status 1; off and unset change nothing."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from install_support import check, run  # noqa: E402
from peer_support import finish  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])

with tempfile.TemporaryDirectory() as work:
    tree = os.path.join(work, "build")
    result = run(["cmake", "-S", source_dir, "-B", tree, "-DCMAKE_BUILD_TYPE=Release", "-DDICOM_TLS=OFF",
                  "-DDICOM_TESTS=OFF", "-DDICOM_BENCH=OFF"], work)
    check(result.returncode == 0, "configure without TLS succeeds", result.stdout + result.stderr)
    result = run(["cmake", "--build", tree, "-j2", "--target", "dicom"], work, seconds=600)
    check(result.returncode == 0, "the tool builds", result.stdout[-3000:] + result.stderr)
    built = os.path.join(tree, "dicom")
    linked = subprocess.run(["ldd", built], capture_output=True, text=True, timeout=30).stdout
    check("libssl" not in linked and "libcrypto" not in linked, "no OpenSSL linked", linked)
    env = {k: v for k, v in os.environ.items() if not k.startswith("DICOM_")}
    for word in ("on", "local"):
        done = subprocess.run([built, "-e", "127.0.0.1", "1"], env=dict(env, DICOM_TLS=word), capture_output=True,
                              text=True, timeout=30, cwd=source_dir)
        check(done.returncode == 1 and done.stdout == "" and
              done.stderr == "dicom: DICOM_TLS: this build has no TLS (it was built with -DDICOM_TLS=OFF)\n",
              f"DICOM_TLS={word}: one line, exit status 1", (done.returncode, done.stdout, done.stderr))
    for extra in ({}, {"DICOM_TLS": "off"}, {"DICOM_TLS": ""}):
        done = subprocess.run([built], env=dict(env, **extra), capture_output=True, text=True, timeout=30)
        check(done.returncode == 2 and done.stderr.startswith("usage: dicom"), f"{extra}: runs as before",
              (done.returncode, done.stderr))

sys.exit(finish())
