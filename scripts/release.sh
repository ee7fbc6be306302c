#!/usr/bin/env bash
# Builds the static binaries: for each Debian architecture a Release build
# with Debian's cross compiler for it, linked statically and stripped, run
# through a smoke test and packed with its documents.
#
#   scripts/release.sh [--arch ARCH[,ARCH...]] [--dist DIR]
#
# ARCH: amd64, i386, arm64, armhf, armel, ppc64el, s390x, mips64el, mipsel,
# riscv64 (default: all). Each builds in build/release/ARCH, its output in
# build/release/ARCH/log. Before a binary is packed, `file` must call it
# statically linked and stripped, and tests/largest_file_e2e.sh --alone must
# pass with it: in tmux, alone in an empty directory with an empty
# environment, natively where this machine runs it (amd64 and i386 on amd64)
# and under qemu-user elsewhere, it edits the last page of a 0xFFFFFFFF-byte
# file. DIR (default: dist) then holds tavisk-VERSION-linux-ARCH.tar.gz for
# each architecture that passed (the binary, doc/tavisk.1, README.md and
# LICENSE) and SHA256SUMS over them; earlier archives there are removed
# first. A table of the architectures, sizes and results ends the output;
# the status is 0 when every one passed.
#
# The archives are the same bytes for anyone who builds the same tree, with
# or without git: their files are dated SOURCE_DATE_EPOCH when it is set,
# else the version's release date in doc/changelog.in, and packed in name
# order with fixed owners and modes.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

all=(amd64 i386 arm64 armhf armel ppc64el s390x mips64el mipsel riscv64)
usage() {
  echo "usage: $0 [--arch ARCH[,ARCH...]] [--dist DIR]   ARCH: ${all[*]}" >&2
  exit 2
}
arches=("${all[@]}")
dist=$here/dist
while (($#)); do
  (($# >= 2)) || usage
  case $1 in
    --arch) IFS=, read -ra arches <<<"$2" ;;
    --dist) dist=$(realpath -m "$2") ;;
    *) usage ;;
  esac
  shift 2
done
((${#arches[@]})) || usage

# shellcheck source=scripts/prerequisites.sh
. "$here/scripts/prerequisites.sh"
for arch in "${arches[@]}"; do
  triplet "$arch" >/dev/null || usage
done

# The architectures this machine runs without an emulator.
host=$(dpkg --print-architecture)
native() { [[ $1 == "$host" || ($host == amd64 && $1 == i386) ]]; }

need=(tmux file)
for arch in "${arches[@]}"; do
  t=$(triplet "$arch")
  need+=("$t-g++:g++-${t//_/-}")
  native "$arch" || need+=("$(qemu "$arch"):qemu-user-static")
done
install_missing "${need[@]}"

version=$(sed -n 's/^project(tavisk VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
[[ -n $version ]] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
# The archives' date. A commit's date would need git, which a minimal
# system lacks, and would change the checksums with every commit.
if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
  stamp=$SOURCE_DATE_EPOCH
else
  # The trailer of the newest entry: " -- maintainer  date".
  released=$(sed -n 's/^ -- .*  \(.*\)$/\1/p' "$here/doc/changelog.in" | head -n 1)
  stamp=$([[ -n $released ]] && date -u -d "$released" +%s 2>/dev/null) || {
    echo "release: no release date in doc/changelog.in" >&2
    exit 1
  }
fi

mkdir -p "$dist"
rm -f "$dist"/tavisk-*-linux-*.tar.gz "$dist/SHA256SUMS"

# build ARCH: the stripped static binary at build/release/ARCH/tavisk-static.
build() {
  local arch=$1 dir="$here/build/release/$1" t
  t=$(triplet "$arch")
  cmake -S "$here" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-$arch.cmake" -DCMAKE_EXE_LINKER_FLAGS=-static &&
    cmake --build "$dir/build" --target tavisk -j "$(nproc)" &&
    "$t-strip" --remove-section=.comment --remove-section=.note -o "$dir/tavisk-static" \
      "$dir/build/tavisk"
}

# static ARCH: `file` says the binary is static and stripped.
static() {
  local kind
  kind=$(file -b "$here/build/release/$1/tavisk-static")
  echo "file: $kind"
  [[ $kind == *"statically linked"* && $kind == *", stripped"* ]]
}

# smoke ARCH: the largest-file edit, alone and without libraries.
smoke() {
  local emulator=()
  native "$1" || emulator=(--qemu "$(qemu "$1")")
  bash "$here/tests/largest_file_e2e.sh" --alone "${emulator[@]}" "$here/build/release/$1/tavisk-static"
}

# pack ARCH: the archive, with one top directory, owned by root.
pack() {
  local arch=$1 top="tavisk-$version-linux-$1" stage="$here/build/release/$1/stage"
  rm -rf "$stage"
  install -d -m 0755 "$stage/$top" "$stage/$top/doc"
  install -m 0755 "$here/build/release/$arch/tavisk-static" "$stage/$top/tavisk"
  install -m 0644 "$here/doc/tavisk.1" "$stage/$top/doc/tavisk.1"
  install -m 0644 "$here/README.md" "$here/LICENSE" "$stage/$top/"
  # Modes as installed above, whatever the umask; no times but the date.
  tar -C "$stage" --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$stamp" -cf - "$top" | gzip -9n >"$dist/$top.tar.gz"
}

declare -A size result
failed=0
for arch in "${arches[@]}"; do
  dir="$here/build/release/$arch"
  mkdir -p "$dir"
  log="$dir/log"
  echo "== $arch: static build, smoke run$(native "$arch" || echo " under $(qemu "$arch")")"
  size[$arch]=-
  if ! build "$arch" >"$log" 2>&1; then
    result[$arch]="build failed"
  else
    size[$arch]=$(stat -c %s "$dir/tavisk-static")
    if ! static "$arch" >>"$log" 2>&1; then
      result[$arch]="not static and stripped"
    elif ! smoke "$arch" >>"$log" 2>&1; then
      result[$arch]="smoke failed"
    else
      pack "$arch"
      result[$arch]=passed
    fi
  fi
  if [[ ${result[$arch]} != passed ]]; then
    failed=1
    echo "== $arch: ${result[$arch]}; the end of its log (build/release/$arch/log):"
    tail -n 40 "$log" | sed 's/^/  /'
  fi
done

(cd "$dist" && shopt -s nullglob && archives=(tavisk-*-linux-*.tar.gz) &&
  if ((${#archives[@]})); then sha256sum "${archives[@]}" >SHA256SUMS; fi)

printf '%-12s %9s %6s  %s\n' architecture bytes KiB smoke
for arch in "${arches[@]}"; do
  if [[ ${size[$arch]} == - ]]; then
    printf '%-12s %9s %6s  %s\n' "$arch" - - "${result[$arch]}"
  else
    printf '%-12s %9d %6d  %s\n' "$arch" "${size[$arch]}" $(((size[$arch] + 1023) / 1024)) \
      "${result[$arch]}"
  fi
done
echo "archives and SHA256SUMS in $dist"
exit "$failed"
