#!/usr/bin/env bash
# The benchmark: bench/run.sh [DIR]
# Builds the editor and the benchmark in the plain build and prints one table:
# start-up, peak memory, terminal traffic, per-key cost and search against
# grep, each figure beside a baseline measured in the same run. Data files go
# into DIR (default: a temporary directory) and are removed afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/prerequisites.sh"
install_missing grep
build="$here/build/plain"
cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tavisk tavisk_bench baseline_tty baseline_min >/dev/null
exec "$build/bench/tavisk_bench" "$build/tavisk" "$build/bench/baseline_tty" "$build/bench/baseline_min" "$@"
