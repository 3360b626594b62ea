#!/usr/bin/env bash
# Runs each fuzz target for a bounded time from the committed seed corpus,
# the targets side by side (each is one process on one core). New inputs go
# to a scratch corpus in the build folder, so the committed one stays as it
# is. Any finding (a crash, a sanitizer report, a broken invariant) fails
# the run and leaves its input in the build folder.
set -euo pipefail
build=${1:?usage: run-fuzzers.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
targets=(passes effect_main)

pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
for target in "${targets[@]}"; do
  scratch="$build/corpus-$target"
  mkdir -p "$scratch"
  echo "fuzz_$target: ${seconds}s"
  "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$build/finding-$target-" -print_final_stats=1 \
    "$scratch" "$root/fuzz/corpus/$target" > "$build/fuzz-$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    grep -E "^stat::number_of_executed_units" "$build/fuzz-$target.log" | sed "s/^/fuzz_$target: /" || true
  else
    tail -n 40 "$build/fuzz-$target.log"
    echo "fuzz_$target: FAILED (input saved as $build/finding-$target-*)"
    failed=1
  fi
done
pids=()
[ $failed -eq 0 ] || exit 1
echo "fuzzers: no finding"
