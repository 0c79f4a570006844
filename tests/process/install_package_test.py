#!/usr/bin/python3
"""Builds the Debian package with CPack, unpacks it into a scratch root with
dpkg -x, checks its control fields and files, and runs the unpacked tool as
the echo client against a local server: it finds the packaged dictionary from
its own location."""
import glob
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from install_support import STATUS_LINE, check, check_echo, check_tree, clean_env, echo_servers, run  # noqa: E402
from peer_support import Children, finish  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
build_dir = os.path.dirname(tool)

with tempfile.TemporaryDirectory() as work, Children() as children:
    packages = os.path.join(work, "packages")
    result = run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", packages],
                 build_dir)
    check(result.returncode == 0, "cpack builds the package", result.stdout + result.stderr)
    debs = glob.glob(os.path.join(packages, "*.deb"))
    check(len(debs) == 1, "one .deb", debs)
    if debs:
        deb = debs[0]
        fields = run(["dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends"], work).stdout
        check("Package: dicom\n" in fields and "Version: 1.0.0\n" in fields, "package name and version", fields)
        check("Depends: " in fields and "libc6" in fields and "libstdc++6" in fields,
              "dependencies on the C and C++ run-time libraries", fields)
        check("libssl3" in fields and "libssl-dev (>= 3)" in fields,
              "dependencies on OpenSSL: the tool's libssl3, the library's libssl-dev", fields)
        for field in ["Maintainer", "Homepage", "Section", "Priority"]:
            value = run(["dpkg-deb", "-f", deb, field], work).stdout.strip()
            check(value != "", f"control field {field}", value)

        # lintian, as Debian checks a package: no error, and no warning but those named here.
        allowed_warnings = set()
        result = run(["lintian", "--tag-display-limit", "0", deb], work)
        tags = [line.split() for line in result.stdout.splitlines() if line[:3] in ("E: ", "W: ")]
        errors = [t for t in tags if t[0] == "E:"]
        check(result.returncode == 0 or errors, "lintian runs", result.stdout + result.stderr)
        warnings = [t for t in tags if t[0] == "W:" and t[2] not in allowed_warnings]
        check(not errors and not warnings, "lintian reports no error and no unexpected warning", result.stdout)
        root = os.path.join(work, "root")
        result = run(["dpkg", "-x", deb, root], work)
        check(result.returncode == 0, "dpkg -x unpacks it", result.stderr)
        packaged = check_tree(root, "/usr", source_dir, "package")
        cwd = os.path.join(work, "cwd")
        os.mkdir(cwd)
        for name, port in echo_servers(children, tool, work):
            check_echo(packaged, port, cwd, clean_env(), STATUS_LINE, f"packaged dicom echoes {name}")

sys.exit(finish())
