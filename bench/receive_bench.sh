#!/usr/bin/env bash
# The receive path on 127.0.0.1, side by side in one run, one 256 MB image:
#   (a) storescu -> storescp --ignore   (b) storescu -> dicom -ss   (d) dicom -t -> dicom -ss
# and 500 images of 512 KB in one storescu +sd association:
#   (m) into storescp --ignore          (n) into dicom -ss
# five rounds, each round one run of each in turn into a fresh receiver; the
# median seconds of each and the ratios (b)/(a), (d)/(a), (n)/(m); the -ss
# peak resident memory over the data set's size, and for (n) the page faults
# per image and the peak. Then a slow link: peak
# memory a C-STORE of 60 KB adds when it arrives one byte per send
# (TCP_NODELAY), against the same store sent whole, into -sc and, eight at
# once, through -fe.
# Targets: (b) <= 1.0 x (a), (d) <= 0.6 x (a), (n) <= 0.85 x (m), -ss peak
# <= 1.1 x the data set; dripped store at most about 1 MB more than whole,
# eight through -fe about 16 MB.
set -u
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$build/dicom"
large_bytes=$((256 * 1024 * 1024))
small_bytes=$((512 * 1024))
count=${RECEIVE_BENCH_COUNT:-500}
rounds=${RECEIVE_BENCH_ROUNDS:-5}
[ -x "$tool" ] || { echo "receive_bench: no $tool" >&2; exit 1; }
command -v storescp >/dev/null && command -v storescu >/dev/null || { echo "receive_bench: no DCMTK" >&2; exit 1; }

work=$(mktemp -d)
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
export TCP_NODELAY=1  # DCMTK turns Nagle's algorithm off only with this; the tool always does
cd "$root"

/usr/bin/python3 tools/make_sample.py "$work/large.dcm" "$large_bytes"
/usr/bin/python3 tools/make_sample.py "$work/small" "$small_bytes" "$count"
file_bytes=$(stat -c %s "$work/large.dcm")

. "$root/bench/ports.sh"
# start SERVER ARGS...: sets port and pid
start() {
  port=$(free_port)
  if [ "$1" = storescp ]; then
    storescp --ignore "$port" >/dev/null 2>&1 &
  else
    "$tool" "$@" "$port" >/dev/null 2>&1 &
  fi
  pid=$!
  servers+=("$pid")
  wait_port "$port"
}
stop() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
minor_faults() { awk '{ print $10 }' "/proc/$1/stat"; }
status_kb() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }
seconds_of() {  # COMMAND...: wall seconds (the send entry exits 1 whatever happened; it prints on failure)
  local begin end out
  begin=$(date +%s%N)
  out=$(timeout 120 "$@" 2>&1) || [ "$1" = "$tool" ] || echo "receive_bench: $* failed" >&2
  [ -z "$out" ] || echo "receive_bench: $*: $out" >&2
  end=$(date +%s%N)
  awk -v ns=$((end - begin)) 'BEGIN { printf "%.4f", ns / 1e9 }'
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

a= b= d= m= n= faults= peak=0 small_peak=0
for _ in $(seq "$rounds"); do
  start storescp
  a="$a $(seconds_of storescu 127.0.0.1 "$port" "$work/large.dcm")"
  stop
  start -ss
  b="$b $(seconds_of storescu 127.0.0.1 "$port" "$work/large.dcm")"
  k=$(status_kb "$pid" VmHWM); [ "$k" -gt "$peak" ] && peak=$k
  stop
  start -ss
  d="$d $(seconds_of "$tool" -t "$work/large.dcm" 127.0.0.1 "$port")"
  k=$(status_kb "$pid" VmHWM); [ "$k" -gt "$peak" ] && peak=$k
  stop
  start storescp
  m="$m $(seconds_of storescu +sd 127.0.0.1 "$port" "$work/small")"
  stop
  start -ss
  f=$(minor_faults "$pid")
  n="$n $(seconds_of storescu +sd 127.0.0.1 "$port" "$work/small")"
  faults="$faults $(($(minor_faults "$pid") - f))"
  k=$(status_kb "$pid" VmHWM); [ "$k" -gt "$small_peak" ] && small_peak=$k
  stop
done
ma=$(echo "$a" | median) mb=$(echo "$b" | median) md=$(echo "$d" | median)
mm=$(echo "$m" | median) mn=$(echo "$n" | median)
ratio() { awk -v x="$1" -v y="$2" 'BEGIN { printf "%.2f", x / y }'; }
row "receive (a) storescu -> storescp --ignore, 256 MB, median of $rounds" "$ma" s
row "receive (b) storescu -> dicom -ss, 256 MB, median of $rounds" "$mb" s
row "receive (d) dicom -t -> dicom -ss, 256 MB, median of $rounds" "$md" s
row "receive (b) / (a)" "$(ratio "$mb" "$ma")" x
row "receive (d) / (a)" "$(ratio "$md" "$ma")" x
row "receive (m) storescu +sd -> storescp --ignore, $count x 512 KB" "$mm" s
row "receive (n) storescu +sd -> dicom -ss, $count x 512 KB" "$mn" s
row "receive (n) / (m)" "$(ratio "$mn" "$mm")" x
# values of the same size one after another reuse the freed blocks: the
# receiver neither grows nor faults in fresh pages for each image
row "receive (n): -ss page faults per 512 KB image, median run" "$(echo "$faults" | median | awk -v c="$count" '{ printf "%.2f", $1 / c }')" faults
row "receive (n): -ss peak resident memory" "$small_peak" kB
row "receive dicom -ss peak over the data set" "$(awk -v k="$peak" -v f="$file_bytes" 'BEGIN { printf "%.2f", k * 1024 / f }')" x

# peak_rise COUNT ARGS...: the most the store(s) raised the peak over what was resident (kB)
peak_rise() {
  echo 5 >"/proc/$pid/clear_refs"
  local before
  before=$(status_kb "$pid" VmRSS)
  /usr/bin/python3 tools/drip_peer.py "$port" "$@" || echo "receive_bench: drip_peer.py $* failed" >&2
  echo $(($(status_kb "$pid" VmHWM) - before))
}
start -sc
whole=$(peak_rise --whole)
dripped=$(peak_rise)
stop
row "receive -sc: 60 KB C-STORE sent whole, peak rise" "$whole" kB
row "receive -sc: the same dripped a byte per send, peak rise" "$dripped" kB

remote=$(free_port)
storescp --ignore "$remote" >/dev/null 2>&1 &
servers+=("$!")
wait_port "$remote"
port=$(free_port)
"$tool" -fe "$port" 127.0.0.1 "$remote" 0 >/dev/null 2>&1 &
pid=$!
servers+=("$pid")
wait_port "$port"
whole=$(peak_rise --whole)
dripped=$(peak_rise --peers 8)
row "receive -fe: one 60 KB C-STORE sent whole, peak rise" "$whole" kB
row "receive -fe: eight dripped a byte per send at once, peak rise" "$dripped" kB
row "receive -fe: resident after the drips" "$(status_kb "$pid" VmRSS)" kB
