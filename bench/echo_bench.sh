#!/usr/bin/env bash
# Verification round trips against one DCMTK storescp: 200 separate runs of
# `dicom 127.0.0.1 PORT` and, in the same run, 200 of `echoscu 127.0.0.1 PORT`;
# associations per second for each, every run a whole process (start-up,
# association, C-ECHO, release, exit). Target: twice echoscu's rate.
# A run counts only when it exits as a successful echo and, for the tool,
# printed the acceptance; with any failed run no rate is printed.
set -u
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$build/dicom"
runs=${ECHO_BENCH_RUNS:-200}
[ -x "$tool" ] || { echo "echo_bench: no $tool" >&2; exit 1; }
command -v storescp >/dev/null && command -v echoscu >/dev/null || { echo "echo_bench: no DCMTK" >&2; exit 1; }

work=$(mktemp -d)
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# DCMTK sets TCP_NODELAY on its sockets only when this variable is set; without
# it storescp's two-segment answers stall on delayed acknowledgements.
export TCP_NODELAY=1
storescp -od "$work" "$port" >"$work/storescp.log" 2>&1 &
server=$!
cleanup() { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

for _ in $(seq 100); do  # at most 5 s for the server to listen
  echoscu 127.0.0.1 "$port" >/dev/null 2>&1 && break
  sleep 0.05
done

cd "$root"  # the tool loads dd.txt from the working directory
out="$work/run.out"
# rate STATUS PATTERN COMMAND...: runs it $runs times; each must exit STATUS and,
# when PATTERN is not empty, print it. Associations per second, or "failed".
rate() {
  local want=$1 pattern=$2 start end status failed=0
  shift 2
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do
    timeout 10 "$@" >"$out" 2>&1
    status=$?
    if [ "$status" -ne "$want" ] || { [ -n "$pattern" ] && ! grep -q "$pattern" "$out"; }; then
      failed=$((failed + 1))
    fi
  done
  end=$(date +%s%N)
  if [ "$failed" -ne 0 ]; then
    echo "echo_bench: $failed of $runs runs of $1 failed" >&2
    echo failed
    return
  fi
  awk -v n="$runs" -v ns=$((end - start)) 'BEGIN { printf "%.1f", n / (ns / 1e9) }'
}
ours=$(rate 1 "^A-ASSOCIATE-AC Packet Dump" "$tool" 127.0.0.1 "$port")
theirs=$(rate 0 "" echoscu 127.0.0.1 "$port")
unit() { [ "$1" = failed ] && echo "" || echo assoc/s; }
printf '%-60s %14s  %s\n' "echo: $runs whole runs of dicom HOST PORT vs storescp" "$ours" "$(unit "$ours")"
printf '%-60s %14s  %s\n' "echo: $runs whole runs of echoscu HOST PORT vs storescp" "$theirs" "$(unit "$theirs")"
