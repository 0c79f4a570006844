#!/bin/bash
# DICOM over TLS beside DCMTK's +tls tools on 127.0.0.1, median of five runs
# taken by turns, each figure beside its anchor with the ratio (time over
# time; a ratio below 1 is faster):
#   256 MB: dicom -t into storescp +tls --ignore, against storescu +tls at the
#     tool's 4 096-byte PDVs (--max-send-pdu 4102; target at most 1.0) and at
#     its default PDU size (target at most 1.3)
#   256 MB: storescu +tls into dicom -ss, against storescp +tls --ignore (at most 1.0)
#   200 C-ECHO associations, one process each: dicom against echoscu +tls (at most 0.5)
#   256 MB: storescu +tls -> dicom -fe (DICOM_TLS=local) -> plain storescp --ignore,
#     against storescu +tls -> storescp +tls --ignore directly (at most 1.15;
#     the gateway's peak memory at most 32 MB)
# TLS_BENCH_RUNS and TLS_BENCH_ECHOES make a quick run smaller.
# Usage: tls_bench.sh <build-dir>
set -u
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$build/dicom"
[ -x "$tool" ] || { echo "tls_bench: no $tool" >&2; exit 0; }
command -v storescp >/dev/null && command -v storescu >/dev/null || { echo "tls_bench: no DCMTK" >&2; exit 0; }
command -v openssl >/dev/null || { echo "tls_bench: no openssl" >&2; exit 0; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export TCP_NODELAY=1
"$root/tools/make_test_certs.sh" "$dir/certs" >/dev/null || { echo "tls_bench: no certificates" >&2; exit 0; }
/usr/bin/python3 "$root/tools/make_sample.py" "$dir/large.dcm" $((256 * 1024 * 1024)) || exit 0
/usr/bin/python3 - "$tool" "$root" "$dir" "${TLS_BENCH_RUNS:-5}" "${TLS_BENCH_ECHOES:-200}" <<'PY'
import os, re, subprocess, sys, time

tool, root, tmp, runs, echoes = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
sys.path.insert(0, os.path.join(root, "bench"))
from ports import free_port, wait_listening  # noqa: E402
certs = os.path.join(tmp, "certs")
large = os.path.join(tmp, "large.dcm")
C = {n: os.path.join(certs, n) for n in ("ca.pem", "server.pem", "server.key", "client.pem", "client.key")}
SERVER_TLS = ["+tls", C["server.key"], C["server.pem"], "+cf", C["ca.pem"]]
CLIENT_TLS = ["+tls", C["client.key"], C["client.pem"], "+cf", C["ca.pem"]]


def env(side, mode="on"):
    e = dict(os.environ, DICOM_TLS=mode, DICOM_TLS_CA=C["ca.pem"], DICOM_TLS_CERT=C[side + ".pem"],
             DICOM_TLS_KEY=C[side + ".key"])
    return e


def start(argv, environment=None):
    proc = subprocess.Popen(argv, cwd=root, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def peak_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1)) / 1024
    except (OSError, AttributeError):
        return 0


def timed(argv, environment=None, ok=lambda done: done.returncode == 0):
    begin = time.monotonic()
    done = subprocess.run(argv, cwd=root, env=environment, capture_output=True, timeout=600)
    return time.monotonic() - begin if ok(done) else None


def median(values):
    values = sorted(v for v in values if v is not None)
    return values[len(values) // 2] if values else None


def row(name, figure, unit):
    print("%-60s %14s  %s" % (name, figure, unit))


def report(name, ours, anchor, anchor_name):
    row(f"tls: {name}", "failed" if ours is None else f"{ours:.3f}", "s")
    row(f"tls: {anchor_name}", "failed" if anchor is None else f"{anchor:.3f}", "s")
    row(f"tls: {name}: ratio", "-" if not ours or not anchor else f"{ours / anchor:.2f}", "x")


def server(argv, environment=None):
    port = free_port()
    proc = start(argv + [str(port)], environment)
    wait_listening(port)
    return proc, port


sent_silently = lambda done: done.returncode in (0, 1) and not done.stderr  # -t prints only on failure

# 1: dicom -t into storescp +tls against storescu +tls at 4 KB PDVs and at its default size
scp, port = server(["storescp", "--ignore", *SERVER_TLS])
ours, small, default = [], [], []
for _ in range(runs):
    ours.append(timed([tool, "-t", large, "127.0.0.1", str(port)], env("client"), sent_silently))
    small.append(timed(["storescu", *CLIENT_TLS, "--max-send-pdu", "4102", "127.0.0.1", str(port), large]))
    default.append(timed(["storescu", *CLIENT_TLS, "127.0.0.1", str(port), large]))
stop(scp)
report("256 MB dicom -t -> storescp +tls --ignore", median(ours), median(small), "256 MB storescu +tls --max-send-pdu 4102")
report("256 MB dicom -t -> storescp +tls --ignore (default PDU)", median(ours), median(default),
       "256 MB storescu +tls (default PDU)")

# 2: storescu +tls into dicom -ss against storescp +tls --ignore
ss, ss_port = server([tool, "-ss"], env("server"))
scp, port = server(["storescp", "--ignore", *SERVER_TLS])
ours, anchor = [], []
for _ in range(runs):
    ours.append(timed(["storescu", *CLIENT_TLS, "127.0.0.1", str(ss_port), large]))
    anchor.append(timed(["storescu", *CLIENT_TLS, "127.0.0.1", str(port), large]))
stop(ss)
stop(scp)
report("256 MB storescu +tls -> dicom -ss", median(ours), median(anchor), "256 MB storescu +tls -> storescp +tls --ignore")

# 3: echo associations, one process each
scp, port = server(["storescp", "--ignore", *SERVER_TLS])


def echo_batch(argv, environment=None, ok=lambda done: done.returncode == 0):
    begin = time.monotonic()
    for _ in range(echoes):
        done = subprocess.run(argv, cwd=root, env=environment, capture_output=True, timeout=60)
        if not ok(done):
            return None
    return time.monotonic() - begin


ours, anchor = [], []
for _ in range(runs):
    ours.append(echo_batch([tool, "-e", "127.0.0.1", str(port)], env("client"), lambda d: d.returncode == 1))
    anchor.append(echo_batch(["echoscu", *CLIENT_TLS, "127.0.0.1", str(port)]))
stop(scp)
report(f"{echoes} echo associations, dicom -e", median(ours), median(anchor), f"{echoes} echo associations, echoscu +tls")

# 4: the gateway from TLS to plain against TLS directly
plain, plain_port = server(["storescp", "--ignore"])
direct, direct_port = server(["storescp", "--ignore", *SERVER_TLS])
through, anchor, peaks = [], [], []
for _ in range(runs):
    gateway_port = free_port()
    gateway = start([tool, "-fe", str(gateway_port), "127.0.0.1", str(plain_port)], env("server", "local"))
    wait_listening(gateway_port)
    through.append(timed(["storescu", *CLIENT_TLS, "127.0.0.1", str(gateway_port), large]))
    peaks.append(peak_mb(gateway.pid))
    stop(gateway)
    anchor.append(timed(["storescu", *CLIENT_TLS, "127.0.0.1", str(direct_port), large]))
stop(plain)
stop(direct)
report("256 MB storescu +tls -> dicom -fe (local TLS) -> storescp", median(through), median(anchor),
       "256 MB storescu +tls -> storescp +tls --ignore")
row("tls: 256 MB through dicom -fe (local TLS): gateway peak", f"{max(peaks):.1f}", "MB")
PY
