#!/usr/bin/env bash
# A folder in one association, and a server that keeps what it receives, on
# 127.0.0.1, side by side in one run, median of five:
#   dicom -t DIR      vs storescu +sd DIR   into one storescp --ignore
#   dicom -sc with DICOM_STORE_DIR vs storescp -od DIR, both fed by storescu +sd
# for 500 files of 512 KB. Target: dicom within 1.0x of DCMTK (figure <= 1.00).
set -u
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$build/dicom"
count=${FOLDER_BENCH_COUNT:-500}
runs=${FOLDER_BENCH_RUNS:-5}
[ -x "$tool" ] || { echo "folder_bench: no $tool" >&2; exit 1; }
command -v storescp >/dev/null && command -v storescu >/dev/null || { echo "folder_bench: no DCMTK" >&2; exit 1; }

work=$(mktemp -d)
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
export TCP_NODELAY=1
cd "$root"  # the tool loads dd.txt from the working directory

/usr/bin/python3 tools/make_sample.py "$work/small" $((512 * 1024)) "$count"

. "$root/bench/ports.sh"
start() {  # start COMMAND...: a receiver on a fresh port; sets port and pid
  port=$(free_port)
  "$@" "$port" >/dev/null 2>&1 &
  pid=$!
  servers+=("$pid")
  wait_port "$port"
}
stop() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
# timed COMMAND...: seconds the command took; "failed" when it failed (the
# send entry always exits 1: its summary line says how it went)
timed() {
  local begin end
  begin=$(date +%s%N)
  "$@" >/dev/null 2>"$work/err" || [ "$1" = "$tool" ] || { echo failed; return; }
  end=$(date +%s%N)
  awk -v ns=$((end - begin)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)]; else print "failed" }'; }
# ratio OURS THEIRS: ours / theirs, or "failed"
ratio() {
  case "$1$2" in *failed*) echo failed ;; *) awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }' ;; esac
}

# Sending: both senders into the same storescp --ignore, alternating.
start storescp --ignore
ours= theirs=
for _ in $(seq "$runs"); do
  theirs="$theirs $(timed storescu +sd 127.0.0.1 "$port" "$work/small")"
  out=$(timed "$tool" -t "$work/small" 127.0.0.1 "$port")
  grep -q "$count sent, 0 failed, 0 skipped" "$work/err" || out=failed
  ours="$ours $out"
done
stop
t=$(echo "$theirs" | median) o=$(echo "$ours" | median)
row "folder: dicom -t DIR $o s vs storescu +sd $t s, $count x 512 KB" "$(ratio "$o" "$t")" x

# Receiving: storescu +sd into storescp -od and into dicom -sc with DICOM_STORE_DIR, alternating.
ours= theirs=
for _ in $(seq "$runs"); do
  rm -rf "$work/out" && mkdir "$work/out"
  start storescp -od "$work/out"
  theirs="$theirs $(timed storescu +sd 127.0.0.1 "$port" "$work/small")"
  stop
  rm -rf "$work/out" && mkdir "$work/out"
  start env DICOM_STORE_DIR="$work/out" "$tool" -sc
  out=$(timed storescu +sd 127.0.0.1 "$port" "$work/small")
  stop
  [ "$(ls "$work/out" | wc -l)" -eq "$count" ] || out=failed
  ours="$ours $out"
done
t=$(echo "$theirs" | median) o=$(echo "$ours" | median)
row "keep: dicom -sc DICOM_STORE_DIR $o s vs storescp -od $t s, $count x 512 KB" "$(ratio "$o" "$t")" x
