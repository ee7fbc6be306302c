#!/usr/bin/env bash
# Builds the Debian package from a Release build and prints its path:
#
#   TAVISK_PACKAGE_CONTACT='Name <address>' scripts/package.sh [--arch ARCH] [--build-dir DIR]
#
# The contact is the package's Maintainer: who answers for it. ARCH is the
# Debian architecture to build for, any with a cmake/toolchain-ARCH.cmake
# (default: this machine's); another than this machine's is built with
# Debian's cross compiler for it. DIR defaults to build/package, or
# build/package-ARCH for another architecture. Install the package, as root,
# with: dpkg -i PATH
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: TAVISK_PACKAGE_CONTACT='Name <address>' $0 [--arch ARCH] [--build-dir DIR]" >&2
  echo "  ARCH: $(cd "$here/cmake" && ls toolchain-*.cmake | sed 's/toolchain-\(.*\)\.cmake/\1/' | paste -sd ' ')" >&2
  exit 2
}
native=$(dpkg --print-architecture)
arch=$native
build=
while (($#)); do
  (($# >= 2)) || usage
  case $1 in
    --arch) arch=$2 ;;
    --build-dir) build=$2 ;;
    *) usage ;;
  esac
  shift 2
done
# shellcheck source=scripts/prerequisites.sh
. "$here/scripts/prerequisites.sh"
triplet "$arch" >/dev/null || usage

contact=${TAVISK_PACKAGE_CONTACT:-}
if [[ ! $contact =~ ^[^\<\>@]*[^\<\>@\ ]\ \<[^\<\>@\ ]+@[^\<\>@\ ]+\>$ ]]; then
  echo "package: set TAVISK_PACKAGE_CONTACT to the package's maintainer, as 'Name <address>'" >&2
  exit 1
fi

cross=()
compiler=()
if [[ $arch != "$native" ]]; then
  cross=("$(cross_compiler "$arch")")
  compiler=("-DCMAKE_TOOLCHAIN_FILE=$here/cmake/toolchain-$arch.cmake")
  build=${build:-$here/build/package-$arch}
fi
build=${build:-$here/build/package}
# What a fresh Debian machine may lack besides the compilers: dpkg-shlibdeps
# and dpkg-buildflags (dpkg-dev), and file, which CPack's use of
# dpkg-shlibdeps needs.
install_missing dpkg-shlibdeps:dpkg-dev file "${cross[@]}"

# Debian's build flags for the target, hardening included, as its own
# packages are built (the prefix map is taken from the working directory).
flags() {
  (cd "$here" && DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1")
}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! {
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    "${compiler[@]}" "-DTAVISK_PACKAGE_CONTACT=$contact" \
    "-DCMAKE_CXX_FLAGS=$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)" &&
    cmake --build "$build" --target tavisk &&
    rm -f "$build"/tavisk_*.deb &&
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build"
} >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
deb=("$build"/tavisk_*_"$arch".deb)
if ((${#deb[@]} != 1)) || [[ ! -f ${deb[0]} ]]; then
  cat "$log" >&2
  echo "package: cpack made no single tavisk_*_$arch.deb in $build" >&2
  exit 1
fi
echo "${deb[0]}"
