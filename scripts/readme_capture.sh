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
if ! grep -qxF "$BEGIN" "$readme" || ! grep -qxF "$END" "$readme"; then
  echo "readme_capture: $readme lacks the picture markers:" >&2
  printf '  %s\n' "$BEGIN" "$END" >&2
  exit 1
fi

name="tavisk-readme"
# shellcheck source=tests/tmux_lib.sh
. "$here/tests/tmux_lib.sh"

# The sample, 768 bytes: a binary header page, a page of CR LF text lines
# ending in "END", and a page of zeros.
sample="$tmp/readme/sample.img"
mkdir -p "$tmp/readme"
seeded_bytes 20261222 254 "$tmp/header"
{
  printf 'MZ'
  cat "$tmp/header"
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
run readme "$tavisk" sample.img

# The pane's text without trailing blanks and without the blank lines below.
picture_now() { capture readme | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }
# The screen arrives in one write; two equal captures 50 ms apart make sure
# that tmux has shown all of it.
settled() {
  sleep 0.05
  again=$(picture_now)
  [[ $again == "$picture" ]] && return 0
  picture=$again
  return 1
}

wait_for readme "the first frame" line_is 1 "$TITLE"
tm send-keys -t readme F2
wait_for readme "the find prompt" line_is 21 'Find:'
tm send-keys -t readme -l '"END",0D,0A'
tm send-keys -t readme Enter
wait_for readme "the match" line_is 21 'Found'
picture=$(picture_now)
poll "the screen to settle" settled

# The byte under the cursor (hex mode: column 13 + 3j of a page line, counted
# from 1), from the offset that heads its line.
read -r x y _ <<<"$(cursor_of readme)"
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
