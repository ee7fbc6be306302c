# shellcheck shell=bash
# Shared by the tmux tests and scripts/readme_capture.sh: a private tmux
# server in a scratch directory, panes whose commands record how they ended,
# waits that poll the pane with a deadline, the editor's known screen lines,
# fixtures from a seed, and the "ok/not ok" case runner.
#
# Source it with `name` set (the scratch directory's prefix); it sets `tmp`
# and `sock`, and cleans both up on exit, running `cleanup_more` first when
# the script defines it.

if ! command -v tmux >/dev/null 2>&1; then
  echo "$name: tmux not found; it is needed to run the editor in a real terminal" >&2
  exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
sock="$tmp/tmux.sock"
cleanup() {
  if declare -F cleanup_more >/dev/null; then cleanup_more; fi
  tmux -S "$sock" kill-server >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP  # through the EXIT trap

tm() { tmux -S "$sock" -f /dev/null "$@"; }

say() { printf '#   %s\n' "$@"; }
indent() { sed 's/^/#   | /'; }
rtrim() { sed 's/[[:blank:]]*$//'; }

# Runs in a pane, in the case's directory: records the terminal settings
# around the command, its pid and its exit status, then parks the pane so the
# last picture stays capturable. Ctrl+C and Ctrl+\ belong to the editor, so
# this shell ignores them for itself (the command gets them back by default).
# The command's stderr goes to a file: the shell reports a death by signal there.
cat >"$tmp/run.sh" <<'EOF'
stty -g > before
trap : INT QUIT
sh -c 'echo $$ > pid; exec "$@"' sh "$@" 2>stderr
status=$?
stty -g > after
echo "$status" > status.part && mv status.part status
exec sleep 3600
EOF

# start NAME WIDTH COMMAND...: a detached session of one WIDTHx24 pane running
# COMMAND in $tmp/NAME.
start() {
  local name=$1 width=$2 size
  shift 2
  mkdir -p "$tmp/$name"
  if ! tm new-session -d -s "$name" -x "$width" -y 24 -c "$tmp/$name" "$@"; then
    say "cannot start tmux session $name"
    return 1
  fi
  size=$(tm display -p -t "$name" '#{pane_width}x#{pane_height}')
  if [[ $size != "${width}x24" ]]; then
    say "the pane is $size, not ${width}x24"
    return 1
  fi
}
# run NAME COMMAND...: start through run.sh in an 80x24 pane.
run() {
  local name=$1
  shift
  start "$name" 80 sh "$tmp/run.sh" "$@"
}
capture() { tm capture-pane -p -t "$1" | rtrim; }
# The pane at SIZE, and its terminal too: tmux may say so before the program
# in it has been told.
pane_size_is() {
  [[ $(tm display -p -t "$1" '#{pane_width}x#{pane_height}') == "$2" ]] &&
    [[ $(stty -F "$(tm display -p -t "$1" '#{pane_tty}')" size) == "${2#*x} ${2%x*}" ]]
}
cursor_of() { tm display -p -t "$1" '#{cursor_x} #{cursor_y} #{cursor_flag}'; }

# poll WHAT CONDITION...: every 50 ms, for at most 10 s, until CONDITION succeeds.
poll() {
  local what=$1 deadline=$((SECONDS + 10))
  shift
  until "$@"; do
    if ((SECONDS >= deadline)); then
      say "timed out waiting for $what"
      return 1
    fi
    sleep 0.05
  done
}

# wait_for TARGET WHAT CONDITION...: poll with $screen holding the pane's text.
screen=""
shows() { screen=$(capture "$1" 2>&1) || true; shift; "$@"; }
wait_for() {
  local target=$1 what=$2
  shift 2
  if poll "$what" shows "$target" "$@"; then return 0; fi
  say "the pane shows:"
  printf '%s\n' "$screen" | indent
  # A command that could not start says why only there.
  if [[ -e $tmp/$target/status ]]; then
    say "its command ended with status $(cat "$tmp/$target/status"), stderr:"
    indent <"$tmp/$target/stderr"
  fi
  return 1
}

screen_is() { [[ $screen == "$1" ]]; }
line_is() { [[ $(sed -n "$1p" <<<"$screen") == "$2" ]]; }
screen_has() { [[ $screen == *"$1"* ]]; }
exists() { [[ -e $1 ]]; }
# A process that has ended, reaped or not: an interactive shell reaps a job
# that died while it waited at its prompt only at the next command.
gone() {
  ! kill -0 "$1" 2>/dev/null || [[ $(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) == Z* ]]
}
# The last line with text on it.
last_is() { [[ $(sed '/^$/d' <<<"$screen" | tail -n 1) == "$1" ]]; }

wait_screen() {
  if wait_for "$1" "$2" screen_is "$3"; then return 0; fi
  say "expected (-) against shown (+):"
  diff -u <(printf '%s\n' "$3") <(printf '%s\n' "$screen") | tail -n +3 | indent || true
  return 1
}

cursor_is() { [[ $(cursor_of "$1") == "$2" ]]; }
wait_cursor() {
  if wait_for "$1" "the cursor at $2" cursor_is "$1" "$2"; then return 0; fi
  say "the cursor is at $(cursor_of "$1")"
  return 1
}

expect_eq() {  # WHAT EXPECTED ACTUAL
  if [[ $2 == "$3" ]]; then return 0; fi
  say "$1: expected '$2', got '$3'"
  return 1
}

# After the command in session NAME ended: its status and unchanged settings.
expect_end() {  # NAME STATUS
  local dir="$tmp/$1"
  poll "the command in $1 to end" exists "$dir/status" || return 1
  if ! expect_eq "exit status" "$2" "$(cat "$dir/status")"; then
    say "its stderr:"
    indent <"$dir/stderr"
    return 1
  fi
  expect_eq "stty -g after against before" "$(cat "$dir/before")" "$(cat "$dir/after")"
}

TITLE='        ***                      Tavisk V1.00                       ***'
HEADER='   Offset   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  0123456789ABCDEF'
COMMANDS='  Commands: F1-Offset   F2-Find   F3-Repeat Find   TAB-Hex/ASCII   ESC-Exit'
expect_file() {  # WHAT EXPECTED ACTUAL
  if cmp -s "$2" "$3"; then return 0; fi
  say "$1: the file's bytes are not the expected ones"
  cmp "$2" "$3" | indent || true
  return 1
}

# shellcheck disable=SC2034 # used by the scripts that source this
QUESTION='Write patched Sector (y/n)'

# seeded_bytes SEED COUNT FILE: COUNT bytes from a fixed generator started at
# SEED into FILE, and into `bytes` as numbers, so that every page is known.
seeded_bytes() {
  local seed=$1 i hex escaped=""
  bytes=()
  for ((i = 0; i < $2; i++)); do
    seed=$(((seed * 1103515245 + 12345) & 0x7FFFFFFF))
    bytes+=($(((seed >> 16) & 255)))
    printf -v hex '\\x%02x' "${bytes[i]}"
    escaped+=$hex
  done
  printf '%b' "$escaped" >"$3"
  if (($(wc -c <"$3") != $2)); then
    say "could not write $3"
    return 1
  fi
}

# frame OFFSET NAME SIZE: the whole screen with the page at OFFSET of `bytes`.
frame() {
  local offset=$1 row j b c hex text
  {
    printf '%s\n%s\n' "$TITLE" "$HEADER"
    for ((row = offset; row < offset + 256; row += 16)); do
      hex="" text=""
      for ((j = 0; j < 16; j++)); do
        b=${bytes[row + j]:-0}
        hex+=$(printf '%02X ' "$b")
        if ((b >= 32 && b <= 126)); then printf -v c '%b' "\\x$(printf %02x "$b")"; else c=.; fi
        text+=$c
      done
      printf '  %08X  %s %s\n' "$row" "$hex" "$text"
    done
    printf '      File: %-30sMode: Read+Write   Bytes: %08X\n%s\n' "$2" "$3" "$COMMANDS"
  } | rtrim
}
passed=0
failed=0
run_case() {  # NAME FUNCTION
  if "$2"; then
    echo "ok - $1"
    passed=$((passed + 1))
  else
    echo "not ok - $1"
    failed=$((failed + 1))
  fi
}
# The closing line, and the script's status.
finish() {
  echo "$passed passed, $failed failed"
  ((failed == 0))
}
