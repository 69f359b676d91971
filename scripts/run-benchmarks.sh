#!/usr/bin/env bash
# Runs every benchmark of the release build and the load scripts beside them.
# Each prints its figures with the target it must reach.
set -uo pipefail
cd "$(dirname "$0")/.."
build=build/release
status=0
for bench in $(find "$build/bench" -maxdepth 2 -type f -executable -name '*_bench' | sort); do
  echo "== $(basename "$bench")"
  "$bench" --benchmark_counters_tabular=true || status=1
done
for script in $(find bench -mindepth 2 -maxdepth 2 -name 'run*.sh' | sort); do
  echo "== $script"
  BUILD_DIR="$build" "$script" || status=1
done
exit $status
