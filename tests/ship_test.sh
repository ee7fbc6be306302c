#!/usr/bin/env bash
# What a user gets: the install, the Debian package (also one built for
# another processor by scripts/package.sh), the manual page, the README's
# picture, and the static release archive of this processor.
#
#   ship_test.sh SOURCE_DIR BUILD_DIR TAVISK
#
# Installs BUILD_DIR into a temporary prefix and packages it with cpack into a
# temporary directory, and makes the release in a copy of SOURCE_DIR there;
# the build tree and the source tree themselves are only read.
set -euo pipefail

if (($# != 3)); then
  echo "usage: ship_test.sh SOURCE_DIR BUILD_DIR TAVISK" >&2
  exit 2
fi
src=$(realpath "$1")
build=$(realpath "$2")
tavisk=$(realpath "$3")

native=$(dpkg --print-architecture)
foreign=armhf
[[ $native != armhf ]] || foreign=arm64
# The compiler and the emulator as the toolchain file names them; `file`'s
# name for the processor.
# shellcheck source=scripts/prerequisites.sh
. "$src/scripts/prerequisites.sh"
triplet=$(triplet "$foreign")
emulator=$(qemu "$foreign")
case $foreign in
  armhf) machine=ARM ;;
  arm64) machine=aarch64 ;;
esac
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavisk-ship.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM HUP  # through the EXIT trap

say() { printf '#   %s\n' "$@"; }
indent() { sed 's/^/#   | /'; }

# missing TOOL...: true, saying that the case is skipped, when a tool is not
# found. ./test.sh installs them all; the test itself installs nothing.
missing() {
  local tool absent=()
  for tool in "$@"; do command -v "$tool" >/dev/null 2>&1 || absent+=("$tool"); done
  ((${#absent[@]})) || return 1
  say "skipped: ${absent[*]} not found"
}
# What a package needs besides cmake: CPack's dpkg-shlibdeps (dpkg-dev) and
# the file it runs, and lintian; the script's build flags come from dpkg-dev.
PACKAGE_TOOLS=(dpkg-shlibdeps file lintian)

# expect_open_error COMMAND...: run on a missing file it says so and ends with
# 1; this needs no terminal, as the file is opened first.
expect_open_error() {
  local status=0 out missing="$tmp/no such file"
  out=$("$@" "$missing" </dev/null 2>&1) || status=$?
  if ((status != 1)) || [[ $out != "Error opening File $missing: No such file or directory" ]]; then
    say "$* on a missing file: status $status, output:"
    printf '%s\n' "$out" | indent
    return 1
  fi
}

case_manual_page() {
  local out
  missing groff && return 0
  out=$(groff -ww -man -z "$src/doc/tavisk.1" 2>&1) || true
  if [[ -n $out ]]; then
    say "groff -ww -man -z doc/tavisk.1 warns:"
    printf '%s\n' "$out" | indent
    return 1
  fi
}

case_install() {
  local prefix="$tmp/prefix" log="$tmp/install.log"
  if ! cmake --install "$build" --prefix "$prefix" >"$log" 2>&1; then
    say "cmake --install failed:"
    indent <"$log"
    return 1
  fi
  if [[ ! -f $prefix/bin/tavisk || ! -x $prefix/bin/tavisk ]]; then
    say "no executable bin/tavisk; installed:"
    (cd "$prefix" && find . -type f) | indent
    return 1
  fi
  if ! cmp -s "$src/doc/tavisk.1" "$prefix/share/man/man1/tavisk.1" ||
    [[ ! -s $prefix/share/doc/tavisk/copyright ]]; then
    say "share/man/man1/tavisk.1 is missing or not doc/tavisk.1, or share/doc/tavisk/copyright is missing; installed:"
    (cd "$prefix" && find . -type f) | indent
    return 1
  fi
  expect_open_error "$prefix/bin/tavisk"
}

# field DEB NAME: one field of the package's control file.
field() { dpkg-deb -f "$1" "$2"; }

expect_field() {  # DEB NAME EXPECTED
  local got
  got=$(field "$1" "$2")
  if [[ $got != "$3" ]]; then
    say "$2: expected '$3', got '$got'"
    return 1
  fi
}

contact="Tavisk ship test <ship-test@example.org>"

# expect_package DEB ARCH: the binary, the manual page (compressed, as Debian
# installs them), the copyright file with LICENSE's terms and the changelog,
# owned by root; the control fields, the C and C++ run-time libraries as the
# only dependencies, and lintian without an error or a warning.
expect_package() {
  local deb=$1 arch=$2 listing path depends entry name out ok=0
  listing=$(dpkg-deb -c "$deb")
  for path in 'rwxr-xr-x .*\./usr/bin/tavisk' 'rw-r--r-- .*\./usr/share/man/man1/tavisk\.1\.gz' \
    'rw-r--r-- .*\./usr/share/doc/tavisk/copyright' 'rw-r--r-- .*\./usr/share/doc/tavisk/changelog\.gz'; do
    if ! grep -Eq "^-${path% *} root/root ${path#* }\$" <<<"$listing"; then
      say "dpkg-deb -c has no root/root entry like '-$path':"
      printf '%s\n' "$listing" | indent
      ok=1
    fi
  done

  expect_field "$deb" Package tavisk || ok=1
  expect_field "$deb" Version 1.00 || ok=1
  expect_field "$deb" Section editors || ok=1
  expect_field "$deb" Architecture "$arch" || ok=1
  expect_field "$deb" Maintainer "$contact" || ok=1
  # A summary line and an extended description below it.
  if [[ $(field "$deb" Description | head -n 1) != *hex* ]] ||
    (($(field "$deb" Description | wc -l) < 2)); then
    say "Description lacks its summary or extended part:"
    field "$deb" Description | indent
    ok=1
  fi
  # Nothing but the C and C++ run-time libraries, and those named.
  depends=$(field "$deb" Depends)
  if [[ $depends != *libstdc++6* || $depends != *libc6* ]]; then
    say "Depends does not name libc6 and libstdc++6: '$depends'"
    ok=1
  fi
  while IFS= read -r entry; do
    name=${entry%% *}
    case $name in
      libc6 | libgcc-s1 | libstdc++6) ;;
      *) say "Depends names $name: '$depends'"; ok=1 ;;
    esac
  done < <(tr ',|' '\n' <<<"$depends" | sed 's/^ *//')

  # Errors and warnings only: the information tags include some about how
  # this build was configured, which the package script settles.
  out=$(lintian --fail-on none -E "$deb" 2>&1 | grep -E '^[EW]: ') || true
  if [[ -n $out ]]; then
    say "lintian $deb:"
    printf '%s\n' "$out" | indent
    ok=1
  fi
  ((ok == 0))
}

# expect_documents ROOT: the copyright file holds LICENSE's terms, one blank
# in, and the changelog is version 1.00's, signed by the maintainer.
expect_documents() {
  local doc=$1/usr/share/doc/tavisk terms changelog
  terms=$(sed -n '/^ Permission is hereby/,$p' "$doc/copyright" | sed 's/^ //; s/^\.$//')
  if [[ $terms != "$(sed -n '/^Permission is hereby/,$p' "$src/LICENSE")" ]]; then
    say "usr/share/doc/tavisk/copyright does not hold the terms of LICENSE:"
    indent <"$doc/copyright"
    return 1
  fi
  changelog=$(gzip -dc "$doc/changelog.gz")
  if [[ $(head -n 1 <<<"$changelog") != "tavisk (1.00) unstable; urgency=medium" ||
    $(tail -n 1 <<<"$changelog") != " -- $contact  "* ]]; then
    say "usr/share/doc/tavisk/changelog.gz is not version 1.00's by $contact:"
    printf '%s\n' "$changelog" | indent
    return 1
  fi
}

case_package() {
  local log="$tmp/cpack.log" debs deb root="$tmp/root"
  missing "${PACKAGE_TOOLS[@]}" && return 0
  # The changelog's template as a tree unpacked by git archive holds it,
  # group-writable; the package's files are 0644 all the same.
  install -m 0664 "$src/doc/changelog.in" "$tmp/changelog.in"
  if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" \
    -D "CPACK_PACKAGE_CONTACT=$contact" -D "CPACK_TAVISK_CHANGELOG=$tmp/changelog.in" >"$log" 2>&1; then
    say "cpack -G DEB failed:"
    indent <"$log"
    return 1
  fi
  debs=("$tmp/pkg"/tavisk_1.00_*.deb)
  deb=${debs[0]}
  if ((${#debs[@]} != 1)) || [[ ! -f $deb ]]; then
    say "cpack made no tavisk_1.00_*.deb:"
    indent <"$log"
    return 1
  fi
  expect_package "$deb" "$native" || return 1

  # What the package installs works: the binary runs, the page is ours.
  dpkg-deb -x "$deb" "$root"
  expect_open_error "$root/usr/bin/tavisk" || return 1
  if ! gzip -dc "$root/usr/share/man/man1/tavisk.1.gz" | cmp -s - "$src/doc/tavisk.1"; then
    say "the packaged manual page is not doc/tavisk.1"
    return 1
  fi
  expect_documents "$root"
}

# Without a maintainer neither cpack nor the script makes a package. A build
# configured with one (TAVISK_PACKAGE_CONTACT) has it taken away for cpack.
case_no_contact() {
  local out status=0 unset=()
  grep -q '^TAVISK_PACKAGE_CONTACT:STRING=$' "$build/CMakeCache.txt" || unset=(-D CPACK_PACKAGE_CONTACT=)
  out=$(cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/nobody" "${unset[@]}" 2>&1) ||
    status=$?
  if ((status == 0)) || [[ $out != *"The package needs a maintainer"* ]] ||
    compgen -G "$tmp/nobody/*.deb" >/dev/null; then
    say "cpack without a contact: status $status, output:"
    printf '%s\n' "$out" | indent
    return 1
  fi
  status=0
  out=$(env -u TAVISK_PACKAGE_CONTACT bash "$src/scripts/package.sh" \
    --build-dir "$tmp/nobody-script" 2>&1) || status=$?
  if ((status != 1)) || [[ $out != *"set TAVISK_PACKAGE_CONTACT"* ]] || [[ -e $tmp/nobody-script ]]; then
    say "package.sh without TAVISK_PACKAGE_CONTACT: status $status, output:"
    printf '%s\n' "$out" | indent
    return 1
  fi
}

# The package script's cross build: the right architecture and dependencies,
# and a binary for that processor that runs there (under qemu here).
case_cross_package() {
  local log="$tmp/cross.log" deb root="$tmp/cross-root"
  # The cross-built package runs under qemu.
  missing "${PACKAGE_TOOLS[@]}" dpkg-buildflags "$triplet-g++" "$emulator" && return 0
  if ! deb=$(TAVISK_PACKAGE_CONTACT=$contact bash "$src/scripts/package.sh" \
    --arch "$foreign" --build-dir "$tmp/cross" 2>"$log"); then
    say "package.sh --arch $foreign failed:"
    indent <"$log"
    return 1
  fi
  expect_package "$deb" "$foreign" || return 1
  dpkg-deb -x "$deb" "$root"
  if [[ $(file -b "$root/usr/bin/tavisk") != *" $machine,"* ]]; then
    say "usr/bin/tavisk is not for $machine: $(file -b "$root/usr/bin/tavisk")"
    return 1
  fi
  expect_open_error "$emulator" -L "/usr/$triplet" "$root/usr/bin/tavisk" || return 1
  expect_documents "$root"
}

case_readme_picture() {
  local out
  missing tmux && return 0
  if ! out=$(bash "$src/scripts/readme_capture.sh" --check "$tavisk" 2>&1); then
    printf '%s\n' "$out" | indent
    return 1
  fi
}

# tree_sums DIR: a checksum of every file of a source tree but its builds.
tree_sums() {
  (cd "$1" && find . \( -path './build*' -o -path ./dist \) -prune -o -type f -print0 |
    sort -z | xargs -0 sha256sum)
}

# A release of this processor's static binary, in a copy of the tree whose
# size row for it is planted stale: the run fails and prints the true row,
# changes no file of the tree, and packs an archive with a README of its own
# beside the tree's files; --write-sizes then writes the true row, and only
# that row.
case_release() {
  local arch=$native tree="$tmp/tree" log="$tmp/release.log" status=0 binary size want
  local top archive unpacked="$tmp/unpacked" listing expected stale
  if [[ " amd64 i386 arm64 armhf armel ppc64el s390x mips64el mipsel riscv64 " != *" $arch "* ]]; then
    say "skipped: no static release for $arch"
    return 0
  fi
  missing tmux file "$(triplet "$arch")-g++" && return 0
  mkdir "$tree"
  tar -C "$src" --exclude='./build*' --exclude=./dist --exclude=./.git -cf - . | tar -C "$tree" -xf -
  stale="| $arch | 1 | 1 |"
  sed -i "s/^| $arch | [0-9]* | [0-9]* |\$/$stale/" "$tree/README.md"
  if ! grep -qxF "$stale" "$tree/README.md"; then
    say "README.md has no size row for $arch"
    return 1
  fi
  tree_sums "$tree" >"$tmp/sums-before"
  cp "$tree/README.md" "$tmp/tree-planted.md"

  bash "$tree/scripts/release.sh" --arch "$arch" --dist "$tmp/dist" >"$log" 2>&1 || status=$?
  binary=$tree/build/release/$arch/tavisk-static
  if [[ ! -f $binary ]]; then
    say "release.sh built no $binary:"
    indent <"$log"
    return 1
  fi
  size=$(stat -c %s "$binary")
  want=$(printf '| %s | %d | %d |' "$arch" "$size" $(((size + 1023) / 1024)))
  if ((status != 1)) || ! grep -qxF "  $want" "$log"; then
    say "release.sh with a stale $arch row: status $status, and no line '  $want' in its output:"
    indent <"$log"
    return 1
  fi
  tree_sums "$tree" >"$tmp/sums-after"
  if ! cmp -s "$tmp/sums-before" "$tmp/sums-after"; then
    say "release.sh changed files of the tree:"
    diff "$tmp/sums-before" "$tmp/sums-after" | indent
    return 1
  fi

  top=tavisk-1.00-linux-$arch
  archive=$tmp/dist/$top.tar.gz
  listing=$(tar -tzf "$archive" | sort)
  expected=$(printf '%s\n' "$top/" "$top/LICENSE" "$top/README" "$top/doc/" "$top/doc/README.md" \
    "$top/doc/tavisk.1" "$top/tavisk" | sort)
  if [[ $listing != "$expected" ]]; then
    say "$top.tar.gz holds:"
    printf '%s\n' "$listing" | indent
    return 1
  fi
  mkdir "$unpacked"
  tar -xzf "$archive" -C "$unpacked"
  if ! cmp -s "$unpacked/$top/tavisk" "$binary" || ! cmp -s "$unpacked/$top/doc/tavisk.1" "$tree/doc/tavisk.1" ||
    ! cmp -s "$unpacked/$top/doc/README.md" "$tree/README.md" || ! cmp -s "$unpacked/$top/LICENSE" "$tree/LICENSE"; then
    say "$top.tar.gz does not hold the binary built and the tree's doc/tavisk.1, README.md and LICENSE"
    return 1
  fi
  # Its own README: what the file is, how to run it and to install it with
  # its manual page, and where the full README is.
  local line
  for line in "Tavisk 1.00, static binary for Linux on $arch" '  ./tavisk FILE' \
    '  install -m 0755 tavisk /usr/local/bin/tavisk' \
    '  install -m 0644 doc/tavisk.1 /usr/local/share/man/man1/tavisk.1'; do
    if ! grep -qxF -- "$line" "$unpacked/$top/README"; then
      say "the archive's README lacks the line '$line':"
      indent <"$unpacked/$top/README"
      return 1
    fi
  done
  if ! grep -q 'doc/README\.md' "$unpacked/$top/README"; then
    say "the archive's README does not say where the full README is"
    return 1
  fi

  if ! bash "$tree/scripts/release.sh" --arch "$arch" --dist "$tmp/dist" --write-sizes >"$log" 2>&1; then
    say "release.sh --write-sizes failed:"
    indent <"$log"
    return 1
  fi
  if [[ $(diff "$tmp/tree-planted.md" "$tree/README.md" | grep '^[<>]') != "< $stale"$'\n'"> $want" ]]; then
    say "release.sh --write-sizes did not write '$want' in place of the stale row alone:"
    diff "$tmp/tree-planted.md" "$tree/README.md" | indent
    return 1
  fi
  tar -xzOf "$archive" "$top/doc/README.md" | cmp -s - "$tree/README.md" || {
    say "the archive packed after --write-sizes does not hold the README it wrote"
    return 1
  }
}

failed=0
run_case() {  # NAME FUNCTION
  if "$2"; then
    echo "ok - $1"
  else
    echo "not ok - $1"
    failed=1
  fi
}

run_case "the manual page renders without warnings" case_manual_page
run_case "cmake --install puts the binary, the manual page and the copyright under the prefix" case_install
run_case "the Debian package holds both and its documents, with its metadata" case_package
run_case "no package is made without a maintainer" case_no_contact
run_case "scripts/package.sh --arch $foreign builds a package for $foreign" case_cross_package
run_case "the README's picture is the editor's screen" case_readme_picture
run_case "a release of the $native binary leaves the tree alone, fails on a stale size row and packs a README of its own" case_release

((failed == 0))
