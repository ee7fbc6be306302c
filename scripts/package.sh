#!/usr/bin/env bash
# Builds the Debian package from a Release build in build/package and prints
# its path: scripts/package.sh. Install it with: sudo dpkg -i PATH
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# What a fresh Debian machine may lack; the tests' GoogleTest is not needed.
# dpkg-shlibdeps (dpkg-dev) gives the package its dependencies with versions.
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
if ((${#need[@]})); then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing ${need[*]}" >&2
  "${sudo[@]}" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${need[@]}" >&2
fi
build="$here/build/package"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! {
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
    cmake --build "$build" &&
    rm -f "$build"/tavisk_*.deb &&
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build"
} >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
deb=("$build"/tavisk_*.deb)
if ((${#deb[@]} != 1)) || [[ ! -f ${deb[0]} ]]; then
  cat "$log" >&2
  echo "package: cpack made no single tavisk_*.deb in $build" >&2
  exit 1
fi
echo "${deb[0]}"
