#!/usr/bin/env bash
# Builds Tavisk when needed and runs it on the file named: ./run.sh FILE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/scripts/prerequisites.sh"
# Only what building the editor needs (cmake, ninja, g++): the tests and their
# GoogleTest are ./test.sh's.
install_missing
# The first build takes a while; say why nothing shows yet.
[ -d "$here/build/plain" ] || echo "Building Tavisk in build/plain (on the first run only)..." >&2
log=$(mktemp)
if ! { cmake -S "$here" -B "$here/build/plain" -G Ninja && cmake --build "$here/build/plain" --target tavisk; } >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
exec "$here/build/plain/tavisk" "$@"
