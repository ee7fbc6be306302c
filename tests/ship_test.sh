#!/usr/bin/env bash
# What a user gets: the install, the Debian package, the manual page and the
# README's picture.
#
#   ship_test.sh SOURCE_DIR BUILD_DIR TAVISK
#
# Installs BUILD_DIR into a temporary prefix and packages it with cpack into a
# temporary directory; the build tree itself is only read.
set -euo pipefail

if (($# != 3)); then
  echo "usage: ship_test.sh SOURCE_DIR BUILD_DIR TAVISK" >&2
  exit 2
fi
src=$(realpath "$1")
build=$(realpath "$2")
tavisk=$(realpath "$3")

for tool in groff dpkg-deb tmux; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "ship_test: $tool not found" >&2
    exit 1
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavisk-ship.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM HUP  # through the EXIT trap

say() { printf '#   %s\n' "$@"; }
indent() { sed 's/^/#   | /'; }

# expect_open_error BINARY: run on a missing file it says so and ends with 1;
# this needs no terminal, as the file is opened first.
expect_open_error() {
  local status=0 out missing="$tmp/no such file"
  out=$("$1" "$missing" </dev/null 2>&1) || status=$?
  if ((status != 1)) || [[ $out != "Error opening File $missing: No such file or directory" ]]; then
    say "$1 on a missing file: status $status, output:"
    printf '%s\n' "$out" | indent
    return 1
  fi
}

case_manual_page() {
  local out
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
  if ! cmp -s "$src/doc/tavisk.1" "$prefix/share/man/man1/tavisk.1"; then
    say "share/man/man1/tavisk.1 is missing or not doc/tavisk.1; installed:"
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

case_package() {
  local log="$tmp/cpack.log" debs deb listing entry name ok=0 root="$tmp/root"
  if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >"$log" 2>&1; then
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

  # The binary and the manual page (compressed, as Debian installs them),
  # owned by root.
  listing=$(dpkg-deb -c "$deb")
  if ! grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/tavisk$' <<<"$listing" ||
    ! grep -Eq '^-rw-r--r-- root/root .* \./usr/share/man/man1/tavisk\.1\.gz$' <<<"$listing"; then
    say "dpkg-deb -c lacks ./usr/bin/tavisk or ./usr/share/man/man1/tavisk.1.gz:"
    printf '%s\n' "$listing" | indent
    return 1
  fi

  expect_field "$deb" Package tavisk || ok=1
  expect_field "$deb" Version 1.00 || ok=1
  expect_field "$deb" Section editors || ok=1
  expect_field "$deb" Architecture "$(dpkg --print-architecture)" || ok=1
  if [[ -z $(field "$deb" Maintainer) ]]; then
    say "no Maintainer"
    ok=1
  fi
  # A summary line and an extended description below it.
  if [[ $(field "$deb" Description | head -n 1) != *hex* ]] ||
    (($(field "$deb" Description | wc -l) < 2)); then
    say "Description lacks its summary or extended part:"
    field "$deb" Description | indent
    ok=1
  fi
  # Nothing but the C and C++ run-time libraries, and those named.
  local depends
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
  ((ok == 0)) || return 1

  # What the package installs works: the binary runs, the page is ours.
  dpkg-deb -x "$deb" "$root"
  expect_open_error "$root/usr/bin/tavisk" || return 1
  if ! gzip -dc "$root/usr/share/man/man1/tavisk.1.gz" | cmp -s - "$src/doc/tavisk.1"; then
    say "the packaged manual page is not doc/tavisk.1"
    return 1
  fi
}

case_readme_picture() {
  local out
  if ! out=$(bash "$src/scripts/readme_capture.sh" --check "$tavisk" 2>&1); then
    printf '%s\n' "$out" | indent
    return 1
  fi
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
run_case "cmake --install puts the binary and the manual page under the prefix" case_install
run_case "the Debian package holds both, with its metadata" case_package
run_case "the README's picture is the editor's screen" case_readme_picture

((failed == 0))
