#!/usr/bin/env bash
# Faults from outside against the real binary in a real terminal (tmux on a
# private socket, 80x24 panes): signals with a changed page, hang-ups in the
# middle of a prompt, Ctrl+Z and fg, resizes, hostile file names, answers
# pasted past the prompts' capacity, and terminal input that is no key
# (mouse and mode reports, replies, keys joined by a busy editor's wait). Each case ends in a defined state: the
# file as it was (or as written), the exit status, the terminal settings as
# found (stty -g before and after).
#
#   faults_e2e.sh [--seed N] TAVISK
#
# The fixture's bytes come from a seed of each run's own, which a failure
# prints; --seed N runs with seed N again.
# Every wait polls with a deadline instead of sleeping.
set -euo pipefail

usage() {
  echo "usage: faults_e2e.sh [--seed N] TAVISK" >&2
  exit 2
}
seed=$(($(od -An -N4 -tu4 /dev/urandom) & 0x7FFFFFFF))
if [[ ${1:-} == --seed ]]; then
  [[ ${2:-} =~ ^[0-9]{1,10}$ ]] || usage
  seed=$2
  shift 2
fi
(($# == 1)) || usage
tavisk=$(realpath "$1")

name="tavisk-faults"
# shellcheck source=tests/tmux_lib.sh
. "$(dirname "$0")/tmux_lib.sh"
loop=""
cleanup_more() {
  if [[ -n $loop ]]; then losetup -d "$loop" >/dev/null 2>&1 || true; fi
}

# For panes that are killed: HUP is caught (the command gets the default
# action back) or ignored (the command inherits that), so that this shell
# outlives the hang-up and records the status. No stty: the terminal is gone.
cat >"$tmp/hangup.sh" <<'EOF'
case $1 in caught) trap : HUP ;; ignored) trap '' HUP ;; esac
shift
sh -c 'echo $$ > pid; exec "$@"' sh "$@" 2>stderr
echo "$?" > status.part && mv status.part status
EOF

# shell NAME: an interactive bash with job control and prompt "$ ". The
# editor is "$TAVISK" there: the shell's job reports repeat the command line,
# which must stay one line whatever the checkout's path.
shell() {
  start "$1" 80 env -i PATH="$PATH" HOME="$tmp/$1" TERM=screen PS1='$ ' HISTFILE=/dev/null \
    TAVISK="$tavisk" bash --norc --noprofile -i || return 1
  wait_for "$1" "the shell's prompt" line_is 1 '$'
}

# --- The fixture: 768 bytes from the generator at the seed; the expected
# frames are computed from them.
fixture="$tmp/fixture.bin"
seeded_bytes "$seed" 768 "$fixture"

# The fixture as the file holds it after "4 1" typed on its first byte and
# written back.
typed_41() {
  printf 'A'
  tail -c +2 "$fixture"
}

# with_byte INDEX VALUE COMMAND...: COMMAND with one byte of `bytes` changed.
with_byte() {
  local saved=("${bytes[@]}")
  bytes[$1]=$2
  shift 2
  "$@"
  bytes=("${saved[@]}")
}

# --- Signals that end the editor while a page is changed: the file stays as
# it was, the process ends by the signal (status 128+n), the terminal is
# restored and the picture stays with the cursor on line 23.
# Each row: name, how the signal comes, keys after the change (+ between
# them), line 21 to wait for (_ for a blank, - for none), status.
SIGNAL_CASES=(
  "term_dirty   kill:TERM  -        -               143"
  "quit_dirty   key:C-\\   -        -               131"
  "quit_offer   kill:QUIT  NPage    question        131"
  "hup_offset   kill:HUP   F1+1+A   New_Offset:_1A  129"
  "hup_offer    kill:HUP   NPage    question        129"
  "usr1_dirty   kill:USR1  -        -               138"
  "xcpu_offer   kill:XCPU  NPage    question        152"
)
# line21 WAIT: the text that a table's line 21 column stands for.
line21() {
  case $1 in
    question) printf '%s' "$QUESTION" ;;
    -) ;;
    *) printf '%s' "${1//_/ }" ;;
  esac
}
case_signals() {
  local row name how keys wait status dir want line
  for row in "${SIGNAL_CASES[@]}"; do
    read -r name how keys wait status <<<"$row"
    dir="$tmp/$name"
    mkdir -p "$dir"
    cp "$fixture" "$dir/f.bin"
    run "$name" "$tavisk" f.bin || return 1
    wait_for "$name" "the first frame" line_is 1 "$TITLE" || return 1
    tm send-keys -t "$name" 4 1
    want=$(with_byte 0 65 frame 0 f.bin 768 | sed -n 3p)
    wait_for "$name" "the change" line_is 3 "$want" || return 1
    if [[ $keys != - ]]; then
      IFS=+ read -r -a keys <<<"$keys"
      tm send-keys -t "$name" "${keys[@]}"
    fi
    line=$(line21 "$wait")
    wait_for "$name" "line 21 to show '$line'" line_is 21 "$line" || return 1
    case $how in
      kill:*) kill -s "${how#kill:}" "$(cat "$dir/pid")" ;;
      key:*) tm send-keys -t "$name" "${how#key:}" ;;
    esac
    expect_end "$name" "$status" || { say "in case $name"; return 1; }
    wait_cursor "$name" "0 22 1" || return 1
    wait_for "$name" "the picture to stay" line_is 1 "$TITLE" || return 1
    expect_file "$name" "$fixture" "$dir/f.bin" || return 1
  done
}

# --- Writes refused in the real terminal: past the file-size limit (the
# editor must not die of SIGXFSZ) and on a file the user may not write.
# Line 21 says why, Esc ends with status 1, the file stays as it was.
case_refused() {
  local name dir line limited=(sh -c 'ulimit -f 1; exec "$0" "$@"') unprivileged=()
  if (($(id -u) == 0)); then
    if ! command -v setpriv >/dev/null 2>&1; then
      say "skipped the read-only file: no setpriv to drop root's privilege"
      unprivileged=(skip)
    else
      unprivileged=(setpriv --reuid=65534 --regid=65534 --clear-groups)
      chmod 755 "$tmp"
    fi
  fi
  for name in limited unprivileged; do
    dir="$tmp/$name"
    mkdir -p "$dir"
    chmod 755 "$dir"
    cp "$fixture" "$dir/f.bin"
    head -c $((4096 - 768)) /dev/zero >>"$dir/f.bin"
    cp "$dir/f.bin" "$dir/expected.bin"
    if [[ $name == limited ]]; then
      run "$name" "${limited[@]}" "$tavisk" f.bin || return 1
      line="Write failed: File too large"
    else
      [[ ${unprivileged[0]:-} == skip ]] && continue
      chmod 444 "$dir/f.bin"
      run "$name" "${unprivileged[@]}" "$tavisk" f.bin || return 1
      wait_for "$name" "the mode" screen_has "Mode: Read Only" || return 1
      line="Write failed: file is read only"
    fi
    wait_for "$name" "the first frame" line_is 1 "$TITLE" || return 1
    # Past 1 KiB, whatever unit this sh's ulimit counts in.
    tm send-keys -t "$name" F1 F 0 0 Enter
    wait_for "$name" "the page at 00000F00" screen_has "  00000F00  00 00" || return 1
    tm send-keys -t "$name" 4 1 Escape
    wait_for "$name" "the question" line_is 21 "$QUESTION" || return 1
    tm send-keys -t "$name" y
    expect_end "$name" 1 || { say "in case $name"; return 1; }
    wait_for "$name" "the reason" line_is 21 "$line" || return 1
    expect_file "$name" "$dir/expected.bin" "$dir/f.bin" || return 1
  done
}

# --- The pane killed (the terminal hangs up) at a prompt: the editor ends as
# a hang-up does, with status 129, also when it ignores SIGHUP (then it sees
# the hang-up on its read), and the file stays as it was.
HANGUP_CASES=(
  "hangup_offer   caught   NPage  question"
  "hangup_offset  ignored  F1     New_Offset:"
)
case_hangups() {
  local row name hup keys wait dir line
  for row in "${HANGUP_CASES[@]}"; do
    read -r name hup keys wait <<<"$row"
    dir="$tmp/$name"
    mkdir -p "$dir"
    cp "$fixture" "$dir/f.bin"
    start "$name" 80 sh "$tmp/hangup.sh" "$hup" "$tavisk" f.bin || return 1
    wait_for "$name" "the first frame" line_is 1 "$TITLE" || return 1
    tm send-keys -t "$name" 4 1 "$keys"
    line=$(line21 "$wait")
    wait_for "$name" "line 21 to show '$line'" line_is 21 "$line" || return 1
    tm kill-pane -t "$name"
    poll "the editor in $name to end" gone "$(cat "$dir/pid")" || return 1
    poll "the status of $name" exists "$dir/status" || return 1
    expect_eq "$name: exit status" 129 "$(cat "$dir/status")" || return 1
    expect_file "$name" "$fixture" "$dir/f.bin" || return 1
  done
}

# start_and_suspend NAME: the editor on a copy of the fixture in a shell with
# job control, in $tmp/NAME, 41 typed over byte 0, then Ctrl+Z and the
# shell's job report; sets `expected` to the picture with the change.
start_and_suspend() {
  local name=$1 dir="$tmp/$1"
  shell "$name" || return 1
  cp "$fixture" "$dir/f.bin"
  tm send-keys -t "$name" "stty -g > before; \"\$TAVISK\" f.bin" Enter
  wait_for "$name" "the first frame" line_is 1 "$TITLE" || return 1
  tm send-keys -t "$name" 4 1
  expected=$(with_byte 0 65 frame 0 f.bin 768)
  wait_screen "$name" "the change" "$expected" || return 1
  tm send-keys -t "$name" C-z
  wait_for "$name" "the shell's job report" screen_has "Stopped"
}

# write_after_fg NAME WHAT: after WHAT the whole picture is there again and
# editing goes on: Esc and y write the change, the editor ends with 0 and the
# terminal has the settings it had before the editor.
write_after_fg() {
  local name=$1 dir="$tmp/$1"
  wait_screen "$name" "the whole screen again after $2" "$expected" || return 1
  wait_cursor "$name" "15 2 1" || return 1
  tm send-keys -t "$name" Escape
  wait_for "$name" "the question at Esc" line_is 21 "$QUESTION" || return 1
  tm send-keys -t "$name" y
  poll "the status" exists "$dir/status" || return 1
  poll "stty after" exists "$dir/after" || return 1
  expect_eq "exit status" 0 "$(cat "$dir/status")" || return 1
  expect_eq "stty -g after against before" "$(cat "$dir/before")" "$(cat "$dir/after")" || return 1
  typed_41 >"$dir/expected.bin"
  expect_file "written after $2" "$dir/expected.bin" "$dir/f.bin"
}

# --- Ctrl+Z under a shell with job control: the shell gets the terminal as
# it was, fg paints the whole screen again and editing goes on; killing the
# suspended editor ends it by SIGTERM without touching the shell's terminal.
case_suspend() {
  local dir="$tmp/suspend" expected
  start_and_suspend suspend || return 1
  tm send-keys -t suspend "stty -g > during" Enter
  poll "stty while suspended" exists "$dir/during" || return 1
  expect_eq "stty -g while suspended against before" "$(cat "$dir/before")" "$(cat "$dir/during")" || return 1
  # The cursor hidden meanwhile, as another program may leave it: fg shows it.
  tm send-keys -t suspend "clear; printf '\\033[?25l'; fg; echo \$? > status; stty -g > after" Enter
  write_after_fg suspend fg
}

# Ctrl+Z, bg, then fg: bash continues the editor in the background, and its
# fg sends no second continue to a running job. The editor takes the
# terminal once it is its own again, with the whole screen painted.
case_bg_fg() {
  local dir="$tmp/bgfg" expected
  start_and_suspend bgfg || return 1
  tm send-keys -t bgfg "clear; bg; stty -g > during" Enter
  poll "stty after bg" exists "$dir/during" || return 1
  expect_eq "stty -g after bg against before" "$(cat "$dir/before")" "$(cat "$dir/during")" || return 1
  tm send-keys -t bgfg "clear; fg; echo \$? > status; stty -g > after" Enter
  write_after_fg bgfg "bg and fg"
}

case_kill_suspended() {
  local dir="$tmp/killed" pid
  shell killed || return 1
  cp "$fixture" "$dir/f.bin"
  tm send-keys -t killed "stty -g > before; \"\$TAVISK\" f.bin" Enter
  wait_for killed "the first frame" line_is 1 "$TITLE" || return 1
  tm send-keys -t killed 4 1 C-z
  wait_for killed "the shell's job report" screen_has "Stopped" || return 1
  tm send-keys -t killed "clear; jobs -p > pid; kill %1" Enter
  poll "the pid" test -s "$dir/pid" || return 1
  pid=$(cat "$dir/pid")
  poll "the editor to end" gone "$pid" || return 1
  tm send-keys -t killed "jobs; stty -g > after" Enter
  wait_for killed "the shell's report of the death by SIGTERM" screen_has "Terminated" || return 1
  poll "stty after" exists "$dir/after" || return 1
  expect_eq "stty -g after against before" "$(cat "$dir/before")" "$(cat "$dir/after")" || return 1
  # Nothing was written over the shell's screen: the shell's lines follow
  # one another from the top of the cleared screen, the cursor not sent to
  # line 23.
  wait_for killed "the shell's prompt after its report" last_is '$' || return 1
  local y
  read -r _ y _ <<<"$(cursor_of killed)"
  if ((y > 5)); then
    say "the shell's cursor is on line $((y + 1)), moved by the dying editor:"
    printf '%s\n' "$screen" | indent
    return 1
  fi
  expect_file "killed while suspended" "$fixture" "$dir/f.bin"
}

# Ctrl+Z where no shell can resume the editor (no job control: the kernel
# does not stop an orphaned process group): editing goes on.
case_suspend_unmanaged() {
  local expected
  mkdir -p "$tmp/unmanaged"
  cp "$fixture" "$tmp/unmanaged/f.bin"
  run unmanaged "$tavisk" f.bin || return 1
  wait_screen unmanaged "the first frame" "$(frame 0 f.bin 768)" || return 1
  tm send-keys -t unmanaged C-z 4 1
  expected=$(with_byte 0 65 frame 0 f.bin 768)
  wait_screen unmanaged "the change after Ctrl+Z" "$expected" || return 1
  tm send-keys -t unmanaged Escape
  wait_for unmanaged "the question" line_is 21 "$QUESTION" || return 1
  tm send-keys -t unmanaged n
  expect_end unmanaged 0 || return 1
  expect_file "after Ctrl+Z without job control" "$fixture" "$tmp/unmanaged/f.bin"
}

# Ctrl+Z and fg when a script started the editor: the script's shell stops
# at once, and the user's shell takes the terminal back, and may give it back
# at fg, before the editor has left raw mode. However that raced, after fg
# the editor runs in raw mode with the whole screen painted. A race: five
# runs, to see it. Each run starts on a screen seen cleared: the last run's
# frame stays on it, and a Ctrl+Z sent on that frame came before this run's
# editor, to the shell itself, or to the script's shell in its fork.
case_script_suspend() {
  local dir="$tmp/script" expected n
  shell script || return 1
  cp "$fixture" "$dir/f.bin"
  expected=$(with_byte 0 65 frame 0 f.bin 768)
  for n in 1 2 3 4 5; do
    tm send-keys -t script clear Enter
    wait_for script "a clear screen, run $n" screen_is '$' || return 1
    tm send-keys -t script "sh -c '\"\$TAVISK\" f.bin; echo done \$?'" Enter
    wait_for script "the first frame, run $n" line_is 1 "$TITLE" || return 1
    tm send-keys -t script C-z
    wait_for script "the shell's job report, run $n" screen_has "Stopped" || return 1
    tm send-keys -t script "clear; fg" Enter
    wait_screen script "the whole screen after fg, run $n" "$(frame 0 f.bin 768)" || return 1
    tm send-keys -t script 4 1
    wait_screen script "the change after fg, run $n" "$expected" || return 1
    tm send-keys -t script Escape
    wait_for script "the question, run $n" line_is 21 "$QUESTION" || return 1
    tm send-keys -t script n
    wait_for script "the script's end, run $n" screen_has "done 0" || return 1
  done
  expect_file "after the runs" "$fixture" "$dir/f.bin"
}

# --- The terminal as another program left it, or as small as it may be: a
# scroll region left set (by a program that died), and a window of 21 lines.
# A long F2 answer runs its echo on to line 22; nothing may scroll, or the
# page shows other bytes than the cursor edits.
long_answer="\"$(printf 'q%.0s' {1..76})\""  # after "Find: ", past column 80
case_scroll_region() {
  local dir="$tmp/region" expected
  mkdir -p "$dir"
  cp "$fixture" "$dir/f.bin"
  run region sh -c 'printf "\033[1;21r"; exec "$0" f.bin' "$tavisk" || return 1
  wait_for region "the first frame" line_is 1 "$TITLE" || return 1
  tm send-keys -t region F2
  wait_for region "the find prompt" line_is 21 "Find:" || return 1
  tm send-keys -t region -l "$long_answer"
  tm send-keys -t region Enter 4 1
  expected=$(with_byte 0 65 frame 0 f.bin 768)$'\n'"Not found"
  wait_screen region "the page after the long answer and 4 1" "$expected" || return 1
  wait_cursor region "15 2 1" || return 1
  tm send-keys -t region Escape
  wait_for region "the question" line_is 21 "$QUESTION" || return 1
  tm send-keys -t region y
  expect_end region 0 || return 1
  typed_41 >"$dir/expected.bin"
  expect_file "written" "$dir/expected.bin" "$dir/f.bin"
}

# A window shrunk to 21 lines shows the picture's 21 lines and no more; at
# 15 lines only the notice, and no key is read; back at 24 the whole picture.
# type_small SESSION WxH KEY...: the window made WxH, below 80x21, and KEYs
# typed at its notice; then a line less, whose notice shows once the editor
# has gone on past them.
type_small() {
  local session=$1 w=${2%x*} h=${2#*x} lines notice
  shift 2
  for lines in "$h" $((h - 1)); do
    tm resize-window -t "$session" -x "$w" -y "$lines"
    notice="Tavisk needs 80x21: the window is ${w}x$lines"
    wait_for "$session" "the notice '$notice'" line_is 1 "${notice:0:$w}" || return 1
    (($# == 0)) || tm send-keys -t "$session" "$@"
    set --
  done
}

case_shrink() {
  local dir="$tmp/shrink" expected
  mkdir -p "$dir"
  cp "$fixture" "$dir/f.bin"
  run shrink "$tavisk" f.bin || return 1
  wait_for shrink "the first frame" line_is 1 "$TITLE" || return 1
  tm resize-window -t shrink -x 80 -y 21
  poll "the pane at 80x21" pane_size_is shrink 80x21 || return 1
  tm send-keys -t shrink F2
  wait_for shrink "the find prompt" line_is 21 "Find:" || return 1
  tm send-keys -t shrink -l "$long_answer"
  tm send-keys -t shrink Enter 4 1
  expected=$(with_byte 0 65 frame 0 f.bin 768)$'\n'"Not found"
  wait_screen shrink "the page at 80x21 after the long answer and 4 1" "$expected" || return 1
  wait_cursor shrink "15 2 1" || return 1
  tm resize-window -t shrink -x 80 -y 15
  poll "the pane at 80x15" pane_size_is shrink 80x15 || return 1
  wait_screen shrink "the notice alone" "Tavisk needs 80x21: the window is 80x15" || return 1
  type_small shrink 80x15 Right || return 1
  tm resize-window -t shrink -x 80 -y 24
  poll "the pane at 80x24" pane_size_is shrink 80x24 || return 1
  wait_screen shrink "the whole picture at 80x24" "$expected" || return 1
  wait_cursor shrink "15 2 1" || return 1  # the Right typed at the notice did nothing
  # Esc and its answer typed while small do nothing either: the editor ends
  # at those typed once the window is large again, the picture left.
  type_small shrink 80x15 Escape y || return 1
  tm resize-window -t shrink -x 80 -y 24
  wait_screen shrink "the whole picture again" "$expected" || return 1
  tm send-keys -t shrink Escape y
  expect_end shrink 0 || return 1
  wait_screen shrink "the picture left at the end" "$(with_byte 0 65 frame 0 f.bin 768)" || return 1
  typed_41 >"$dir/expected.bin"
  expect_file "written" "$dir/expected.bin" "$dir/f.bin"
}

# --- Resizes below 80x21 (and above 80x24) and back, on the page and in the
# F1 prompt: back at 80x24 the picture is exactly right and editing goes on.
case_resize() {
  local dir="$tmp/resize" expected size
  mkdir -p "$dir"
  cp "$fixture" "$dir/f.bin"
  run resize "$tavisk" f.bin || return 1
  wait_for resize "the first frame" line_is 1 "$TITLE" || return 1
  for size in 60x15 79x24 80x20 40x5; do
    type_small resize "$size" Right || return 1  # typed at the notice: dropped
    tm resize-window -t resize -x 80 -y 24
    poll "the pane at 80x24" pane_size_is resize 80x24 || return 1
  done
  tm resize-window -t resize -x 120 -y 40
  poll "the pane at 120x40" pane_size_is resize 120x40 || return 1
  tm send-keys -t resize Right
  tm resize-window -t resize -x 80 -y 24
  poll "the pane at 80x24" pane_size_is resize 80x24 || return 1
  wait_screen resize "the first page after the resizes" "$(frame 0 f.bin 768)" || return 1
  wait_cursor resize "13 2 1" || return 1  # the one Right typed at 120x40: half a byte
  # In the F1 prompt: half an answer, a resize, a key at the notice, the rest.
  tm send-keys -t resize F1 1
  wait_for resize "the prompt" line_is 21 "New Offset: 1" || return 1
  type_small resize 50x12 A || return 1
  tm resize-window -t resize -x 80 -y 24
  poll "the pane at 80x24" pane_size_is resize 80x24 || return 1
  wait_for resize "the answer so far" line_is 21 "New Offset: 1" || return 1
  tm send-keys -t resize A 3 Enter
  wait_screen resize "the page at 00000100" "$(frame 256 f.bin 768)" || return 1
  wait_cursor resize "21 12 1" || return 1
  tm send-keys -t resize 5 a
  expected=$(with_byte $((0x1A3)) $((0x5A)) frame 256 f.bin 768)
  wait_screen resize "the change after the resizes" "$expected" || return 1
  tm send-keys -t resize Escape
  wait_for resize "the question" line_is 21 "$QUESTION" || return 1
  tm send-keys -t resize y
  expect_end resize 0 || return 1
  cp "$fixture" "$dir/expected.bin"
  printf 'Z' | dd of="$dir/expected.bin" bs=1 seek=$((0x1A3)) conv=notrunc status=none
  expect_file "written after the resizes" "$dir/expected.bin" "$dir/f.bin"
}

# --- Names that are no file to edit, or hostile to the terminal, as the
# argument and typed at "File to edit: ". Unprintable bytes of a name show
# escaped in the error line; nothing in a name acts on the terminal.
ESC=$'\e'
BEL=$'\a'
long_name=$(printf 'n%.0s' {1..4000})
non_ascii="caf"$'\xc3\xa9'"-"$'\xff'
NAME_CASES=(
  # label | name | the line shown after it ("" for none) | status
  "escapes|$ESC]2;pwned$BEL${ESC}[2J${ESC}[31mred|Error opening File \\x1B]2;pwned\\x07\\x1B[2J\\x1B[31mred: No such file or directory|1"
  "directives|%s%n%d%%|Error opening File %s%n%d%%: No such file or directory|1"
  "non-ASCII|$non_ascii|Error opening File café-\\xFF: No such file or directory|1"
  "4000 characters|$long_name|Error opening File $long_name: File name too long|1"
  "a directory|.|Error opening File .: Is a directory|1"
  "a FIFO|fifo|Error opening File fifo: Illegal seek|1"
  "/dev/zero|/dev/zero|Error opening File /dev/zero: Illegal seek|1"
)
case_names() {
  local row label name line status how n=0 dir session
  for row in "${NAME_CASES[@]}" "empty||Error opening File : No such file or directory|1"; do
    IFS='|' read -r label name line status <<<"$row"
    for how in argument prompt; do
      # An empty answer at the prompt is no name at all: status 0, no line.
      if [[ $label == empty && $how == prompt ]]; then line="" status=0; fi
      session="name$((n++))"
      dir="$tmp/$session"
      mkdir -p "$dir"
      mkfifo "$dir/fifo"
      if [[ $how == argument ]]; then
        run "$session" "$tavisk" "$name" || return 1
      else
        run "$session" "$tavisk" || return 1
        wait_for "$session" "the prompt" line_is 2 "File to edit:" || return 1
        tm send-keys -t "$session" -l "$name"
        tm send-keys -t "$session" Enter
      fi
      expect_end "$session" "$status" || { say "for the name '$label' as $how"; return 1; }
      screen=$(tm capture-pane -p -J -S - -t "$session" | rtrim)
      if [[ -n $line ]] && ! last_is "$line"; then
        say "for the name '$label' as $how, expected the line:" "$line" "the pane shows:"
        printf '%s\n' "$screen" | indent
        return 1
      fi
      if [[ $(tm display -p -t "$session" '#{pane_title}') == *pwned* ]]; then
        say "the name '$label' as $how set the pane's title"
        return 1
      fi
    done
  done
}

# overlay TEXT COLUMN PART: TEXT with PART written over it from COLUMN (from 0).
overlay() {
  local text=$1
  while ((${#text} < $2)); do text+=" "; done
  printf '%s' "${text:0:$2}$3${text:$(($2 + ${#3}))}"
}

# A path of 4000 characters (as deep as it takes) is opened whole: edited and
# written, with its 250-character base name in the status line.
case_long_path() {
  local dir="$tmp/longpath" path part base status
  mkdir -p "$dir"
  part=$(printf 'd%.0s' {1..200})
  path=$dir
  while ((4000 - ${#path} - 1 > 250)); do path+="/$part"; done
  mkdir -p "$path"
  base=$(printf 'f%.0s' $(seq $((4000 - ${#path} - 1))))
  path+="/$base"
  expect_eq "path length" 4000 "${#path}" || return 1
  cp "$fixture" "$path"
  run longpath "$tavisk" "$path" || return 1
  wait_for longpath "the first frame" line_is 1 "$TITLE" || return 1
  # The name runs on over the fields, which are written after it.
  status=$(overlay "      File:                               Mode: Read         Bytes:" 12 "$base")
  status=$(overlay "$status" 52 "+Write")
  status=$(overlay "$status" 68 "00000300" | cut -c 1-80 | rtrim)
  wait_for longpath "the base name" line_is 19 "$status" || return 1
  tm send-keys -t longpath 4 1 Escape
  wait_for longpath "the question" line_is 21 "$QUESTION" || return 1
  tm send-keys -t longpath y
  expect_end longpath 0 || return 1
  typed_41 >"$dir/expected.bin"
  expect_file "the long path" "$dir/expected.bin" "$path"
}

# A block device (a loop device over a file, where the machine allows one):
# edited and written through to the file behind it.
case_block_device() {
  local dir="$tmp/block" image
  mkdir -p "$dir"
  image="$dir/image"
  cp "$fixture" "$image"
  head -c $((4096 - 768)) /dev/zero >>"$image"
  if ! loop=$(losetup -f --show "$image" 2>"$dir/losetup.err"); then
    loop=""
    say "skipped: no loop device here ($(head -n 1 "$dir/losetup.err"))"
    return 0
  fi
  run block "$tavisk" "$loop" || return 1
  wait_for block "the first frame" line_is 1 "$TITLE" || return 1
  wait_for block "the device's size" line_is 19 "$(printf '      File: %-30sMode: Read+Write   Bytes: 00001000' "${loop##*/}")" || return 1
  wait_screen block "the device's first page" "$(frame 0 "${loop##*/}" 4096)" || return 1
  tm send-keys -t block 4 1 Escape
  wait_for block "the question" line_is 21 "$QUESTION" || return 1
  tm send-keys -t block y
  expect_end block 0 || return 1
  losetup -d "$loop"
  loop=""
  typed_41 >"$dir/expected.bin"
  head -c $((4096 - 768)) /dev/zero >>"$dir/expected.bin"
  expect_file "the loop device's file" "$dir/expected.bin" "$image" || return 1

  # Read-only (losetup -r): opened for reading only, so the status line says
  # so from the start and a yes is refused without touching the device.
  if ! loop=$(losetup -r -f --show "$image" 2>"$dir/losetup.err"); then
    loop=""
    say "skipped the read-only device: $(head -n 1 "$dir/losetup.err")"
    return 0
  fi
  run block_ro "$tavisk" "$loop" || return 1
  wait_for block_ro "the read-only mode" line_is 19 "$(printf '      File: %-30sMode: Read Only    Bytes: 00001000' "${loop##*/}")" || return 1
  tm send-keys -t block_ro 4 2 Escape
  wait_for block_ro "the question" line_is 21 "$QUESTION" || return 1
  tm send-keys -t block_ro y
  expect_end block_ro 1 || return 1
  wait_for block_ro "the reason" line_is 21 "Write failed: file is read only" || return 1
  losetup -d "$loop"
  loop=""
  expect_file "the read-only loop device's file" "$dir/expected.bin" "$image"
}

# Started with descriptors 0-2 closed: they hold /dev/null, so the file opened
# next is not standard error, where the runtime's messages would lengthen it.
fd_target() { readlink "/proc/$1/fd/$2" 2>/dev/null || echo closed; }
case_closed_descriptors() {
  local dir="$tmp/closed" pid fd
  mkdir -p "$dir"
  cp "$fixture" "$dir/f.bin"
  run closed sh -c 'exec "$0" f.bin <&- >&- 2>&-' "$tavisk" || return 1
  wait_for closed "the first frame" line_is 1 "$TITLE" || return 1
  pid=$(cat "$dir/pid")
  for fd in 0 1 2; do
    expect_eq "descriptor $fd" /dev/null "$(fd_target "$pid" "$fd")" || return 1
  done
  tm send-keys -t closed 4 1 Escape
  wait_for closed "the question" line_is 21 "$QUESTION" || return 1
  tm send-keys -t closed y
  expect_end closed 0 || return 1
  typed_41 >"$dir/expected.bin"
  expect_file "the file" "$dir/expected.bin" "$dir/f.bin"
}

# --- Answers pasted past the prompts' capacity (19 for F1, 79 for F2): the
# excess is refused with the bell and the answer is its first 19 or 79
# characters. An excess taken in would change where each lands.
has_bell() { [[ -s $1 ]] && grep -q $'\a' "$1"; }
case_paste() {
  local dir="$tmp/paste" file a78
  mkdir -p "$dir"
  file="$dir/f.bin"
  a78=$(printf 'A%.0s' {1..78})
  head -c 768 /dev/zero >"$file"
  printf '%sC' "$a78" | dd of="$file" bs=1 seek=$((0x1C0)) conv=notrunc status=none
  printf '%sB' "$a78" | dd of="$file" bs=1 seek=$((0x250)) conv=notrunc status=none
  run paste "$tavisk" f.bin || return 1
  wait_for paste "the first frame" line_is 1 "$TITLE" || return 1
  tm pipe-pane -t paste -O "cat > '$dir/offset.out'"
  tm send-keys -t paste F1
  wait_for paste "the offset prompt" line_is 21 "New Offset:" || return 1
  tm send-keys -t paste -l "00000000000000001A3FFFF"  # 19 characters and 4 more
  wait_for paste "the first 19 characters" line_is 21 "New Offset: 00000000000000001A3" || return 1
  poll "the bell for the F1 excess" has_bell "$dir/offset.out" || return 1
  tm send-keys -t paste Enter
  wait_for paste "the page at 00000100" line_is 3 "  00000100  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................" || return 1
  wait_cursor paste "21 12 1" || return 1
  tm pipe-pane -t paste
  tm pipe-pane -t paste -O "cat > '$dir/find.out'"
  tm send-keys -t paste F2
  wait_for paste "the find prompt" line_is 21 "Find:" || return 1
  tm send-keys -t paste -l "\"${a78}B\""  # 79 characters and 2 more
  wait_for paste "the first 79 characters" line_is 22 "AAAAA" || return 1
  wait_for paste "the first 79 characters" line_is 21 "Find: \"${a78:0:73}" || return 1
  poll "the bell for the F2 excess" has_bell "$dir/find.out" || return 1
  tm send-keys -t paste Enter
  wait_for paste "the match of 78 A" line_is 21 "Found" || return 1
  wait_cursor paste "12 14 1" || return 1
  tm pipe-pane -t paste
  tm send-keys -t paste Escape
  expect_end paste 0
}

# --- Terminal input that is no key, and keys that come joined: nothing a
# terminal sends on its own answers a question or changes a byte.

# send_bytes NAME BYTES: BYTES into the pane exactly, in one write.
send_bytes() {
  local hex
  hex=$(printf '%s' "$2" | od -An -v -tx1)
  # shellcheck disable=SC2086 # one word per byte
  tm send-keys -t "$1" -H $hex
}
# An X10 mouse release at column 89, line 89 (its position bytes are "yy"),
# the same in SGR form, and a mode report ending in "$y".
MOUSE=$'\e[M#yy\e[<0;89;89m'
MODE_REPORT=$'\e[?2026;2$y'
# xterm's 35-byte device attributes.
DEVICE_ATTRIBUTES=$'\e[?64;1;2;6;9;15;16;17;18;21;22;28c'

# At the question a mouse report and a mode report answer nothing: the
# question stands, and the n typed after them leaves the file as it was.
case_reports_at_question() {
  local dir="$tmp/reports"
  mkdir -p "$dir"
  cp "$fixture" "$dir/f.bin"
  run reports "$tavisk" f.bin || return 1
  wait_for reports "the first frame" line_is 1 "$TITLE" || return 1
  tm send-keys -t reports 4 1 Escape
  wait_for reports "the question" line_is 21 "$QUESTION" || return 1
  send_bytes reports "$MOUSE"
  send_bytes reports "$MODE_REPORT"
  # A press at line 57 past column 222, whose column xterm sends as NUL: the
  # report's last byte is a Y.
  tm send-keys -t reports -H 1b 5b 4d 20 00 59
  wait_for reports "the question to stand" line_is 21 "$QUESTION" || return 1
  tm send-keys -t reports n
  expect_end reports 0 || return 1
  expect_file "after the reports and n" "$fixture" "$dir/f.bin"
}

# In character mode a reply longer than any key types nothing: after it one
# Right moves the cursor one byte on, over the page as it was.
case_reply_in_character_mode() {
  local dir="$tmp/reply"
  mkdir -p "$dir"
  cp "$fixture" "$dir/f.bin"
  run reply "$tavisk" f.bin || return 1
  wait_screen reply "the first frame" "$(frame 0 f.bin 768)" || return 1
  tm send-keys -t reply Tab
  wait_cursor reply "61 2 1" || return 1
  send_bytes reply "$DEVICE_ATTRIBUTES"
  tm send-keys -t reply Right
  wait_cursor reply "62 2 1" || return 1
  wait_screen reply "the page unchanged" "$(frame 0 f.bin 768)" || return 1
  tm send-keys -t reply Escape
  expect_end reply 0 || return 1
  expect_file "after the reply" "$fixture" "$dir/f.bin"
}

# ESC 1 (Alt+1) is F1, for terminals that keep F1; LF ends the answer as
# Enter does.
case_alt_digit_and_line_feed() {
  mkdir -p "$tmp/altdigit"
  cp "$fixture" "$tmp/altdigit/f.bin"
  run altdigit "$tavisk" f.bin || return 1
  wait_for altdigit "the first frame" line_is 1 "$TITLE" || return 1
  send_bytes altdigit $'\e1'
  wait_for altdigit "the offset prompt" line_is 21 "New Offset:" || return 1
  send_bytes altdigit $'1A3\n'
  wait_screen altdigit "the page at 00000100" "$(frame 256 f.bin 768)" || return 1
  wait_cursor altdigit "21 12 1" || return 1
  tm send-keys -t altdigit Escape
  expect_end altdigit 0
}

# Esc and y typed while a long search runs reach the editor in one read,
# whether typed at once or 300 ms apart (the editor stopped meanwhile, so
# that the search is sure to outlast them): Esc, then y at the question.
case_keys_during_search() {
  local how dir pid
  for how in together apart; do
    dir="$tmp/search_$how"
    mkdir -p "$dir"
    cp "$fixture" "$dir/f.bin"
    truncate -s $((0x40000000)) "$dir/f.bin"
    run "search_$how" "$tavisk" f.bin || return 1
    wait_for "search_$how" "the first frame" line_is 1 "$TITLE" || return 1
    tm send-keys -t "search_$how" 4 1 F2
    wait_for "search_$how" "the find prompt" line_is 21 "Find:" || return 1
    tm send-keys -t "search_$how" -l '"no such text here"'
    tm send-keys -t "search_$how" Enter
    wait_for "search_$how" "the search" screen_has "Searching..." || return 1
    if [[ $how == together ]]; then
      tm send-keys -t "search_$how" Escape y
    else
      pid=$(cat "$dir/pid")
      kill -STOP "$pid"
      tm send-keys -t "search_$how" Escape
      sleep 0.3  # the gap between the two keys, not a wait for anything
      tm send-keys -t "search_$how" y
      kill -CONT "$pid"
    fi
    expect_end "search_$how" 0 || { say "with Esc and y $how"; return 1; }
    typed_41 >"$dir/expected.bin"
    head -c 768 "$dir/f.bin" >"$dir/page.bin"
    expect_file "the page written after Esc and y $how" "$dir/expected.bin" "$dir/page.bin" || return 1
  done
}

run_case "ending signals with a changed page and at prompts" case_signals
run_case "the terminal hangs up at a prompt" case_hangups
run_case "refused writes: the file-size limit, a read-only file" case_refused
run_case "Ctrl+Z, then fg repaints and editing goes on" case_suspend
run_case "Ctrl+Z, bg, then fg takes the terminal back" case_bg_fg
run_case "a suspended editor killed ends by SIGTERM" case_kill_suspended
run_case "Ctrl+Z without job control is passed over" case_suspend_unmanaged
run_case "Ctrl+Z and fg when a script started the editor, five times" case_script_suspend
run_case "a scroll region left set scrolls nothing" case_scroll_region
run_case "a window of 21 lines, then 15, and back" case_shrink
run_case "resizes below 80x21 and back" case_resize
run_case "hostile and unusable file names" case_names
run_case "a path of 4000 characters" case_long_path
run_case "a block device, writable and read-only" case_block_device
run_case "started with descriptors 0-2 closed" case_closed_descriptors
run_case "answers pasted past the prompts' capacity" case_paste
run_case "mouse and mode reports at the question answer nothing" case_reports_at_question
run_case "a 35-byte reply in character mode types nothing" case_reply_in_character_mode
run_case "Alt+1 is F1, and LF ends the answer" case_alt_digit_and_line_feed
run_case "Esc and y typed during a long search: the page written" case_keys_during_search

if ! finish; then
  echo "# the fixture's seed was $seed: faults_e2e.sh --seed $seed TAVISK runs with it again"
  exit 1
fi
