#!/bin/bash
# `dicom -v` beside `dcmdump` listing the same files, both writing to /dev/null:
# a 256 MB uncompressed image, a 20 000-item sequence and 50 000 elements, and
# each of them doubled to show how the time grows. Best wall time of three runs,
# throughput and peak memory of each child process.
# Usage: viewer_bench.sh <build-dir>
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
tool="$build/dicom"
[ -x "$tool" ] || { echo "viewer_bench.sh: $tool not built" >&2; exit 0; }
tool=$(cd "$(dirname "$tool")" && pwd)/dicom
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 - "$tool" "$dir" "$here/.." <<'PY'
import os, struct, subprocess, sys, time

tool, tmp, source = sys.argv[1], sys.argv[2], sys.argv[3]


def short(g, e, vr, value):
    return struct.pack("<HH2sH", g, e, vr, len(value)) + value


def header(path, out):
    out.write(b"\0" * 128 + b"DICM")
    meta = short(2, 0x10, b"UI", b"1.2.840.10008.1.2.1\0")
    out.write(short(2, 0, b"UL", struct.pack("<I", len(meta))) + meta)
    out.write(short(8, 0x16, b"UI", b"1.2.840.10008.5.1.4.1.1.7\0"))
    out.write(short(8, 0x18, b"UI", b"1.2.826.0.1.3680043.2.1125.77\0"))


def even(text):
    return text + b"\0" * (len(text) & 1)


def image(path, mb):
    with open(path, "wb") as f:
        header(path, f)
        f.write(short(0x10, 0x10, b"PN", b"Bench^Viewer"))
        f.write(short(0x28, 0x10, b"US", struct.pack("<H", 8192)))
        f.write(short(0x28, 0x11, b"US", struct.pack("<H", 8192 * mb // 256)))
        f.write(short(0x28, 0x100, b"US", struct.pack("<H", 16)))
        size = mb << 20
        f.write(struct.pack("<HH2sHI", 0x7FE0, 0x10, b"OW", 0, size))
        block = bytes(range(256)) * 4096
        for _ in range(size // len(block)):
            f.write(block)


def sequence(path, items):
    with open(path, "wb") as f:
        header(path, f)
        f.write(struct.pack("<HH2sHI", 8, 0x1115, b"SQ", 0, 0xFFFFFFFF))
        for i in range(items):
            body = short(8, 0x1150, b"UI", b"1.2.840.10008.5.1.4.1.1.7\0")
            body += short(8, 0x1155, b"UI", even(("1.2.826.0.1.3680043.2.1125.%08d" % i).encode()))
            body += short(0x20, 0x13, b"IS", ("%-4d" % (i % 1000)).encode())
            body += short(0x28, 0x10, b"US", struct.pack("<H", i & 0xFFFF))
            f.write(struct.pack("<HHI", 0xFFFE, 0xE000, len(body)) + body)
        f.write(struct.pack("<HHI", 0xFFFE, 0xE0DD, 0))
        f.write(short(0x10, 0x10, b"PN", b"Bench^Viewer"))


def elements(path, count):
    # Private groups of 1000 elements each, in a cycle of value representations.
    kinds = [(b"LO", lambda n: ("VALUE %06d" % n).encode()), (b"US", lambda n: struct.pack("<H", n & 0xFFFF)),
             (b"UL", lambda n: struct.pack("<I", n)), (b"DS", lambda n: ("%d.5" % (n % 100000)).encode().ljust(8)),
             (b"OB", lambda n: bytes((n + k) & 0xFF for k in range(12)))]
    with open(path, "wb") as f:
        header(path, f)
        f.write(short(0x10, 0x10, b"PN", b"Bench^Viewer"))
        for n in range(count):
            vr, value = kinds[n % len(kinds)]
            g, e, v = 0x1001 + 2 * (n // 1000), 0x1000 + n % 1000, value(n)
            if vr == b"OB":
                f.write(struct.pack("<HH2sHI", g, e, vr, 0, len(v)) + v)
            else:
                f.write(short(g, e, vr, v))


def measure(argv):
    """Best wall time of three runs and the largest peak memory (MB) of the child."""
    # The viewer's status is 0 whatever happened: a file it could not load shows on stderr.
    check = subprocess.run(argv, cwd=source, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if check.returncode != 0 or check.stderr:
        return None, None
    best, peak = None, 0
    for _ in range(3):
        with open(os.devnull, "wb") as null:
            start = time.monotonic()
            child = subprocess.Popen(argv, cwd=source, stdout=null, stderr=null)
            _, status, usage = os.wait4(child.pid, 0)
            took = time.monotonic() - start
        if status != 0:
            return None, None
        best = took if best is None else min(best, took)
        peak = max(peak, usage.ru_maxrss / 1024)
    return best, peak


def row(name, figure, unit):
    print("%-60s %14s  %s" % (name, figure, unit))


files = [("256 MB image", image, 256, 512),
         ("20 000 items", sequence, 20000, 40000),
         ("50 000 elements", elements, 50000, 100000)]
for label, make, n, n2 in files:
    one, two = os.path.join(tmp, "one.dcm"), os.path.join(tmp, "two.dcm")
    make(one, n)
    make(two, n2)
    mb = os.path.getsize(one) / (1 << 20)
    for name, argv in [("dicom -v", [tool, "-v"]), ("dcmdump", ["dcmdump"])]:
        took, peak = measure(argv + [one])
        took2, _ = measure(argv + [two])
        if took is None or took2 is None:
            row("viewer/%s %s" % (name, label), "failed", "")
            continue
        row("viewer/%s %s: wall time" % (name, label), "%.0f" % (took * 1000), "ms")
        row("viewer/%s %s: throughput" % (name, label), "%.0f" % (mb / took), "MB/s")
        row("viewer/%s %s: peak memory" % (name, label), "%.0f" % peak, "MB")
        row("viewer/%s %s: peak memory / file size" % (name, label), "%.2f" % (peak / mb), "x")
        row("viewer/%s %s, doubled: time ratio" % (name, label), "%.2f" % (took2 / took), "x")
    os.remove(one)
    os.remove(two)
PY
