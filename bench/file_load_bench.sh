#!/bin/bash
# LoadFile of a 256 MB uncompressed image beside dcmdump reading the same file:
# throughput and peak memory of each, each in its own child process; the times
# are those of the whole process (start, load, element walk, exit), like dcmdump's.
# Usage: file_load_bench.sh <build-dir>
set -u
build=${1:-build}
loader="$build/bench/file_load_bench"
[ -x "$loader" ] || { echo "file_load_bench.sh: $loader not built" >&2; exit 0; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 - "$loader" "$dir" <<'PY'
import os, struct, subprocess, sys, time

loader, tmp = sys.argv[1], sys.argv[2]
size = 256 << 20
path = os.path.join(tmp, "image.dcm")

def short(g, e, vr, value):
    return struct.pack("<HH2sH", g, e, vr, len(value)) + value

with open(path, "wb") as f:
    f.write(b"\0" * 128 + b"DICM")
    meta = short(2, 0x10, b"UI", b"1.2.840.10008.1.2.1\0")
    f.write(short(2, 0, b"UL", struct.pack("<I", len(meta))) + meta)
    f.write(short(0x28, 0x10, b"US", struct.pack("<H", 8192)))
    f.write(short(0x28, 0x11, b"US", struct.pack("<H", 8192)))
    f.write(short(0x28, 0x100, b"US", struct.pack("<H", 16)))
    f.write(struct.pack("<HH2sHI", 0x7FE0, 0x10, b"OW", 0, size))
    block = bytes(range(256)) * 4096
    for _ in range(size // len(block)):
        f.write(block)
mb = os.path.getsize(path) / (1 << 20)

def measure(argv):
    """Best wall time of three runs and the largest peak memory (MB) of a child."""
    best, peak = None, 0
    for _ in range(3):
        start = time.monotonic()
        child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        took = time.monotonic() - start
        if status != 0:
            return None, None
        best = took if best is None else min(best, took)
        peak = max(peak, usage.ru_maxrss / 1024)
    return best, peak

def row(name, figure, unit):
    print("%-60s %14s  %s" % (name, figure, unit))

for name, argv in [("LoadFile", [loader, "--load", path]),
                   ("dcmdump +M", ["dcmdump", "-q", "+M", path])]:
    took, peak = measure(argv)
    if took is None:
        row("whole process %s, 256 MB file" % name, "failed", "")
        continue
    row("whole process %s, 256 MB file: throughput" % name, "%.0f" % (mb / took), "MB/s")
    row("whole process %s, 256 MB file: wall time" % name, "%.0f" % (took * 1000), "ms")
    row("whole process %s, 256 MB file: peak memory" % name, "%.0f" % peak, "MB")
    row("whole process %s, 256 MB file: peak memory / file size" % name, "%.2f" % (peak / mb), "x")
PY
