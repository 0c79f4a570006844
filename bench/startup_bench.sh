#!/usr/bin/env bash
# Median wall time of 20 runs of `dicom -v`: the whole start-up, including
# loading dd.txt from the repository root as the working directory.
set -u
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$build/dicom"
[ -x "$tool" ] || { echo "startup_bench: no $tool" >&2; exit 1; }
cd "$root"
times=()
for _ in $(seq 20); do
  start=$(date +%s%N)
  "$tool" -v >/dev/null 2>&1
  end=$(date +%s%N)
  times+=($(( end - start )))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{t[NR]=$1} END {printf "%.3f", (t[10]+t[11])/2/1e6}')
printf '%-60s %14s  %s\n' "startup: dicom -v with dd.txt (median of 20)" "$median" ms
