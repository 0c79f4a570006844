#!/usr/bin/env bash
# Load and soak: 2 000 associations one after another against `dicom -sc`
# (the tool's own echo client), and 50 concurrent storescu associations
# repeated 40 times through `dicom -fe` to storescp. Every association must
# succeed; open descriptors after the run equal those after the first 100
# associations, and so does resident memory (for the gateway: no growth over
# the second half of the run). Each phase ends with the resident memory of
# the server once idle; the gateway's must be back under 80 MB, the heap
# policy's own bound of 64 MB over its footprint. It runs in the default
# environment: no MALLOC_ARENA_MAX or other heap setting. With a
# ThreadSanitizer build (make tsan; bench/soak_bench.sh build-tsan) it also
# drives C-STORE into -sc from several clients at once, and counts the race
# reports of both servers.
set -u
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$build/dicom"
[ -x "$tool" ] || { echo "soak_bench: no $tool" >&2; exit 1; }
export TCP_NODELAY=1
work=$(mktemp -d)
export TSAN_OPTIONS="log_path=$work/tsan halt_on_error=0"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
freeport() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
waitport() { for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0; sleep 0.05; done; return 1; }
rss() { awk '/^VmRSS/ { print $2 }' /proc/$1/status; }
# resident memory once the last association has been over for a second
idle_rss() { sleep 1; rss "$1"; }
fds() { ls /proc/$1/fd | wc -l; }
status=0
# ThreadSanitizer's own memory grows with the run: memory is judged only without it
slack=256 idle_bound=$((80 * 1024))
ldd "$tool" 2>/dev/null | grep -q libtsan && slack=1000000000 idle_bound=1000000000

# a small secondary capture image
/usr/bin/python3 - "$work/img.dcm" <<'PY'
import sys
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ImplicitVRLittleEndian
m = FileMetaDataset()
m.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
m.MediaStorageSOPInstanceUID = "2.25.4418765432109876543.9.1"
m.TransferSyntaxUID = ImplicitVRLittleEndian
d = Dataset()
d.file_meta = m
d.SOPClassUID = m.MediaStorageSOPClassUID
d.SOPInstanceUID = m.MediaStorageSOPInstanceUID
d.PatientName, d.PatientID, d.Modality = "SOAK^TEST", "1", "OT"
d.Rows = d.Columns = 64
d.BitsAllocated = d.BitsStored = 16
d.HighBit, d.SamplesPerPixel, d.PixelRepresentation = 15, 1, 0
d.PhotometricInterpretation = "MONOCHROME2"
d.PixelData = bytes(64 * 64 * 2)
d.is_little_endian, d.is_implicit_VR = True, True
d.save_as(sys.argv[1], write_like_original=False)
PY

cd "$root"
# -sc: 2 000 associations one after another
port=$(freeport)
"$tool" -sc "$port" >"$work/sc.log" 2>&1 &
sc=$!
pids+=($sc)
waitport "$port" || { echo "soak_bench: -sc does not listen" >&2; exit 1; }
failed=0
start=$(date +%s%N)
for i in $(seq 2000); do
  timeout 20 "$tool" 127.0.0.1 "$port" >/dev/null 2>&1
  [ $? -eq 1 ] || failed=$((failed + 1))
  if [ "$i" -eq 100 ]; then rss100=$(rss $sc); fds100=$(fds $sc); fi
done
end=$(date +%s%N)
rss_end=$(rss $sc); fds_end=$(fds $sc)
printf '%-60s %14s  %s\n' "soak: -sc, 2000 echo associations in a row, failed" "$failed" assoc
printf '%-60s %14s  %s\n' "soak: -sc rate" "$(awk -v ns=$((end - start)) 'BEGIN { printf "%.0f", 2000 / (ns / 1e9) }')" assoc/s
printf '%-60s %14s  %s\n' "soak: -sc resident memory after 100 / 2000" "$rss100 / $rss_end" kB
printf '%-60s %14s  %s\n' "soak: -sc open descriptors after 100 / 2000" "$fds100 / $fds_end" fds
printf '%-60s %14s  %s\n' "soak: -sc resident memory idle after the echo phase" "$(idle_rss $sc)" kB
[ "$failed" -eq 0 ] && [ "$fds100" -eq "$fds_end" ] && [ "$rss_end" -le $((rss100 + slack)) ] || status=1

# -sc: 10 rounds of 10 storescu at once (each data set goes to a short thread)
failed=0
for round in $(seq 10); do
  clients=()
  for _ in $(seq 10); do
    timeout 120 storescu -to 60 -ta 60 -td 60 127.0.0.1 "$port" "$work/img.dcm" >/dev/null 2>&1 &
    clients+=($!)
  done
  for c in "${clients[@]}"; do wait "$c" || failed=$((failed + 1)); done
done
printf '%-60s %14s  %s\n' "soak: -sc, 10 x 10 storescu at once, failed" "$failed" assoc
printf '%-60s %14s  %s\n' "soak: -sc resident memory idle after the store phase" "$(idle_rss $sc)" kB
[ "$failed" -eq 0 ] || status=1

# -fe: 20 rounds of 50 concurrent storescu associations to storescp
rport=$(freeport)
storescp --fork --ignore "$rport" >"$work/storescp.log" 2>&1 &
pids+=($!)
waitport "$rport" || { echo "soak_bench: storescp does not listen" >&2; exit 1; }
gport=$(freeport)
"$tool" -fe "$gport" 127.0.0.1 "$rport" 0 >"$work/fe.log" 2>&1 &
fe=$!
pids+=($fe)
waitport "$gport" || { echo "soak_bench: -fe does not listen" >&2; exit 1; }
sleep 0.2
failed=0
start=$(date +%s%N)
for round in $(seq 40); do
  clients=()
  for _ in $(seq 50); do
    timeout 60 storescu -to 30 -ta 30 -td 30 127.0.0.1 "$gport" "$work/img.dcm" >/dev/null 2>&1 &
    clients+=($!)
  done
  for c in "${clients[@]}"; do wait "$c" || failed=$((failed + 1)); done
  if [ "$round" -eq 2 ]; then sleep 0.5; rss100=$(rss $fe); fds100=$(fds $fe); fi
  if [ "$round" -eq 20 ]; then sleep 0.5; rss1000=$(rss $fe); fds1000=$(fds $fe); fi
done
end=$(date +%s%N)
sleep 0.5
rss_end=$(rss $fe); fds_end=$(fds $fe)
printf '%-60s %14s  %s\n' "soak: -fe, 40 x 50 concurrent storescu, failed" "$failed" assoc
printf '%-60s %14s  %s\n' "soak: -fe rate" "$(awk -v ns=$((end - start)) 'BEGIN { printf "%.0f", 2000 / (ns / 1e9) }')" assoc/s
printf '%-60s %14s  %s\n' "soak: -fe resident memory after 100 / 1000 / 2000" "$rss100 / $rss1000 / $rss_end" kB
printf '%-60s %14s  %s\n' "soak: -fe open descriptors after 100 / 1000 / 2000" "$fds100 / $fds1000 / $fds_end" fds
rss_idle=$(idle_rss $fe)
printf '%-60s %14s  %s\n' "soak: -fe resident memory idle after the run" "$rss_idle" kB
[ "$rss_idle" -le "$idle_bound" ] || status=1
# The first rounds set the heap's high-water mark, which depends on how many
# relays happened to overlap; a leak shows as growth over the second half.
[ "$failed" -eq 0 ] && [ "$fds100" -eq "$fds_end" ] && [ "$fds1000" -eq "$fds_end" ] &&
  [ "$rss_end" -le $((rss1000 + slack * 2)) ] || status=1

races=$(cat "$work"/tsan* 2>/dev/null | grep -c "WARNING: ThreadSanitizer")
printf '%-60s %14s  %s\n' "soak: ThreadSanitizer reports (0 without a TSan build)" "$races" reports
[ "$races" -eq 0 ] || { cat "$work"/tsan* >&2; status=1; }
exit $status
