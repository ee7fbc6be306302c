#!/usr/bin/env bash
# clang-tidy (the checks in .clang-tidy) and cppcheck (warning, performance,
# portability) over the product's sources (cmake/sources.txt, which must name
# every one), with the flags of a configured build, and clang-format
# (.clang-format) over every C++ file of the tree; and checks of the layers: no
# loop of includes among the product's modules (a file and its header are one
# module), nothing in screen/ that includes editor/ or commands/, nothing in
# editor/ but the command table and the main loop that includes commands/, and
# no stream or locale header in the product nor their code in the built
# binary. Any finding fails.
#
#   static_checks.sh BUILD_DIR     (BUILD_DIR holds compile_commands.json and
#                                   the built tavisk)
set -euo pipefail

if (($# != 1)); then
  echo "usage: static_checks.sh BUILD_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
db=$(cd "$1" && pwd)/compile_commands.json
if [[ ! -f $db ]]; then
  echo "static_checks: $db not found (configure with CMAKE_EXPORT_COMPILE_COMMANDS)" >&2
  exit 1
fi
missing=()
command -v clang-tidy >/dev/null 2>&1 || missing+=(clang-tidy)
command -v cppcheck >/dev/null 2>&1 || missing+=(cppcheck)
command -v clang-format >/dev/null 2>&1 || missing+=(clang-format)
command -v nm >/dev/null 2>&1 || missing+=(binutils)
if ((${#missing[@]})); then
  echo "static_checks: ${missing[*]} not found (Debian packages: ${missing[*]})" >&2
  exit 1
fi

cd "$root"
mapfile -t sources < <(grep -v '^#' cmake/sources.txt)
failed=0

echo "== sources"
# The build compiles what the list names: a source it leaves out would be
# neither built nor checked.
if unlisted=$(ls screen/*.cpp editor/*.cpp commands/*.cpp | grep -vxF -f <(printf '%s\n' "${sources[@]}")); then
  echo "static_checks: cmake/sources.txt does not name $(echo $unlisted)" >&2
  failed=1
fi

echo "== clang-tidy"
# One file per process, in parallel; the output of each stays together.
if ! printf '%s\n' "${sources[@]}" |
    xargs -P "$(nproc)" -I{} sh -c 'out=$(clang-tidy --quiet -p "$1" "$2" 2>&1) || { printf "%s\n" "$out"; exit 1; }' \
      sh "$(dirname "$db")" {}; then
  failed=1
fi

echo "== cppcheck"
cppcheck_dir=$(mktemp -d "${TMPDIR:-/tmp}/tavisk-cppcheck.XXXXXX")
trap 'rm -rf "$cppcheck_dir"' EXIT
filters=()
for s in "${sources[@]}"; do filters+=("--file-filter=$root/$s"); done
if ! cppcheck --project="$db" "${filters[@]}" --enable=warning,performance,portability \
    --std=c++20 --inline-suppr --error-exitcode=1 --quiet -j "$(nproc)" \
    --cppcheck-build-dir="$cppcheck_dir"; then
  failed=1
fi

echo "== layers"
# One edge a line, "module included-module", for tsort, which names a loop.
edges=$(for f in screen/* editor/* commands/*; do
  grep -o '^#include "[^"]*"' "$f" | sed 's/^#include "\(.*\)"/\1/' |
    while read -r inc; do
      from=${f%.*} to=${inc%.*}
      [[ $from != "$to" ]] && echo "$from $to"
    done
done)
if ! tsort <<<"$edges" >/dev/null; then
  echo "static_checks: the includes above form a loop" >&2
  failed=1
fi
if grep -n '^#include "\(editor\|commands\)/' screen/*; then
  echo "static_checks: screen/ knows nothing of the editor" >&2
  failed=1
fi
# The commands stand on the editor's lower files (view, message line, page,
# cursor); above them only the command table, which gives each key its
# command, and the main loop may call them.
if grep -n '^#include "commands/' editor/* | grep -v '^editor/\(command_table\|editor\)\.'; then
  echo "static_checks: in editor/ only the command table and the main loop include commands/" >&2
  failed=1
fi
# The program writes through descriptors: streams would link the stream and
# locale library, half of a static binary. Their headers stay out of the
# product, and the binary this build linked asks the library for none of
# their code (a header may pull them in through another).
if grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(iostream|istream|ostream|sstream|fstream|iosfwd|iomanip|streambuf|syncstream|spanstream|locale|regex)>' \
    screen/* editor/* commands/*; then
  echo "static_checks: the product includes a stream or locale header" >&2
  failed=1
fi
binary=$(dirname "$db")/tavisk
if [[ ! -x $binary ]]; then
  echo "static_checks: $binary not found (build it first)" >&2
  failed=1
elif ! symbols=$(nm -D -C -u "$binary" 2>&1); then
  echo "static_checks: nm cannot read $binary: $symbols" >&2
  failed=1
elif grep -E \
    'std::(__cxx11::)?(basic_[a-z]*stream|basic_ios|ios_base|locale|basic_[a-z]*buf|c(in|out|err|log)|wc(in|out|err|log)|basic_regex|ctype|codecvt|num_(get|put))\b' <<<"$symbols"; then
  echo "static_checks: $binary uses the stream or locale library" >&2
  failed=1
fi

echo "== clang-format"
mapfile -t cxx < <(find screen editor commands tests bench fuzz -name '*.cpp' -o -name '*.h' | sort)
if ! clang-format --dry-run -Werror "${cxx[@]}"; then
  echo "static_checks: clang-format -i FILE lays these out as .clang-format says" >&2
  failed=1
fi

if ((failed)); then
  echo "static_checks: findings above" >&2
  exit 1
fi
echo "static_checks: clean"
