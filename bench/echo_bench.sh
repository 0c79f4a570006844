#!/usr/bin/env bash
# Verification round trips against one DCMTK storescp: 200 separate runs of
# `dicom 127.0.0.1 PORT` and, in the same run, 200 of `echoscu 127.0.0.1 PORT`;
# associations per second for each. Target: twice echoscu's rate.
set -u
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$build/dicom"
runs=200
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
rate() {  # rate STATUS COMMAND...: runs it $runs times, each must exit STATUS; associations per second
  local want=$1 start end failed=0
  shift
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do
    timeout 10 "$@" >/dev/null 2>&1
    [ $? -eq "$want" ] || failed=$((failed + 1))
  done
  end=$(date +%s%N)
  [ "$failed" -eq 0 ] || echo "echo_bench: $failed of $runs runs of $1 failed" >&2
  awk -v n="$runs" -v ns=$((end - start)) 'BEGIN { printf "%.1f", n / (ns / 1e9) }'
}
ours=$(rate 1 "$tool" 127.0.0.1 "$port")
theirs=$(rate 0 echoscu 127.0.0.1 "$port")
printf '%-60s %14s  %s\n' "echo: dicom 127.0.0.1 PORT vs storescp ($runs runs)" "$ours" assoc/s
printf '%-60s %14s  %s\n' "echo: echoscu 127.0.0.1 PORT vs storescp ($runs runs)" "$theirs" assoc/s
