# Sourced by the run and test commands: installs, from Debian's packages, the
# tools a fresh machine may lack. Each extra argument is COMMAND or
# COMMAND:PACKAGE, or a path to a file that a package brings: PATH:PACKAGE.
install_missing() {
  local need=() item tool package
  for item in cmake ninja:ninja-build g++ /usr/include/gtest/gtest.h:libgtest-dev "$@"; do
    tool=${item%%:*}
    package=${item#*:}
    if [[ $tool == /* ]]; then
      [ -e "$tool" ] || need+=("$package")
    else
      command -v "$tool" >/dev/null || need+=("$package")
    fi
  done
  [ ${#need[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing ${need[*]}" >&2
  "${sudo[@]}" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${need[@]}" >&2
}

# triplet ARCH, qemu ARCH: Debian's compiler prefix and the qemu-user program
# for an architecture, as its toolchain file names them; they fail for an
# architecture without one.
toolchain_setting() {
  local file
  file="$(dirname "${BASH_SOURCE[0]}")/../cmake/toolchain-$1.cmake"
  [ -e "$file" ] && sed -n "s/^set($2 \(.*\))\$/\1/p" "$file"
}
triplet() { toolchain_setting "$1" TAVISK_TRIPLET; }
qemu() {
  local name
  name=$(toolchain_setting "$1" TAVISK_QEMU) && echo "qemu-$name-static"
}
