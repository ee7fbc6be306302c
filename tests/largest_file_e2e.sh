#!/usr/bin/env bash
# The real binary in tmux (private socket, 80x24) on a sparse file as long as
# eight-digit offsets go, 0xFFFFFFFF bytes: it opens, F1 and Page Down reach
# the last page, and a byte changed there is written back in place. Then on
# a loop device over a 5 GiB sparse file, where loop devices can be made: its
# size read from the device, and its last sector patched through it.
#
#   largest_file_e2e.sh [--alone [--qemu EMULATOR]] TAVISK
#
# --alone is for a binary that must need no shared library: a copy of TAVISK
# runs in a directory that holds nothing but it and the file, with an empty
# environment (no library path), and under EMULATOR (qemu-user) when given,
# whose library prefix is an empty directory.
set -euo pipefail

usage() {
  echo "usage: largest_file_e2e.sh [--alone [--qemu EMULATOR]] TAVISK" >&2
  exit 2
}
alone=0
emulator=()
while (($# > 1)); do
  case $1 in
    --alone) alone=1 ;;
    --qemu)
      (($# > 2)) || usage
      emulator=("$(command -v "$2")") || usage
      shift
      ;;
    *) usage ;;
  esac
  shift
done
if (($# != 1)) || [[ $1 == -* ]]; then usage; fi
((alone || ${#emulator[@]} == 0)) || usage
tavisk=$(realpath "$1")

name="tavisk-largest"
# shellcheck source=tests/tmux_lib.sh
. "$(dirname "$0")/tmux_lib.sh"

SIZE=$((0xFFFFFFFF))
# put TEXT OFFSET FILE: TEXT's bytes at OFFSET, in place.
put() { printf '%s' "$1" | dd of="$3" bs=1 seek="$2" conv=notrunc status=none; }
# row OFFSET HEX TEXT [DIGITS]: a page line whose bytes start with HEX and are
# 00 after, its offset in DIGITS digits (8 by default) ending in column 10.
row() {
  local hex=$2 text=$3 digits=${4:-8}
  while ((${#hex} < 48)); do hex+="00 "; done
  while ((${#text} < 16)); do text+="."; done
  printf '%*s%0*X  %s %s' $((10 - digits)) '' "$digits" "$1" "$hex" "$text"
}
# editor DIR: sets `command` to run the editor with DIR as the pane's
# directory, as --alone asks for there.
editor() {
  command=("$tavisk")
  if ((alone)); then
    mkdir -p "$1" "$tmp/no-libraries"
    cp "$tavisk" "$1/tavisk"
    command=(env -i -C "$1" LD_LIBRARY_PATH= QEMU_LD_PREFIX="$tmp/no-libraries"
      "${emulator[@]}" ./tavisk)
  fi
}

case_last_page_edit() {
  # The pane's records stay in $tmp/big; the editor runs in $dir.
  local dir="$tmp/big" command
  ((alone)) && dir="$tmp/alone"
  local file="$dir/big.bin"
  mkdir -p "$dir"
  editor "$dir"
  truncate -s "$SIZE" "$file"
  put TOP $((0xFFFFFE00)) "$file"
  put END $((0xFFFFFFF0)) "$file"
  # The last 512 bytes as they must end up: 0xFFFFFFFE becomes AB.
  tail -c 512 "$file" >"$tmp/expected"
  printf '\xab' | dd of="$tmp/expected" bs=1 seek=511 conv=notrunc status=none

  run big "${command[@]}" big.bin || return 1
  wait_for big "the status line" line_is 19 \
    "$(printf '      File: %-30sMode: Read+Write   Bytes: FFFFFFFF' big.bin)" || return 1
  wait_for big "the frame" line_is 1 "$TITLE" || return 1
  tm send-keys -t big F1
  wait_for big "the offset prompt" line_is 21 "New Offset:" || return 1
  tm send-keys -t big FFFFFE00 Enter
  wait_for big "the page at FFFFFE00" line_is 3 "$(row 0xFFFFFE00 "54 4F 50 " TOP)" || return 1
  tm send-keys -t big NPage
  wait_for big "the last page" line_is 18 "$(row 0xFFFFFFF0 "45 4E 44 " END)" || return 1
  tm send-keys -t big F1
  wait_for big "the offset prompt" line_is 21 "New Offset:" || return 1
  tm send-keys -t big FFFFFFFE Enter
  wait_cursor big "54 17 1" || return 1
  tm send-keys -t big A B
  wait_for big "the change" line_is 18 \
    "$(row 0xFFFFFFF0 "45 4E 44 00 00 00 00 00 00 00 00 00 00 00 AB " "END...........")" || return 1
  tm send-keys -t big Escape
  wait_for big "the question" line_is 21 "$QUESTION" || return 1
  tm send-keys -t big y
  expect_end big 0 || return 1

  expect_eq "the length" "$SIZE" "$(stat -c %s "$file")" || return 1
  tail -c 512 "$file" >"$tmp/actual"
  expect_file "the last 512 bytes" "$tmp/expected" "$tmp/actual" || return 1
  # The last line of bytes as od shows it, to say plainly what is there.
  expect_eq "the last 15 bytes" " 45 4e 44 00 00 00 00 00 00 00 00 00 00 00 ab" \
    "$(tail -c 15 "$file" | od -An -tx1)"
}

loop=
cleanup_more() { [[ -z $loop ]] || losetup -d "$loop" 2>/dev/null || true; }
# A run that was killed (ctest's timeout kills with SIGKILL, which no trap
# sees) leaves its loop device attached over its deleted image; run after
# run, they use up the machine's loop devices, and the device case then
# skips. Those are detached first: only ones over a deleted image of this
# script's, never a live run's.
while read -r device backing; do
  if [[ $backing == */"$name".*/disk.img" (deleted)" ]]; then
    losetup -d "$device" 2>/dev/null || true
  fi
done < <(losetup --list --noheadings --output NAME,BACK-FILE 2>/dev/null || true)
# attach FILE: a loop device over FILE in `loop`; false, saying so, where
# none can be made, and the case is skipped.
attach() {
  loop=$(losetup --find --show "$1" 2>/dev/null) && return 0
  loop=
  say "skipped: no loop device can be made here"
  return 1
}
# goto NAME OFFSET: F1 and OFFSET at its prompt.
goto() {
  tm send-keys -t "$1" F1
  wait_for "$1" "the offset prompt" line_is 21 "New Offset:" || return 1
  tm send-keys -t "$1" "$2" Enter
}

case_loop_device() {
  local backing="$tmp/disk.img" size=$((5 << 30)) command
  truncate -s "$size" "$backing"
  put LAST $((size - 512)) "$backing"
  attach "$backing" || return 0
  editor "$tmp/device"
  run device "${command[@]}" "$loop" || return 1
  wait_for device "the status line" line_is 19 \
    "$(printf '      File: %-30sMode: Read+Write   Bytes: 140000000' "${loop##*/}")" || return 1
  goto device 13FFFFE00 || return 1
  wait_for device "the last sector" line_is 3 "$(row 0x13FFFFE00 "4C 41 53 54 " LAST 9)" || return 1
  goto device 13FFFFFFF || return 1
  wait_cursor device "57 17 1" || return 1
  tm send-keys -t device 5 A Escape
  wait_for device "the question" line_is 21 "$QUESTION" || return 1
  tm send-keys -t device y
  expect_end device 0 || return 1
  losetup -d "$loop"
  loop=

  expect_eq "the length" "$size" "$(stat -c %s "$backing")" || return 1
  expect_eq "the last sector's first bytes" " 4c 41 53 54 00" \
    "$(tail -c 512 "$backing" | head -c 5 | od -An -tx1)" || return 1
  expect_eq "the last 2 bytes" " 00 5a" "$(tail -c 2 "$backing" | od -An -tx1)" || return 1
}

# A device resized under the editor (a loop device after losetup -c): a yes
# for a page loaded before it shrank, and a page loaded after, write nothing
# and say so, the size asked of the device itself.
case_device_shrunk() {
  local backing="$tmp/shrink.img" command
  head -c $((1 << 20)) /dev/zero | tr '\0' 'A' >"$backing"
  cp "$backing" "$tmp/shrink.expected"
  attach "$backing" || return 0
  editor "$tmp/before"
  run before "${command[@]}" "$loop" || return 1
  wait_for before "the frame" line_is 1 "$TITLE" || return 1
  tm send-keys -t before F1
  wait_for before "the offset prompt" line_is 21 "New Offset:" || return 1
  tm send-keys -t before FFFF0 Enter 4 2
  wait_for before "the change" line_is 18 "$(row 0xFFFF0 "42 $(printf '41 %.0s' {1..15})" BAAAAAAAAAAAAAAA)" || return 1
  truncate -s $((1 << 19)) "$backing"
  losetup -c "$loop"
  tm send-keys -t before Escape
  wait_for before "the question" line_is 21 "$QUESTION" || return 1
  tm send-keys -t before y
  wait_for before "the refusal" line_is 21 "Write failed: file is now shorter" || return 1
  expect_end before 1 || return 1

  editor "$tmp/after"
  run after "${command[@]}" "$loop" || return 1
  wait_for after "the frame" line_is 1 "$TITLE" || return 1
  truncate -s $((1 << 18)) "$backing"
  losetup -c "$loop"
  goto after 40000 || return 1
  wait_for after "the short read" line_is 21 "Read failed: file is now shorter" || return 1
  tm send-keys -t after 4 2 Escape
  wait_for after "the question" line_is 21 "$QUESTION" || return 1
  tm send-keys -t after y
  wait_for after "the refusal" line_is 21 "Write failed: file is now shorter" || return 1
  expect_end after 1 || return 1
  losetup -d "$loop"
  loop=
  expect_file "the device's bytes" <(head -c $((1 << 18)) "$tmp/shrink.expected") "$backing"
}

run_case "F1, Page Down and a write on the last page of a 0xFFFFFFFF-byte file" case_last_page_edit
run_case "The last sector of a 5 GiB loop device, patched through the device" case_loop_device
run_case "A loop device shrunk under the editor: nothing written past its new end" case_device_shrunk
finish
