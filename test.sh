#!/usr/bin/env bash
# Builds Tavisk twice, plainly and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")"
. ./scripts/prerequisites.sh
install_missing tmux

jobs=$(nproc)
for variant in plain sanitize; do
  sanitize=OFF
  [ "$variant" = sanitize ] && sanitize=ON
  echo "== $variant build"
  cmake -S . -B "build/$variant" -G Ninja -DTAVISK_SANITIZE="$sanitize" >/dev/null
  cmake --build "build/$variant" -j "$jobs"
  ctest --test-dir "build/$variant" --output-on-failure -j "$jobs"
done
