#!/usr/bin/env bash
# Runs each fuzz target for a bounded time from the committed seed corpus.
# New inputs go to a scratch corpus in the build folder, so the committed
# one stays as it is. Any finding (a crash, a sanitizer report, a broken
# invariant) fails the run and leaves its input in the build folder.
set -euo pipefail
build=${1:?usage: run-fuzzers.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)

for target in passes effect_main; do
  scratch="$build/corpus-$target"
  mkdir -p "$scratch"
  echo "fuzz_$target: ${seconds}s"
  "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$build/finding-$target-" -print_final_stats=1 \
    "$scratch" "$root/fuzz/corpus/$target" > "$build/fuzz-$target.log" 2>&1 || {
      tail -n 40 "$build/fuzz-$target.log"
      echo "fuzz_$target: FAILED (input saved as $build/finding-$target-*)"
      exit 1
    }
  grep -E "^stat::number_of_executed_units" "$build/fuzz-$target.log" || true
done
echo "fuzzers: no finding"
