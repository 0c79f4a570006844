#!/usr/bin/python3
"""Installs the build into a scratch prefix and checks its files; the installed
tool finds its dictionary in the working directory, through DICOM_DICTIONARY or
under its own (also relocated) prefix; the example builds from outside the tree
against the installed package and echoes a local server."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from install_support import (STATUS_LINE, UNKNOWN_STATUS_LINE, check, check_echo, check_tree,  # noqa: E402
                             clean_env, echo_servers, run)
from peer_support import Children, finish, free_port, wait_listening  # noqa: E402

tool, source_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
build_dir = os.path.dirname(tool)

with tempfile.TemporaryDirectory() as work, Children() as children:
    prefix = os.path.join(work, "prefix")
    result = run(["cmake", "--install", build_dir, "--prefix", prefix], work)
    check(result.returncode == 0, "cmake --install succeeds", result.stdout + result.stderr)
    installed = check_tree(None, prefix, source_dir, "install")
    relocated = os.path.join(work, "moved", "elsewhere")
    shutil.copytree(prefix, relocated, symlinks=True)

    servers = echo_servers(children, tool, work)
    _, port = servers[0]

    # Dictionary look-up of the installed tool, each case from a scratch working directory.
    custom = os.path.join(work, "custom.txt")
    with open(custom, "w") as f:
        f.write('(0000,0900) VR="US" Keyword="CustomStatus"\n')
    cases = [  # what, tool, environment, dd.txt in the working directory, expected status line
        ("installed dictionary", installed, {}, None, STATUS_LINE),
        ("relocated prefix", os.path.join(relocated, "bin", "dicom"), {}, None, STATUS_LINE),
        ("DICOM_DICTIONARY", installed, {"DICOM_DICTIONARY": custom}, None, "(0000, 0900, 02, US, CustomStatus) 0 "),
        ("DICOM_DICTIONARY naming no file", installed, {"DICOM_DICTIONARY": os.path.join(work, "none.txt")}, None,
         UNKNOWN_STATUS_LINE),
        ("working directory first", installed, {"DICOM_DICTIONARY": custom},
         '(0000,0900) VR="US" Keyword="LocalStatus"\n', "(0000, 0900, 02, US, LocalStatus) 0 "),
    ]
    for i, (what, program, extra, local, expected) in enumerate(cases):
        cwd = os.path.join(work, f"cwd{i}")
        os.mkdir(cwd)
        if local:
            with open(os.path.join(cwd, "dd.txt"), "w") as f:
                f.write(local)
        check_echo(program, port, cwd, clean_env(**extra), expected, what)

    # The example, built from outside the tree against the installed package only.
    example_build = os.path.join(work, "example")
    result = run(["cmake", "-S", os.path.join(source_dir, "examples"), "-B", example_build,
                  f"-DCMAKE_PREFIX_PATH={prefix}", "-DCMAKE_BUILD_TYPE=Release"], work)
    check(result.returncode == 0, "example configures", result.stdout + result.stderr)
    with open(os.path.join(example_build, "CMakeCache.txt")) as f:
        cache = f.read()
    check(f"dicom_DIR:PATH={prefix}/lib/cmake/dicom" in cache, "example finds the installed package",
          [l for l in cache.splitlines() if l.startswith("dicom_DIR")])
    result = run(["cmake", "--build", example_build], work)
    check(result.returncode == 0, "example builds", result.stdout + result.stderr)
    example = os.path.join(example_build, "echo")
    for name, server_port in servers:
        result = run([example, "127.0.0.1", str(server_port)], work, seconds=30)
        check(result.returncode == 0 and result.stdout == "C-ECHO status 0x0000 (success)\n",
              f"example echoes {name}", f"{result.returncode}\n{result.stdout}{result.stderr}")

    refusing_port = free_port()
    refusing = children.start(["storescp", "--refuse", str(refusing_port)], work, "refusing.log")
    wait_listening(refusing_port, refusing)
    result = run([example, "127.0.0.1", str(refusing_port)], work, seconds=30)
    check(result.returncode == 1 and result.stdout == f"C-ECHO failed: association rejected by 127.0.0.1 port "
          f"{refusing_port}: permanent; no reason given (result 1, source 1, reason 1)\n",
          "example reports a rejection", f"{result.returncode}\n{result.stdout}{result.stderr}")

sys.exit(finish())
