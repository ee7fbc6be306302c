#!/usr/bin/env bash
# The benchmark: bench/run.sh [--search-only] [--runs N] [--only TEXT] [--tavisk PATH] [DIR]
# Builds the editor and the benchmark in the plain build and prints one table:
# start-up, peak memory, terminal traffic, per-key cost and the search against
# cat, dd, grep and ripgrep, each figure beside a baseline measured in the same
# run. Data files (up to 5 GiB each, one at a time) go into DIR (default: a
# temporary directory) and are removed afterwards.
set -euo pipefail
usage() {
  cat <<'TEXT'
usage: bench/run.sh [--search-only] [--runs N] [--only TEXT] [--tavisk PATH] [DIR]
  --search-only  only the search section
  --runs N       runs of each program for each search case (default 5)
  --only TEXT    only the search cases whose name holds TEXT (e.g. "zeros")
  --tavisk PATH  measure this editor binary instead of the one built here
  DIR            where the data files go (default: a new temporary directory)
The exit status is 0 when every target was met, 1 when some were not.
TEXT
}
here=$(cd "$(dirname "$0")/.." && pwd)
options=()
tavisk=
dir=()
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --search-only) options+=("$1") ;;
    --runs | --only) [ $# -ge 2 ] || { usage >&2; exit 2; }; options+=("$1" "$2"); shift ;;
    --tavisk) [ $# -ge 2 ] || { usage >&2; exit 2; }; tavisk=$(realpath "$2"); shift ;;
    -*) usage >&2; exit 2 ;;
    *) [ ${#dir[@]} -eq 0 ] || { usage >&2; exit 2; }; dir=("$1") ;;
  esac
  shift
done
. "$here/scripts/prerequisites.sh"
install_missing grep
build="$here/build/plain"
cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tavisk tavisk_bench baseline_tty baseline_min evict >/dev/null
exec "$build/bench/tavisk_bench" "${options[@]}" "${tavisk:-$build/tavisk}" "$build/bench/baseline_tty" \
  "$build/bench/baseline_min" "$build/bench/evict" "${dir[@]}"
