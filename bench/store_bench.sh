#!/usr/bin/env bash
# C-STORE throughput on 127.0.0.1, side by side in one run:
#   (a) storescu -> storescp --ignore   (b) storescu -> dicom -ss
#   (c) dicom -t -> storescp --ignore   (d) dicom -t -> dicom -ss
# for one 256 MB image (MB/s, best of three; peak memory of sender and receiver) and for
# 500 images of 512 KB sent by 500 separate processes (images/s), with one
# storescu association carrying all 500 as DCMTK's best case.
# Targets: (b), (c), (d) at least as fast as (a); 500 separate -t runs at
# least twice as fast as 500 separate storescu runs; receiver peak at most
# 2 x the largest data set, sender peak at most 1.5 x the file.
set -u
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$build/dicom"
large_bytes=$((256 * 1024 * 1024))
small_bytes=$((512 * 1024))
count=${STORE_BENCH_COUNT:-500}
[ -x "$tool" ] || { echo "store_bench: no $tool" >&2; exit 1; }
command -v storescp >/dev/null && command -v storescu >/dev/null || { echo "store_bench: no DCMTK" >&2; exit 1; }

work=$(mktemp -d)
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
# DCMTK turns Nagle's algorithm off only with this variable; the tool always does.
export TCP_NODELAY=1
cd "$root"  # the tool loads dd.txt from the working directory

/usr/bin/python3 tools/make_sample.py "$work/large.dcm" "$large_bytes"
/usr/bin/python3 tools/make_sample.py "$work/small" "$small_bytes" "$count"
large_mb=$(stat -c %s "$work/large.dcm" | awk '{ printf "%.1f", $1 / 1048576 }')

# wait_port's probe is one failed handshake, which every looping server shrugs off
. "$root/bench/ports.sh"
# start_receiver storescp|dicom: a fresh receiver, so its peak memory is this measurement's; sets port and pid
start_receiver() {
  port=$(free_port)
  if [ "$1" = storescp ]; then
    storescp --ignore "$port" >/dev/null 2>&1 &
  else
    "$tool" -ss "$port" >/dev/null 2>&1 &
  fi
  pid=$!
  servers+=("$pid")
  wait_port "$port"
}
stop_receiver() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
peak_kb() { awk '/VmHWM/ { print $2 }' "/proc/$1/status"; }
# send SENDER FILE...: one process storing the files; prints "seconds peak_kb"
send() {
  local sender=$1
  shift
  if [ "$sender" = storescu ]; then
    set -- storescu 127.0.0.1 "$port" "$@"
  else
    set -- "$tool" -t "$1" 127.0.0.1 "$port"
  fi
  /usr/bin/python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
print(f"{time.monotonic() - start:.4f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
PY
}

for pair in "a storescu storescp" "b storescu dicom" "c dicom storescp" "d dicom dicom"; do
  set -- $pair
  label=$1 sender=$2 receiver=$3
  name="store ($label) $sender -> $receiver"
  [ "$sender" = dicom ] && name="store ($label) dicom -t -> $receiver"
  [ "$receiver" = dicom ] && name="${name% dicom} dicom -ss"
  [ "$receiver" = storescp ] && name="$name --ignore"

  # best of three, each into a fresh receiver; the peaks are the largest seen
  seconds= sender_kb=0 receiver_kb=0
  for _ in 1 2 3; do
    start_receiver "$receiver"
    read -r s k < <(send "$sender" "$work/large.dcm")
    r=$(peak_kb "$pid")
    stop_receiver
    [ -z "$seconds" ] || awk -v a="$s" -v b="$seconds" 'BEGIN { exit !(a < b) }' && seconds=$s
    [ "$k" -gt "$sender_kb" ] && sender_kb=$k
    [ "$r" -gt "$receiver_kb" ] && receiver_kb=$r
  done
  row "$name, 256 MB image" "$(awk -v s="$seconds" -v m="$large_mb" 'BEGIN { printf "%.0f", m / s }')" MB/s
  row "$name, 256 MB: sender peak" "$((sender_kb / 1024))" MB
  row "$name, 256 MB: receiver peak" "$((receiver_kb / 1024))" MB

  start_receiver "$receiver"
  begin=$(date +%s%N)
  failed=0
  for f in "$work"/small/*.dcm; do
    if [ "$sender" = storescu ]; then
      timeout 20 storescu 127.0.0.1 "$port" "$f" >/dev/null 2>&1 || failed=$((failed + 1))
    else
      out=$(timeout 20 "$tool" -t "$f" 127.0.0.1 "$port" 2>&1)
      [ -z "$out" ] || failed=$((failed + 1))
    fi
  done
  end=$(date +%s%N)
  [ "$failed" -eq 0 ] || echo "store_bench: $failed of $count sends failed in ($label)" >&2
  row "$name, $count x 512 KB, one process each" \
    "$(awk -v n="$count" -v ns=$((end - begin)) 'BEGIN { printf "%.1f", n / (ns / 1e9) }')" images/s
  if [ "$sender" = storescu ]; then
    begin=$(date +%s%N)
    timeout 120 storescu +sd 127.0.0.1 "$port" "$work/small" >/dev/null 2>&1 || echo "store_bench: storescu +sd failed" >&2
    end=$(date +%s%N)
    row "$name, $count x 512 KB, one storescu +sd association" \
      "$(awk -v n="$count" -v ns=$((end - begin)) 'BEGIN { printf "%.1f", n / (ns / 1e9) }')" images/s
  fi
  stop_receiver
done
