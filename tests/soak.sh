#!/usr/bin/env bash
# A long soak of the real binary on a pseudo-terminal: seed after seed of
# random sessions with terminal noise, resizes and suspends, for MINUTES
# minutes. Prints the keys per second and the seeds tried every minute, the
# figures at the end, and the first divergence with the seed and the command
# that reproduce it (status 1).
#
#   tests/soak.sh MINUTES [soak options, such as --classes all]
#
# The build is build/plain (TAVISK_BUILD names another); the first seed is
# random (TAVISK_SOAK_SEED fixes it).
set -euo pipefail

if (($# < 1)); then
  echo "usage: tests/soak.sh MINUTES [soak options]" >&2
  exit 2
fi
minutes=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVISK_BUILD:-$root/build/plain}
if [[ ! -f $build/build.ninja && ! -f $build/Makefile ]]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target tavisk tavisk_soak >/dev/null
seed=${TAVISK_SOAK_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
exec "$build/tests/tavisk_soak" --tavisk "$build/tavisk" --seed "$seed" --minutes "$minutes" "$@"
