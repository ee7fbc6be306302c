#!/usr/bin/env bash
# Builds the static binaries: for each Debian architecture a Release build
# with Debian's cross compiler for it, linked statically and stripped, run
# through a smoke test and packed with its documents.
#
#   scripts/release.sh [--arch ARCH[,ARCH...]] [--dist DIR] [--write-sizes]
#   scripts/release.sh --check [--arch ARCH[,ARCH...]]
#
# ARCH: amd64, i386, arm64, armhf, armel, ppc64el, s390x, mips64el, mipsel,
# riscv64 (default: all). Each builds in build/release/ARCH, its output in
# build/release/ARCH/log. Before a binary is packed, `file` must call it
# statically linked and stripped, and tests/largest_file_e2e.sh --alone must
# pass with it: in tmux, alone in an empty directory with an empty
# environment, natively where this machine runs it (amd64 and i386 on amd64)
# and under qemu-user elsewhere, it edits the last page of a 0xFFFFFFFF-byte
# file. DIR (default: dist) then holds tavisk-VERSION-linux-ARCH.tar.gz for
# each architecture that passed and SHA256SUMS over them; earlier archives
# there are removed first. An archive holds the binary, a README of its own
# (what the binary is, how to run and install it), doc/tavisk.1,
# doc/README.md (the tree's README.md as it is) and LICENSE. A table of the
# architectures, sizes and results ends the output, and after it any stale
# row of the README's.
#
# Without --write-sizes, building changes no file of the tree but those in
# build/release and DIR. README.md's table of sizes, between its two size
# markers, must then hold a row for each binary that passed as its size
# gives it: a row that differs is printed as it should read, and fails the
# run. --write-sizes writes those rows into the table instead, before the
# README is packed; the rows of the architectures not built stay as they
# were. The status is 0 when every binary passed and its row holds.
# --check builds nothing and changes nothing: it fails when the README's row
# for an architecture (default: each one built in build/release) is not the
# size of the binary in build/release/ARCH.
#
# The archives are the same bytes for anyone who builds the same tree, with
# or without git: their files are dated SOURCE_DATE_EPOCH when it is set,
# else the version's release date in doc/changelog.in, and packed in name
# order with fixed owners and modes.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

all=(amd64 i386 arm64 armhf armel ppc64el s390x mips64el mipsel riscv64)
usage() {
  echo "usage: $0 [--arch ARCH[,ARCH...]] [--dist DIR] [--write-sizes]" >&2
  echo "       $0 --check [--arch ARCH[,ARCH...]]   ARCH: ${all[*]}" >&2
  exit 2
}
arches=("${all[@]}")
dist=$here/dist
check=0 write_sizes=0 chosen=0
while (($#)); do
  case $1 in
    --check) check=1; shift; continue ;;
    --write-sizes) write_sizes=1; shift; continue ;;
  esac
  (($# >= 2)) || usage
  case $1 in
    --arch) IFS=, read -ra arches <<<"$2"; chosen=1 ;;
    --dist) dist=$(realpath -m "$2") ;;
    *) usage ;;
  esac
  shift 2
done
((${#arches[@]})) || usage
for arch in "${arches[@]}"; do
  [[ " ${all[*]} " == *" $arch "* ]] || usage
done
((!check || !write_sizes)) || usage

# The README's table of sizes, between these two lines.
readme=$here/README.md
BEGIN='<!-- sizes: written by scripts/release.sh --write-sizes, do not edit by hand -->'
END='<!-- end of sizes -->'
# row ARCH BYTES: the table's line for a binary of BYTES bytes.
row() { printf '| %s | %d | %d |\n' "$1" "$2" $((($2 + 1023) / 1024)); }
# readme_row ARCH: the README's line for ARCH, empty when it has none.
readme_row() {
  awk -v b="$BEGIN" -v e="$END" -v a="| $1 |" \
    '$0 == e { inside = 0 } inside && index($0, a) == 1 { print } $0 == b { inside = 1 }' "$readme"
}
# row_holds ARCH BINARY: whether the README's row for ARCH is BINARY's size;
# when it is not, says what it is and what it should be.
row_holds() {
  local want got
  want=$(row "$1" "$(stat -c %s "$2")")
  got=$(readme_row "$1")
  [[ $got == "$want" ]] && return 0
  echo "release: README.md's row for $1 is '${got:-missing}'; the binary built gives" >&2
  echo "  $want" >&2
  return 1
}
if ! grep -qxF "$BEGIN" "$readme" || ! grep -qxF "$END" "$readme"; then
  echo "release: $readme lacks the size table's markers:" >&2
  printf '  %s\n' "$BEGIN" "$END" >&2
  exit 1
fi

if ((check)); then
  if ((!chosen)); then
    arches=()
    for arch in "${all[@]}"; do
      [[ -e $here/build/release/$arch/tavisk-static ]] && arches+=("$arch")
    done
    ((${#arches[@]})) || { echo "release --check: no binary in build/release/*/tavisk-static" >&2; exit 1; }
  fi
  stale=0
  for arch in "${arches[@]}"; do
    binary=$here/build/release/$arch/tavisk-static
    if [[ ! -e $binary ]]; then
      echo "release --check: $arch is not built ($binary); run scripts/release.sh --arch $arch" >&2
      stale=1
      continue
    fi
    if row_holds "$arch" "$binary"; then
      echo "release --check: README.md's row for $arch is the binary's size"
    else
      stale=1
    fi
  done
  if ((stale)); then
    echo "release --check: scripts/release.sh --write-sizes writes the table again" >&2
    exit 1
  fi
  exit 0
fi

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
  need+=("$(cross_compiler "$arch")")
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

# kernel ARCH: the oldest Linux that Debian's C library for ARCH runs on.
kernel() {
  case $1 in
    arm64) echo 3.7 ;;
    ppc64el) echo 3.10 ;;
    riscv64) echo 4.15 ;;
    *) echo 3.2 ;;
  esac
}

# archive_readme ARCH: the archive's own README. The tree's README.md is
# about building from source, with ./run.sh and ./test.sh, which the archive
# does not hold; whoever unpacks it needs to know what the one file is.
archive_readme() {
  cat <<EOF
Tavisk $version, static binary for Linux on $1

Tavisk is a full-screen terminal editor for the bytes of one existing file.
It shows the file a 256-byte page at a time, in hexadecimal and as
characters, lets you overtype bytes, and writes a changed page back only
when you answer y to "Write patched Sector (y/n)". The file's length never
changes. It edits regular files and block devices (whole disks and
partitions) of up to 16 TiB less one byte.

What is here:

  tavisk         the editor, linked statically: it needs no library at all,
                 only a Linux kernel of $(kernel "$1") or later
  doc/tavisk.1   its manual page: keys, patterns, offsets, exit status
  doc/README.md  the README of Tavisk's source tree, every detail included;
                 the ./run.sh and ./test.sh it names are the source tree's
                 build and test commands, not part of this archive
  LICENSE        the MIT licence

Run it on a file, in a terminal of at least 80 columns and 21 lines:

  ./tavisk FILE

Esc leaves, Tab switches between the hexadecimal and the character column,
F1 goes to an offset, F2 finds a pattern and F3 finds it again.

Install it with its manual page, as root:

  install -m 0755 tavisk /usr/local/bin/tavisk
  install -d /usr/local/share/man/man1
  install -m 0644 doc/tavisk.1 /usr/local/share/man/man1/tavisk.1

Then "tavisk FILE" edits a file, and "man tavisk" shows the manual where
man-db is installed ("man -l doc/tavisk.1" shows it without installing).
Without man-db, "nroff -man doc/tavisk.1 | more" shows it where groff is
installed (Debian's groff-base).
EOF
}

# pack ARCH: the archive, with one top directory, owned by root.
pack() {
  local arch=$1 top="tavisk-$version-linux-$1" stage="$here/build/release/$1/stage"
  rm -rf "$stage"
  install -d -m 0755 "$stage/$top" "$stage/$top/doc"
  install -m 0755 "$here/build/release/$arch/tavisk-static" "$stage/$top/tavisk"
  archive_readme "$arch" >"$stage/$top/README"
  chmod 0644 "$stage/$top/README"
  install -m 0644 "$here/doc/tavisk.1" "$here/README.md" "$stage/$top/doc/"
  install -m 0644 "$here/LICENSE" "$stage/$top/"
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
      result[$arch]=passed
    fi
  fi
  if [[ ${result[$arch]} != passed ]]; then
    failed=1
    echo "== $arch: ${result[$arch]}; the end of its log (build/release/$arch/log):"
    tail -n 40 "$log" | sed 's/^/  /'
  fi
done

# --write-sizes: the README's table, a row for each architecture in the
# order of all, with the sizes of those that passed now and the earlier rows
# of the others; it is written before the README is packed.
if ((write_sizes)); then
  table=$(
    echo '| Architecture | Bytes | KiB |'
    echo '|---|---:|---:|'
    for arch in "${all[@]}"; do
      if [[ ${result[$arch]:-} == passed ]]; then
        row "$arch" "${size[$arch]}"
      else
        readme_row "$arch"
      fi
    done
  )
  awk -v b="$BEGIN" -v e="$END" -v t="$table" '
    $0 == e { inside = 0 }
    !inside { print }
    $0 == b { inside = 1; print t }
  ' "$readme" >"$here/build/release/README.md"
  if cmp -s "$readme" "$here/build/release/README.md"; then
    echo "README.md: the size table is up to date"
  else
    cat "$here/build/release/README.md" >"$readme"
    echo "README.md: the size table was rewritten"
  fi
fi
# Otherwise each row of a binary that passed must already hold its size.
stale=
if ((!write_sizes)); then
  for arch in "${arches[@]}"; do
    if [[ ${result[$arch]} == passed ]]; then
      said=$(row_holds "$arch" "$here/build/release/$arch/tavisk-static" 2>&1) || stale+=$said$'\n'
    fi
  done
fi

for arch in "${arches[@]}"; do
  if [[ ${result[$arch]} == passed ]]; then pack "$arch"; fi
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
# The stale rows last, where they are seen.
if [[ -n $stale ]]; then
  printf '%s' "$stale" >&2
  echo "release: README.md's size table is stale; scripts/release.sh --write-sizes writes those rows" >&2
  failed=1
fi
exit "$failed"
