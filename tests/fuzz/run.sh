#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, one after the other,
# and prints a table: target, inputs run, crashes.
#
#   tests/fuzz/run.sh BUILD SECONDS
#
# BUILD is a build folder configured with -DLIVEREC_FUZZ=ON (it lists its targets
# in BUILD/fuzz_targets.txt). Each target starts from its seed corpus
# (tests/fuzz/corpus/NAME/, never written) and from what earlier runs found
# (BUILD/corpus/NAME/, where new inputs go). A crash, a leak, an input that runs
# longer than 30 s or a broken check ends that target; its input is kept in
# BUILD/crashes/ and its log in BUILD/logs/, the other targets still run, and the
# script fails at the end.
set -euo pipefail

build=${1:?usage: run.sh BUILD SECONDS}
seconds=${2:?usage: run.sh BUILD SECONDS}
seeds=$(cd "$(dirname "$0")" && pwd)/corpus
list=$build/fuzz_targets.txt
[ -f "$list" ] || { echo "run.sh: $list is missing: configure $build with -DLIVEREC_FUZZ=ON" >&2; exit 1; }

mkdir -p "$build/crashes" "$build/logs"
failed=0
rows=()
while read -r name binary; do
  [ -n "$name" ] || continue
  mkdir -p "$build/corpus/$name"
  log=$build/logs/$name.log
  before=$(find "$build/crashes" -name "$name-*" | wc -l)
  status=0
  "$binary" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$name-" "$build/corpus/$name" "$seeds/$name" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  crashes=$(( $(find "$build/crashes" -name "$name-*" | wc -l) - before ))
  if [ "$status" -ne 0 ]; then
    failed=1
    [ "$crashes" -gt 0 ] || crashes=1  # ended without leaving an input: still a failure
    echo "== $name failed (exit $status); the end of $log:"
    tail -n 40 "$log"
  fi
  rows+=("$(printf '%-24s %12s %8s' "$name" "${runs:-?}" "$crashes")")
done <"$list"

printf '%-24s %12s %8s\n' target runs crashes
printf '%s\n' "${rows[@]}"
if [ "$failed" -ne 0 ]; then
  echo "run.sh: a fuzz target failed; its input is in $build/crashes/" >&2
  exit 1
fi
