#!/usr/bin/env bash
# Runs every benchmark and prints one table: name, figure, unit.
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
printf '%-60s %14s  %s\n' benchmark figure unit
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  "$b" --benchmark_format=csv 2>/dev/null | /usr/bin/python3 "$here/csv_table.py"
done
for s in "$here"/*_bench.sh; do
  [ -x "$s" ] || continue
  "$s" "$build"
done
