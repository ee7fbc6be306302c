#!/usr/bin/env bash
# The picture at the top of README.md: the real editor in tmux at 80x24, after
# F2 found a text followed by CR LF in a fixed sample file.
#
#   scripts/readme_capture.sh [--check] [TAVISK]
#
# Without --check it rewrites the code block between the README's two picture
# markers; with --check it changes nothing and fails, showing a diff, when the
# README's picture is not what the editor shows. TAVISK is the binary to run;
# without it the plain build's binary is built and used, as ./run.sh does.
set -euo pipefail
shopt -s extglob

here=$(cd "$(dirname "$0")/.." && pwd)
readme="$here/README.md"
BEGIN='<!-- screen: written by scripts/readme_capture.sh, do not edit by hand -->'
END='<!-- end of screen -->'

check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi
if (($# > 1)) || [[ ${1:-} == -* ]]; then
  echo "usage: readme_capture.sh [--check] [TAVISK]" >&2
  exit 2
fi
if (($# == 1)); then
  tavisk=$(realpath "$1")
else
  # shellcheck source=scripts/prerequisites.sh
  . "$here/scripts/prerequisites.sh"
  install_missing tmux
  cmake -S "$here" -B "$here/build/plain" -G Ninja >/dev/null
  cmake --build "$here/build/plain" --target tavisk >/dev/null
  tavisk="$here/build/plain/tavisk"
fi
if ! command -v tmux >/dev/null 2>&1; then
  echo "readme_capture: tmux not found; it is needed to run the editor in a real terminal" >&2
  exit 1
fi
if ! grep -qxF "$BEGIN" "$readme" || ! grep -qxF "$END" "$readme"; then
  echo "readme_capture: $readme lacks the picture markers:" >&2
  printf '  %s\n' "$BEGIN" "$END" >&2
  exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavisk-readme.XXXXXX")
sock="$tmp/tmux.sock"
cleanup() {
  tmux -S "$sock" kill-server >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP  # through the EXIT trap

tm() { tmux -S "$sock" -f /dev/null "$@"; }

# The sample, 768 bytes: a binary header page, a page of CR LF text lines
# ending in "END", and a page of zeros.
sample="$tmp/sample.img"
{
  printf 'MZ'
  seed=20261222
  for ((i = 2; i < 256; i++)); do
    seed=$(((seed * 1103515245 + 12345) & 0x7FFFFFFF))
    printf %b "\\x$(printf %02x $(((seed >> 16) & 255)))"
  done
  text=$'[boot]\r\ndevice=/dev/sda1\r\ntimeout=5\r\nimage=kernel.bin\r\nchecksum=0x5A3C\r\n\r\n'
  text+=$'[console]\r\ncolumns=80\r\nlines=24\r\n\r\n'
  text+=$'[patch]\r\n; the file keeps its length:\r\n; bytes are overtyped in place\r\nEND\r\n'
  printf '%s' "$text"
  head -c $((256 - ${#text})) /dev/zero
  head -c 256 /dev/zero
} >"$sample"
if (($(wc -c <"$sample") != 768)); then
  echo "readme_capture: could not write the sample file" >&2
  exit 1
fi

# The pane runs the editor and then stays, so that a failure can be shown.
tm new-session -d -s readme -x 80 -y 24 -c "$tmp" \
  sh -c '"$@"; echo "tavisk ended with status $?"; exec sleep 600' sh "$tavisk" sample.img
size=$(tm display -p -t readme '#{pane_width}x#{pane_height}')
if [[ $size != 80x24 ]]; then
  echo "readme_capture: the pane is $size, not 80x24" >&2
  exit 1
fi

# The pane's text without trailing blanks and without the blank lines below.
capture() {
  tm capture-pane -p -t readme | sed 's/[[:blank:]]*$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}

# wait_line N TEXT: polls every 50 ms, for at most 10 s, until line N is TEXT.
wait_line() {
  local deadline=$((SECONDS + 10)) screen
  while :; do
    screen=$(capture)
    [[ $(sed -n "$1p" <<<"$screen") == "$2" ]] && return 0
    if ((SECONDS >= deadline)); then
      echo "readme_capture: timed out waiting for line $1 to read '$2'; the pane shows:" >&2
      printf '%s\n' "$screen" | sed 's/^/  | /' >&2
      exit 1
    fi
    sleep 0.05
  done
}

wait_line 1 '        ***                      Tavisk V1.00                       ***'
tm send-keys -t readme F2
wait_line 21 'Find:'
tm send-keys -t readme -l '"END",0D,0A'
tm send-keys -t readme Enter
wait_line 21 'Found'
# The screen arrives in one write; two equal captures in a row make sure
# that tmux has shown all of it.
deadline=$((SECONDS + 10))
picture=$(capture)
while :; do
  sleep 0.05
  again=$(capture)
  [[ $again == "$picture" ]] && break
  picture=$again
  if ((SECONDS >= deadline)); then
    echo "readme_capture: the screen did not settle" >&2
    exit 1
  fi
done

# The byte under the cursor (hex mode: column 13 + 3j of a page line, counted
# from 1), from the offset that heads its line.
read -r x y < <(tm display -p -t readme '#{cursor_x} #{cursor_y}')
line=$(sed -n "$((y + 1))p" <<<"$picture")
if ((y < 2 || y > 17 || x < 12 || x > 58)) || [[ ${line:2:8} != +([0-9A-F]) ]]; then
  echo "readme_capture: the cursor is not on a byte (column $((x + 1)), line $((y + 1)))" >&2
  exit 1
fi
cursor=$(printf '%08X' $((0x${line:2:8} + (x - 12) / 3)))

block="$tmp/block"
{
  echo '```text'
  printf '%s\n' "$picture"
  echo '```'
  echo
  echo "Tavisk on a sample file after F2 found \`\"END\",0D,0A\`; the cursor stands on"
  echo "the first byte of the match, at $cursor."
} >"$block"

# The README's lines between the markers, and the README with a new block there.
shown="$tmp/shown"
awk -v b="$BEGIN" -v e="$END" '$0 == e { inside = 0 } inside { print } $0 == b { inside = 1 }' \
  "$readme" >"$shown"

if ((check)); then
  if ! diff -u --label "README.md picture" --label "the editor's screen" "$shown" "$block"; then
    echo "readme_capture: the README's picture is stale; run scripts/readme_capture.sh" >&2
    exit 1
  fi
  exit 0
fi

if cmp -s "$shown" "$block"; then
  echo "README.md: the picture is up to date"
  exit 0
fi
awk -v b="$BEGIN" -v e="$END" -v f="$block" '
  $0 == e { inside = 0 }
  !inside { print }
  $0 == b { inside = 1; while ((getline line < f) > 0) print line }
' "$readme" >"$tmp/README.md"
cat "$tmp/README.md" >"$readme"
echo "README.md: the picture was rewritten"
