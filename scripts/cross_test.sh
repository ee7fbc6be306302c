#!/usr/bin/env bash
# Cross-builds Tavisk for other processors with Debian's cross compilers and
# runs it there under qemu-user: the GoogleTest programs, and the real binary in
# tmux (the terminal tests and a file of 0xFFFFFFFF bytes).
#
#   scripts/cross_test.sh [ARCH...]
#
# ARCH is one with a cmake/toolchain-ARCH.cmake; by default the four that
# CROSS_TEST_ARCHES names (scripts/prerequisites.sh): i386, armhf, arm64 and
# s390x, the big-endian one.
# The architectures build and run side by side, each into build/cross/ARCH
# with its log in build/cross/ARCH/log; a failed one's log is printed. The
# builds are plain (no sanitizers) and use cmake/toolchain-ARCH.cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. ./scripts/prerequisites.sh

arches=("$@")
((${#arches[@]})) || arches=("${CROSS_TEST_ARCHES[@]}")

for arch in "${arches[@]}"; do
  triplet "$arch" >/dev/null || {
    echo "cross_test: no cmake/toolchain-$arch.cmake" >&2
    exit 2
  }
done
mapfile -t need < <(cross_test_tools "${arches[@]}")
install_missing "${need[@]}"

# The cores, shared among the architectures that build at once.
jobs=$(($(nproc) / ${#arches[@]}))
((jobs >= 1)) || jobs=1

# stage ARCH: everything for one architecture, its output to its log.
stage() {
  local arch=$1 dir="$root/build/cross/$1" toolchain="$root/cmake/toolchain-$1.cmake"
  local sysroot emulator
  sysroot=/usr/$(triplet "$arch")
  emulator=$(qemu "$arch")
  # GoogleTest from the source that libgtest-dev ships, with the same compiler.
  if [ ! -e "$dir/gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$dir/gtest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$dir/gtest"
    cmake --build "$dir/gtest-build" -j "$jobs"
    cmake --install "$dir/gtest-build"
  fi
  # Release, as the packages are built, where GCC warns the most; warnings are
  # errors, as the 32-bit builds must stay as clean as x86-64.
  cmake -S "$root" -B "$dir/tavisk" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DTAVISK_WERROR=ON -DGTest_DIR="$dir/gtest/lib/cmake/GTest"
  cmake --build "$dir/tavisk" -j "$jobs"

  # Tests left out of the emulated runs, with the reason:
  # - i386: qemu-i386 (7.2) never gets a child of glibc's fork() going; it
  #   hangs or crashes before its first system call. The tests that fork,
  #   whose suites' names end in ForkTest (tests/fork_guard.cpp fails any
  #   other that forks), run on the x86-64 kernel itself instead, which runs
  #   i386 code natively.
  local forking="" skip="" suite status
  case $arch in
    i386) forking='*ForkTest.*'
      skip=$forking ;;
  esac
  # Every GoogleTest program but the real binary's, whose tests start the
  # binary themselves and so run natively only.
  local suites=()
  for suite in "$dir"/tavisk/tests/tavisk_*tests; do
    [[ $suite == */tavisk_binary_tests ]] || suites+=("${suite##*/}")
  done
  for suite in "${suites[@]}"; do
    # A deadline, so that a hang in the emulator fails instead of stalling CI.
    status=0
    (cd "$dir/tavisk" && timeout 300 "$emulator" -L "$sysroot" "tests/$suite" --gtest_brief=1 \
      --gtest_filter="-$skip") || status=$?
    if ((status == 124)); then
      echo "cross_test: $suite timed out under $emulator"
    fi
    ((status == 0)) || return 1
    if [ -n "$forking" ]; then
      (cd "$dir/tavisk" && timeout 300 "$sysroot/lib/ld-linux.so.2" --library-path "$sysroot/lib" \
        "tests/$suite" --gtest_brief=1 --gtest_filter="$forking")
    fi
  done

  # The terminal tests run the binaries by name: these run them under qemu.
  mkdir -p "$dir/run"
  local program
  for program in tavisk tests/replay_grid; do
    printf '#!/bin/sh\nexec %s -L %s %s "$@"\n' "$emulator" "$sysroot" "$dir/tavisk/$program" \
      >"$dir/run/${program##*/}"
    chmod +x "$dir/run/${program##*/}"
  done
  bash tests/terminal_e2e.sh "$dir/run/tavisk" "$dir/run/replay_grid"
  bash tests/largest_file_e2e.sh "$dir/run/tavisk"
}

declare -A pids
for arch in "${arches[@]}"; do
  mkdir -p "build/cross/$arch"
  echo "== $arch cross build and tests under $(qemu "$arch")"
  stage "$arch" >"build/cross/$arch/log" 2>&1 &
  pids[$arch]=$!
done
failed=()
for arch in "${arches[@]}"; do
  if wait "${pids[$arch]}"; then
    echo "== $arch passed"
  else
    echo "== $arch FAILED; its log (build/cross/$arch/log):"
    sed 's/^/  /' "build/cross/$arch/log"
    failed+=("$arch")
  fi
done
if ((${#failed[@]})); then
  echo "cross_test: failed on ${failed[*]}"
  exit 1
fi
