#!/usr/bin/env bash
# Runs every fuzz target side by side for the given seconds over a copy of its
# committed corpus (the committed seeds are never written to).
# usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# Crashes, leaks and time-outs are kept in BUILD_DIR/fuzz/artifacts/<target>/;
# the exit status is 1 when any target reported one.
set -u
build=${1:?build dir}
seconds=${2:?seconds}
shift 2
src=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for c in "$src"/corpus/*/; do targets+=("$(basename "$c")"); done
fi
out="$build/fuzz/runs"
mkdir -p "$out"
pids=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/$t"
  [ -x "$bin" ] || { echo "fuzz: $bin not built" >&2; exit 1; }
  work="$out/$t.corpus"
  art="$build/fuzz/artifacts/$t/"
  mkdir -p "$work" "$art"
  # a hang is anything over 10 s per input; memory is capped at 2 GB
  ( ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    timeout -k 10 $((seconds + 60)) "$bin" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$art" \
      "$work" "$src/corpus/$t" >"$out/$t.log" 2>&1 ) &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" | grep -o '[0-9]*$')
  cov=$(grep -o 'cov: [0-9]*' "$out/$t.log" | tail -1)
  printf 'fuzz %-22s %-6s %ss, %s executions, %s\n' "$t" "$result" "$seconds" "${runs:-?}" "${cov:-cov: ?}"
  [ $result = ok ] || tail -40 "$out/$t.log" >&2
done
exit $status
