#!/usr/bin/python3
"""A tree configured with GoogleTest hidden: the configure says in one line
that the tests are left out, the installed targets build alone (no test, no
benchmark) and install, the whole tree builds, and it holds no test. Asking
for the tests without GoogleTest fails the configure."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from install_support import check, check_tree, run  # noqa: E402
from peer_support import finish  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
HIDDEN = "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"

with tempfile.TemporaryDirectory() as work:
    tree = os.path.join(work, "build")
    result = run(["cmake", "-S", source_dir, "-B", tree, "-DCMAKE_BUILD_TYPE=Release", HIDDEN], work)
    check(result.returncode == 0, "configure without GoogleTest succeeds", result.stdout + result.stderr)
    said = [l for l in (result.stdout + result.stderr).splitlines() if "tests are left out" in l]
    check(len(said) == 1 and said[0] in result.stderr.splitlines(), "one line on standard error says so",
          result.stdout + result.stderr)

    result = run(["cmake", "--build", tree, "-j2", "--target", "dicom_installables"], work, seconds=600)
    check(result.returncode == 0, "the installed targets build", result.stdout[-3000:] + result.stderr)
    built = {os.path.relpath(os.path.join(d, f), tree) for d, _, files in os.walk(tree) for f in files
             if os.access(os.path.join(d, f), os.X_OK) and "CMakeFiles" not in d}
    check(built == {"dicom"}, "they build the tool and no other program", sorted(built))
    prefix = os.path.join(work, "prefix")
    result = run([os.path.join(source_dir, "tools", "install.sh"), tree, prefix], work)
    check(result.returncode == 0, "the tree installs", result.stdout + result.stderr)
    check_tree(None, prefix, source_dir, "install without GoogleTest")

    result = run(["cmake", "--build", tree, "-j2"], work, seconds=600)
    check(result.returncode == 0, "the whole tree builds", result.stdout[-3000:] + result.stderr)
    result = run(["ctest", "-N"], tree)
    check("Total Tests: 0" in result.stdout, "it holds no test", result.stdout)
    result = run([os.path.join(tree, "dicom")], work)
    check(result.returncode == 2 and result.stderr.startswith("usage: dicom"), "its dicom runs",
          f"{result.returncode}\n{result.stderr}")

    asked = os.path.join(work, "asked")
    result = run(["cmake", "-S", source_dir, "-B", asked, HIDDEN, "-DDICOM_TESTS=ON"], work)
    check(result.returncode != 0, "asking for the tests without GoogleTest fails the configure", result.stdout)

sys.exit(finish())
