#!/bin/bash
# The forwarding gateway beside a direct association, DCMTK on both ends:
# storescu sends a 256 MB image, and 500 copies of a 512 KB image in one
# association, to storescp --ignore directly and through `dicom -fe`, the two
# run by turns, five times each; the figure is the median time through the
# gateway over the median direct time (target at most 1.15). The gateway's
# PDUs carry 4 096 value bytes, storescu's 16 384, and storescp reads each
# PDU in two reads: the direct run with storescu held to 4 KB PDUs is the
# floor that size sets, printed beside it. Then the
# gateway's peak memory for one 256 MB relay (target at most 32 MB) and for
# ten at once (at most 128 MB), each in a gateway of its own; then 50
# storescu associations at once, 20 images each, directly and through one
# gateway: wall times, and the gateway's peak memory and threads.
# Usage: gateway_bench.sh <build-dir>
set -u
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$build/dicom"
[ -x "$tool" ] || { echo "gateway_bench: no $tool" >&2; exit 0; }
command -v storescp >/dev/null && command -v storescu >/dev/null || { echo "gateway_bench: no DCMTK" >&2; exit 0; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# DCMTK sets TCP_NODELAY on its sockets only when this variable is set.
export TCP_NODELAY=1
/usr/bin/python3 - "$tool" "$root" "$dir" <<'PY'
import os, re, struct, subprocess, sys, threading, time

tool, root, tmp = sys.argv[1:4]
sys.path.insert(0, os.path.join(root, "bench"))
from ports import free_port, wait_listening  # noqa: E402
SC = b"1.2.840.10008.5.1.4.1.1.7\0"


def element(g, e, value):
    return struct.pack("<HHI", g, e, len(value)) + value


def write_image(path, pixel_bytes, uid):
    """A secondary capture image in implicit VR little endian, so no side converts it."""
    uid = uid.encode() + (b"\0" if len(uid) % 2 else b"")
    side = 1
    while side * side * 2 < pixel_bytes:
        side *= 2
    rows = pixel_bytes // (side * 2)

    def short(g, e, vr, value):  # the meta group is explicit VR, as files need
        return struct.pack("<HH2sH", g, e, vr, len(value)) + value
    meta = (struct.pack("<HH2sHI", 2, 1, b"OB", 0, 2) + b"\0\1" +
            short(2, 2, b"UI", SC) + short(2, 3, b"UI", uid) + short(2, 0x10, b"UI", b"1.2.840.10008.1.2\0"))
    body = (element(8, 0x16, SC) + element(8, 0x18, uid) + element(0x10, 0x10, b"BENCH^GATEWAY ") +
            element(0x10, 0x20, b"BENCH1") + element(0x28, 2, struct.pack("<H", 1)) +
            element(0x28, 4, b"MONOCHROME2 ") + element(0x28, 0x10, struct.pack("<H", rows)) +
            element(0x28, 0x11, struct.pack("<H", side)) + element(0x28, 0x100, struct.pack("<H", 16)) +
            element(0x28, 0x101, struct.pack("<H", 16)) + element(0x28, 0x102, struct.pack("<H", 15)) +
            element(0x28, 0x103, struct.pack("<H", 0)))
    with open(path, "wb") as f:
        f.write(b"\0" * 128 + b"DICM")
        f.write(short(2, 0, b"UL", struct.pack("<I", len(meta))) + meta)
        f.write(body)
        f.write(struct.pack("<HHI", 0x7FE0, 0x10, rows * side * 2))
        block = bytes(range(256)) * 4096
        left = rows * side * 2
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def start(argv, cwd=None):
    return subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def status_field(pid, name):
    try:
        with open(f"/proc/{pid}/status") as f:
            found = re.search(name + r":\s+(\d+)", f.read())
            return int(found.group(1)) if found else 0
    except OSError:
        return 0


def row(name, figure, unit):
    print("%-60s %14s  %s" % (name, figure, unit))


def send(port, files, options=()):
    """One storescu association; its wall time, or None when it failed."""
    begin = time.monotonic()
    done = subprocess.run(["storescu", "-xi", *options, "127.0.0.1", str(port)] + files, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=600)
    return time.monotonic() - begin if done.returncode == 0 else None


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def side_by_side(runs, direct_port, through_port, files):
    """Median times of runs direct, through, and direct in PDUs of 4 KB, taken by turns; Nones when any failed."""
    direct, through, small_pdus = [], [], []
    for _ in range(runs):
        direct.append(send(direct_port, files))
        through.append(send(through_port, files))
        # the gateway's own PDUs carry 4 096 value bytes: the same sender held to that size
        small_pdus.append(send(direct_port, files, ("--max-send-pdu", "4108")))
    if None in direct or None in through or None in small_pdus:
        return None, None, None
    return median(direct), median(through), median(small_pdus)


def start_gateway():
    proc = start([tool, "-fe", str(gw_port), "127.0.0.1", str(scp_port)], cwd=root)
    wait_listening(gw_port)
    return proc


big = os.path.join(tmp, "big.dcm")
write_image(big, 256 << 20, "2.25.1")
small = os.path.join(tmp, "small.dcm")
write_image(small, 512 << 10, "2.25.2")

scp_port = free_port()
scp = start(["storescp", "--ignore", "--fork", str(scp_port)])
wait_listening(scp_port)
gw_port = free_port()
gateway = start_gateway()

for name, files in [("256 MB image", [big]), ("500 x 512 KB, one association", [small] * 500)]:
    direct, through, small_pdus = side_by_side(5, scp_port, gw_port, files)
    if direct is None:
        row("gateway/%s" % name, "failed", "")
        continue
    row("gateway/%s: direct (median of 5)" % name, "%.0f" % (direct * 1000), "ms")
    row("gateway/%s: through -fe" % name, "%.0f" % (through * 1000), "ms")
    row("gateway/%s: through / direct" % name, "%.2f" % (through / direct), "x")
    row("gateway/%s: direct in 4 KB PDUs" % name, "%.0f" % (small_pdus * 1000), "ms")
    row("gateway/%s: through / direct in 4 KB PDUs" % name, "%.2f" % (through / small_pdus), "x")
stop(gateway)

# Peak memory of a fresh gateway for one 256 MB relay, then for ten at once.
for count in (1, 10):
    gateway = start_gateway()
    procs = [subprocess.Popen(["storescu", "-xi", "127.0.0.1", str(gw_port), big], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL) for _ in range(count)]
    failed = sum(1 for p in procs if p.wait(timeout=600) != 0)
    memory = status_field(gateway.pid, "VmHWM") / 1024
    stop(gateway)
    label = "one 256 MB relay" if count == 1 else "%d concurrent 256 MB relays" % count
    row("gateway/%s: gateway peak memory" % label, "%.0f" % memory if not failed else "%d failed" % failed, "MB")

# 50 associations at once, 20 images each.
twenty = [small] * 20


def concurrent(port, watch=None):
    """Wall time of 50 simultaneous storescu runs; the peak thread count of watch meanwhile."""
    peak = [0]
    running = [True]

    def sample():
        while running[0]:
            peak[0] = max(peak[0], status_field(watch.pid, "Threads"))
            time.sleep(0.005)
    sampler = threading.Thread(target=sample) if watch else None
    if sampler:
        sampler.start()
    begin = time.monotonic()
    procs = [subprocess.Popen(["storescu", "-xi", "127.0.0.1", str(port)] + twenty, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL) for _ in range(50)]
    failed = sum(1 for p in procs if p.wait(timeout=600) != 0)
    took = time.monotonic() - begin
    running[0] = False
    if sampler:
        sampler.join()
    return took, failed, peak[0]


direct, failed_direct, _ = concurrent(scp_port)
gateway = start([tool, "-fe", str(gw_port), "127.0.0.1", str(scp_port)], cwd=root)
wait_listening(gw_port)
through, failed_through, peak_threads = concurrent(gw_port, gateway)
memory = status_field(gateway.pid, "VmHWM") / 1024
stop(gateway)
stop(scp)
row("gateway/50 associations x 20 x 512 KB: direct", "%.0f" % (direct * 1000), "ms")
row("gateway/50 associations x 20 x 512 KB: through -fe", "%.0f" % (through * 1000), "ms")
row("gateway/50 associations: failed direct / through", "%d / %d" % (failed_direct, failed_through), "runs")
row("gateway/50 associations: gateway peak memory", "%.0f" % memory, "MB")
row("gateway/50 associations: gateway peak threads", "%d" % peak_threads, "threads")
PY
