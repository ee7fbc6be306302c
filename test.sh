#!/usr/bin/env bash
# Builds Tavisk twice, plainly and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the tests in both builds: the static
# checks and the fuzzers (a clang build of their own), which do not depend on
# the build, in the plain one only, as the package checks are. Then it builds
# and smoke-tests the static amd64 binary as a release makes it
# (scripts/release.sh, into build/release/dist, and again without git, which
# must give the same checksums), and cross-builds it for
# i386, armhf, arm64 and s390x and runs its tests there under qemu-user
# (scripts/cross_test.sh).
set -euo pipefail
cd "$(dirname "$0")"
. ./scripts/prerequisites.sh
# Everything the tests need, as the tests install nothing, and before the
# first of them: the terminal tests, the manual page check, the static and
# layout checks, the fuzzers, the package checks, the static release binary
# (file, tmux), and the cross builds' compilers, emulators and GoogleTest
# source (scripts/cross_test.sh), among which the armhf or arm64 ones that the
# package check cross-builds with and runs under. GoogleTest too, which
# ./run.sh, building the editor alone, leaves out.
mapfile -t cross < <(cross_test_tools "${CROSS_TEST_ARCHES[@]}")
install_missing tmux groff:groff-base clang-tidy clang-format cppcheck clang++:clang \
  file dpkg-shlibdeps:dpkg-dev lintian /usr/include/gtest/gtest.h:libgtest-dev "${cross[@]}"
# clang's libFuzzer runtime is a package of its own, named by its version.
links_libfuzzer clang++ || install_packages "$(libfuzzer_package clang++)"

jobs=$(nproc)
for variant in plain sanitize; do
  sanitize=OFF
  [ "$variant" = sanitize ] && sanitize=ON
  echo "== $variant build"
  cmake -S . -B "build/$variant" -G Ninja -DTAVISK_SANITIZE="$sanitize" >/dev/null
  cmake --build "build/$variant" -j "$jobs"
  once=()
  [ "$variant" = sanitize ] && once=(-E '^(static_checks|fuzz_short)$')
  ctest --test-dir "build/$variant" --output-on-failure -j "$jobs" "${once[@]}"
done
echo "== static release binary"
# It changes no file of the tree, and fails when the README's amd64 row is
# not the size of the binary it built.
env -u SOURCE_DATE_EPOCH scripts/release.sh --arch amd64 --dist build/release/dist
# The README's size table holds the binary just built.
scripts/release.sh --check --arch amd64
# Anyone who builds this tree packs the same archive, without git too.
echo "== the same release again, on a PATH where git fails"
nogit=$(mktemp -d)
trap 'rm -rf "$nogit"' EXIT
printf '#!/bin/sh\nexit 127\n' >"$nogit/git"
chmod +x "$nogit/git"
env -u SOURCE_DATE_EPOCH PATH="$nogit:$PATH" scripts/release.sh --arch amd64 \
  --dist build/release/dist-again >/dev/null
cmp build/release/dist/SHA256SUMS build/release/dist-again/SHA256SUMS
echo "release: the same SHA256SUMS with and without git"
echo "== cross builds"
scripts/cross_test.sh
