#!/usr/bin/env bash
# Builds the fuzz targets with clang into BUILD_DIR and runs each one on its
# seeds (fuzz/corpus/TARGET) with the libFuzzer options given, by default
# -max_total_time=3. Inputs found on the way go to BUILD_DIR/corpus/TARGET,
# emptied first so that every run starts from the seeds alone; findings go
# to BUILD_DIR/findings, and any finding makes the run fail.
#   fuzz/run.sh BUILD_DIR [LIBFUZZER_OPTION...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run.sh BUILD_DIR [LIBFUZZER_OPTION...]}
shift
[ $# -gt 0 ] || set -- -max_total_time=3

compiler=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$compiler" ]; then
  echo "clang++ not found (Debian: clang): fuzz targets not built" >&2
  exit 77
fi
# shellcheck source=scripts/prerequisites.sh
. "$here/../scripts/prerequisites.sh"
if ! links_libfuzzer "$compiler"; then
  echo "$compiler cannot link libFuzzer (Debian: $(libfuzzer_package "$compiler")): fuzz targets not built" >&2
  exit 77
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
cmake --build "$build"

mkdir -p "$build/findings"
status=0
for target in parse_hex parse_pattern keys editor; do
  rm -rf "$build/corpus/$target"
  mkdir -p "$build/corpus/$target"
  echo "== $target"
  if ! "$build/${target}_fuzz" "$@" -artifact_prefix="$build/findings/$target-" \
      "$build/corpus/$target" "$here/corpus/$target" 2>"$build/$target.log"; then
    tail -n 60 "$build/$target.log" >&2
    status=1
  fi
  grep -E '^Done|^#[0-9]+.*DONE' "$build/$target.log" | tail -n 1 || true
done
exit $status
