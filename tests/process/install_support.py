"""Helpers for the install and package tests: echo servers to talk to (DCMTK
storescp and the tool's own -sc) and the checks of an installed or unpacked
tree."""
import gzip
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peer"))
from peer_support import check, free_port, wait_listening  # noqa: E402

LIBRARY_LAYERS = ["model", "net", "codec", "ul"]
# Headers only the library's own sources include: not installed.
INTERNAL_HEADERS = {"codec": ["FileInput.h", "ParseSupport.h"], "net": ["SocketAddress.h"]}
STATUS_LINE = "(0000, 0900, 02, US, Status) 0 "
UNKNOWN_STATUS_LINE = "(0000, 0900, 02, Type Unknown) (0|0)"


def run(args, cwd, seconds=120, env=None):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=seconds, env=env)


def clean_env(**extra):
    """The environment without a dictionary variable of the caller's, plus extra."""
    env = {k: v for k, v in os.environ.items() if k != "DICOM_DICTIONARY"}
    env.update(extra)
    return env


def echo_servers(children, tool, work):
    """(name, port) of each server to echo against: DCMTK storescp and the tool's own looping -sc."""
    servers = []
    for name, args in [("storescp", ["storescp", "-od", work]), ("dicom -sc", [tool, "-sc"])]:
        port = free_port()
        proc = children.start(args + [str(port)], work, name.replace(" ", "") + ".log")
        wait_listening(port, proc)
        servers.append((name, port))
    return servers


def check_tree(root, prefix, source_dir, what):
    """The files an install or the package puts under root + prefix."""
    base = os.path.join(root, prefix.lstrip("/")) if root else prefix
    tool = os.path.join(base, "bin", "dicom")
    check(os.access(tool, os.X_OK), f"{what}: bin/dicom is executable")
    with open(os.path.join(source_dir, "dd.txt"), "rb") as f:
        dictionary = f.read()
    installed = os.path.join(base, "share", "dicom", "dd.txt")
    check(os.path.isfile(installed) and open(installed, "rb").read() == dictionary,
          f"{what}: share/dicom/dd.txt is the dictionary")
    with open(os.path.join(source_dir, "docs", "dicom.1"), "rb") as f:
        page = f.read()
    installed = os.path.join(base, "share", "man", "man1", "dicom.1.gz")
    check(os.path.isfile(installed) and gzip.open(installed).read() == page, f"{what}: compressed man page")
    documents = os.path.join(base, "share", "doc", "dicom")
    check(os.path.isfile(os.path.join(documents, "copyright")), f"{what}: share/doc/dicom/copyright")
    changelog = os.path.join(documents, "changelog.gz")
    check(os.path.isfile(changelog) and gzip.open(changelog).read().startswith(b"dicom (1.0.0) "),
          f"{what}: share/doc/dicom/changelog.gz")
    examples = os.path.join(documents, "examples")
    for name in sorted(os.listdir(os.path.join(source_dir, "examples"))):
        check(os.path.isfile(os.path.join(examples, name)), f"{what}: share/doc/dicom/examples/{name}")
    for layer in LIBRARY_LAYERS:
        headers = sorted(h for h in os.listdir(os.path.join(source_dir, layer))
                         if h.endswith(".h") and h not in INTERNAL_HEADERS.get(layer, []))
        installed_dir = os.path.join(base, "include", "dicom", layer)
        got = sorted(os.listdir(installed_dir)) if os.path.isdir(installed_dir) else []
        check(got == headers, f"{what}: include/dicom/{layer} holds the layer's headers", f"{got} != {headers}")
        check(os.path.isfile(os.path.join(base, "lib", f"libdicom_{layer}.a")), f"{what}: libdicom_{layer}.a")
    for name in ["dicomConfig.cmake", "dicomConfigVersion.cmake", "dicomTargets.cmake"]:
        check(os.path.isfile(os.path.join(base, "lib", "cmake", "dicom", name)), f"{what}: lib/cmake/dicom/{name}")
    return tool


def check_echo(tool, port, cwd, env, expected_line, what):
    """The tool as echo client: status 1 and the response status line named by the dictionary it found."""
    result = run([tool, "127.0.0.1", str(port)], cwd, seconds=30, env=env)
    check(result.returncode == 1, f"{what}: exit status 1", f"{result.returncode}\n{result.stderr}")
    check(expected_line in result.stdout.splitlines(), f"{what}: {expected_line!r} printed", result.stdout)
