#!/usr/bin/env bash
# The real binary in tmux (private socket, 80x24) takes a paste as tmux
# delivers it to a program that asked for bracketed paste: it types into the
# page, and never answers the write-back question that the paste runs into.
#
#   paste_e2e.sh TAVISK
set -euo pipefail

if (($# != 1)); then
  echo "usage: paste_e2e.sh TAVISK" >&2
  exit 2
fi
tavisk=$(realpath "$1")

name="tavisk-paste"
# shellcheck source=tests/tmux_lib.sh
. "$(dirname "$0")/tmux_lib.sh"

# A yes and a no in the text, four bytes before the end of the first page.
case_paste_runs_into_the_question() {
  local dir="$tmp/paste"
  mkdir -p "$dir"
  head -c 512 /dev/zero >"$dir/p.bin"
  cp "$dir/p.bin" "$dir/expected"
  printf 'abcd' | dd of="$dir/expected" bs=1 seek=252 conv=notrunc status=none

  run paste "$tavisk" p.bin || return 1
  wait_for paste "the frame" line_is 20 "$COMMANDS" || return 1
  tm send-keys -t paste Tab F1
  wait_for paste "the offset prompt" line_is 21 "New Offset:" || return 1
  tm send-keys -t paste FC Enter
  wait_cursor paste "73 17 1" || return 1
  tm set-buffer -b clip 'abcdefgh, yes or no?'
  # -p brackets the paste, as tmux does only for a program that asked for it.
  tm paste-buffer -p -b clip -t paste
  wait_for paste "the question" line_is 21 "$QUESTION" || return 1
  # The whole paste has arrived once tmux's pane is idle; the question must
  # still stand, with the cursor behind it.
  wait_cursor paste "27 20 1" || return 1
  expect_eq "the question after the paste" "$QUESTION" "$(capture paste | sed -n 21p)" || return 1
  wait_for paste "the typed bytes" line_is 18 \
    "  000000F0  00 00 00 00 00 00 00 00 00 00 00 00 61 62 63 64  ............abcd" || return 1
  tm send-keys -t paste y
  wait_for paste "the paste's end said" line_is 21 "Paste stopped at the page's end" || return 1
  wait_for paste "the next page, untouched" line_is 3 \
    "  00000100  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................" || return 1
  tm send-keys -t paste Escape
  expect_end paste 0 || return 1
  expect_file "the file" "$dir/expected" "$dir/p.bin"
}

run_case "a paste that runs into the write-back question leaves it to the user" \
  case_paste_runs_into_the_question
finish
