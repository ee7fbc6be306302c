#!/usr/bin/env bash
# Builds Tavisk twice, plainly and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in both builds; then builds
# and smoke-tests the static amd64 binary as a release makes it
# (scripts/release.sh, into build/release/dist); then cross-builds it for
# i386, armhf, arm64 and s390x and runs its tests there under qemu-user
# (scripts/cross_test.sh).
set -euo pipefail
cd "$(dirname "$0")"
. ./scripts/prerequisites.sh
# The terminal tests, the manual page check, the static and layout checks and
# the fuzzers.
install_missing tmux groff:groff-base clang-tidy clang-format cppcheck clang++:clang \
  /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a:libclang-rt-14-dev

jobs=$(nproc)
for variant in plain sanitize; do
  sanitize=OFF
  [ "$variant" = sanitize ] && sanitize=ON
  echo "== $variant build"
  cmake -S . -B "build/$variant" -G Ninja -DTAVISK_SANITIZE="$sanitize" >/dev/null
  cmake --build "build/$variant" -j "$jobs"
  ctest --test-dir "build/$variant" --output-on-failure -j "$jobs"
done
echo "== static release binary"
scripts/release.sh --arch amd64 --dist build/release/dist
echo "== cross builds"
scripts/cross_test.sh
