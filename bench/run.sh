#!/usr/bin/env bash
# Builds the benchmarks in the plain build and runs them: bench/run.sh [DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/prerequisites.sh"
install_missing grep
cmake -S "$here" -B "$here/build/plain" -G Ninja >/dev/null
cmake --build "$here/build/plain" --target search_bench >/dev/null
"$here/build/plain/bench/search_bench" "$@"
