#!/usr/bin/env bash
# The real binary and the real renderer in a real terminal emulator: tmux on a
# private socket, panes exactly 80x24 (70x24 for the size check).
#
#   terminal_e2e.sh TAVISK REPLAY_GRID
#
# Every wait polls the pane with a deadline instead of sleeping.
set -euo pipefail

if (($# != 2)); then
  echo "usage: terminal_e2e.sh TAVISK REPLAY_GRID" >&2
  exit 2
fi
tavisk=$(realpath "$1")
replay=$(realpath "$2")

name="tavisk-e2e"
# shellcheck source=tests/tmux_lib.sh
. "$(dirname "$0")/tmux_lib.sh"

# --- The fixture: 700 bytes from the generator at a fixed seed.
FILE_SIZE=700
fixture="$tmp/fixture.bin"
seeded_bytes 20240611 "$FILE_SIZE" "$fixture"

# The whole screen with the fixture's page at OFFSET.
page() { frame "$1" fixture.bin "$FILE_SIZE"; }
frame0=$(page 0)
frame1=$(page 256)

# --- Cases 1 to 4 drive one editor run, each from where the previous one left it.
case_first_frame() {
  run editor "$tavisk" "$fixture" || return 1
  wait_screen editor "the first frame" "$frame0" || return 1
  # Hex mode: the cursor on the high digit of byte 0.
  wait_cursor editor "12 2 1"
}

case_paging() {
  tm send-keys -t editor NPage
  wait_screen editor "the page at 00000100" "$frame1" || return 1
  tm send-keys -t editor PPage
  wait_screen editor "the page at 00000000 again" "$frame0"
}

case_user_break() {
  tm send-keys -t editor NPage
  wait_screen editor "the page at 00000100" "$frame1" || return 1
  tm send-keys -t editor C-c
  wait_screen editor "the restart at 00000000" "$frame0" || return 1
  # Still running and reading keys.
  tm send-keys -t editor NPage
  wait_screen editor "the page at 00000100 after the restart" "$frame1" || return 1
  expect_eq "editor ended" "" "$(cat "$tmp/editor/status" 2>/dev/null)"
}

case_escape() {
  tm send-keys -t editor Escape
  expect_end editor 0 || return 1
  wait_screen editor "the last picture to stay" "$frame1" || return 1
  wait_cursor editor "0 22 1"
}

case_sigterm() {
  run sigterm "$tavisk" "$fixture" || return 1
  wait_for sigterm "the first frame" line_is 1 "$TITLE" || return 1
  kill -TERM "$(cat "$tmp/sigterm/pid")"
  expect_end sigterm 143 || return 1
  wait_for sigterm "the picture to stay" line_is 1 "$TITLE" || return 1
  wait_cursor sigterm "0 22 1"
}

case_too_small() {
  start small 70 sh "$tmp/run.sh" "$tavisk" "$fixture" || return 1
  expect_end small 1 || return 1
  wait_screen small "the size message" "Terminal too small: 80x21 needed, 70x24 found"
}

case_no_terminal() {
  local status=0 out
  setsid -w "$tavisk" "$fixture" </dev/null >"$tmp/no_tty.out" 2>&1 || status=$?
  out=$(cat "$tmp/no_tty.out")
  expect_eq "exit status" 1 "$status" || return 1
  if [[ $out != "Tavisk needs a terminal: "* || $out == *$'\n'* ]]; then
    say "expected one line 'Tavisk needs a terminal: ...', got:"
    printf '%s\n' "$out" | indent
    return 1
  fi
  # The name answered from a pipe, unechoed: the line starts on its own.
  status=0
  printf '%s\n' "$fixture" | setsid -w "$tavisk" >"$tmp/no_tty_asked.out" 2>&1 || status=$?
  expect_eq "exit status, the name asked" 1 "$status" || return 1
  expect_eq "the output, the name asked" "Tavisk V1.00"$'\n'"File to edit: "$'\n'"$out" \
    "$(cat "$tmp/no_tty_asked.out")" || return 1
}

case_replay_grid() {
  local dir="$tmp/replay" n expected x y size
  run replay "$replay" "$dir" || return 1
  for n in 1 2 3 4 5 6; do
    wait_for replay "replay_grid's checkpoint $n" exists "$dir/screen.$n" || return 1
    expected=$(rtrim <"$dir/screen.$n")
    wait_screen replay "the grid at checkpoint $n" "$expected" || return 1
    wait_cursor replay "$(cat "$dir/cursor.$n")" || return 1
    # Every cell's attribute as tmux shows it, read back by the model terminal.
    tm capture-pane -p -e -t replay >"$dir/shown.$n"
    if ! "$replay" --compare "$dir/attrs.$n" "$dir/shown.$n" >"$dir/faults"; then
      say "attributes differ at checkpoint $n:"
      indent <"$dir/faults"
      return 1
    fi
    # Checkpoints 4 and 5 in a window of 21 lines, 3 fewer than the grid's.
    case $n in
      3) size=80x21 ;;
      5) size=80x24 ;;
      *) size="" ;;
    esac
    if [[ -n $size ]]; then
      tm resize-window -t replay -x "${size%x*}" -y "${size#*x}"
      poll "the pane at $size" pane_size_is replay "$size" || return 1
    fi
    tm send-keys -t replay x
  done
  expect_end replay 0 || return 1
  # close() shows the cursor that the last checkpoint hid.
  read -r x y _ <"$dir/cursor.6"
  wait_cursor replay "$x $y 1"
}

# Moves and edits in both modes, then y: the file holds exactly the new bytes.
case_edit_and_write() {
  local copy="$tmp/edit/f.bin" expected="$tmp/edit/expected.bin" saved changed
  mkdir -p "$tmp/edit"
  cp "$fixture" "$copy"
  saved=("${bytes[@]}")
  bytes[0x11]=0x41 bytes[0x13]=0x5A
  changed=$(page 0 | sed -n 4p)
  bytes=("${saved[@]}")
  run edit "$tavisk" "$copy" || return 1
  wait_for edit "the first frame" line_is 1 "$TITLE" || return 1
  # Byte 0x11 in hex (down, right twice), then byte 0x13 as a character.
  tm send-keys -t edit Down Right Right 4 1 Tab Right Z
  wait_for edit "the two changes" line_is 4 "$changed" || return 1
  wait_cursor edit "65 3 1" || return 1
  tm send-keys -t edit NPage
  wait_for edit "the question" line_is 21 "$QUESTION" || return 1
  tm send-keys -t edit y
  wait_for edit "the next page" line_is 3 "$(page 256 | sed -n 3p)" || return 1
  tm send-keys -t edit Escape
  expect_end edit 0 || return 1
  cp "$fixture" "$expected"
  printf 'A' | dd of="$expected" bs=1 seek=$((0x11)) conv=notrunc status=none
  printf 'Z' | dd of="$expected" bs=1 seek=$((0x13)) conv=notrunc status=none
  expect_file "written" "$expected" "$copy"
}

# F1 to an offset, F2 with a pattern of text and a byte, F3 to the end.
case_goto_and_find() {
  local file="$tmp/find/f.bin"
  mkdir -p "$tmp/find"
  head -c 768 /dev/zero >"$file"
  printf 'MZ\x90' | dd of="$file" bs=1 seek=$((0x250)) conv=notrunc status=none
  run find "$tavisk" "$file" || return 1
  wait_for find "the first frame" line_is 1 "$TITLE" || return 1
  tm send-keys -t find F1
  wait_for find "the offset prompt" line_is 21 "New Offset:" || return 1
  tm send-keys -t find 1A3 Enter
  wait_for find "the page at 00000100" line_is 3 "  00000100  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................" || return 1
  wait_cursor find "21 12 1" || return 1
  tm send-keys -t find F2
  wait_for find "the find prompt" line_is 21 "Find:" || return 1
  tm send-keys -t find '"MZ",90' Enter
  wait_for find "the match" line_is 21 "Found" || return 1
  wait_for find "the page at 00000200" line_is 8 "  00000250  4D 5A 90 00 00 00 00 00 00 00 00 00 00 00 00 00  MZ.............." || return 1
  wait_cursor find "12 7 1" || return 1
  tm send-keys -t find F3
  wait_for find "the end of the search" line_is 21 "Not found" || return 1
  wait_cursor find "12 7 1" || return 1
  tm send-keys -t find Escape
  expect_end find 0
}

run_case "first frame" case_first_frame
run_case "Page Down and Page Up" case_paging
run_case "Ctrl+C restarts at offset 0" case_user_break
run_case "Esc exits 0 and leaves the picture and the settings" case_escape
run_case "SIGTERM restores the settings and ends by the signal" case_sigterm
run_case "terminal too small" case_too_small
run_case "no terminal" case_no_terminal
run_case "replayed grid edits show exactly in the terminal" case_replay_grid
run_case "moves, edits in both modes and writes back" case_edit_and_write
run_case "F1, F2 and F3" case_goto_and_find

finish
