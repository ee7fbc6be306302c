# Sourced by the run and test commands and the scripts: installs, from
# Debian's packages, the tools a fresh machine may lack, and names what the
# toolchain files and clang's runtimes need.

# install_missing [ITEM...]: the build's tools (cmake, ninja, g++: all that
# building the editor needs) and the items, each COMMAND or COMMAND:PACKAGE,
# or a path to a file that a package brings: PATH:PACKAGE. GoogleTest is an
# item of the test command's own, so that ./run.sh installs no test framework.
install_missing() {
  local need=() item tool package
  for item in cmake ninja:ninja-build g++ "$@"; do
    tool=${item%%:*}
    package=${item#*:}
    if [[ $tool == /* ]]; then
      [ -e "$tool" ] && continue
    else
      command -v "$tool" >/dev/null && continue
    fi
    # One package brings several of the tools (qemu-user-static all the emulators).
    [[ " ${need[*]} " == *" $package "* ]] || need+=("$package")
  done
  [ ${#need[@]} -eq 0 ] && return 0
  install_packages "${need[@]}"
}

# install_packages PACKAGE...: installs the packages with apt-get.
install_packages() {
  local need=("$@")
  # apt-get needs root: as root it runs itself, otherwise through sudo, which
  # a minimal system lacks.
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Needed: ${need[*]}. apt-get installs them only as root, and there is no sudo:" >&2
      echo "  run this again as root, or first, as root: apt-get install ${need[*]}" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  # dpkg says hundreds of lines while it unpacks; they go to a log, and the
  # terminal gets a line per step. Each command keeps a log of its own, so
  # that what ./test.sh installed is still on record after a release or a
  # ./run.sh; a command's first install starts its log afresh, and its later
  # ones (the test command's libFuzzer runtime) add to it.
  local log count
  log=$(prerequisites_log)
  mkdir -p "$(dirname "$log")"
  if [[ ${PREREQUISITES_LOGGED:-} != "$log" ]]; then
    : >"$log"
    PREREQUISITES_LOGGED=$log
  fi
  echo "== $(date -u '+%Y-%m-%d %H:%M:%S UTC') apt-get install ${need[*]}" >>"$log"
  echo "Installing ${need[*]} with apt-get (its output: $log)" >&2
  echo "  updating the package lists" >&2
  if ! "${sudo[@]}" apt-get update >>"$log" 2>&1; then
    echo "apt-get update failed; the end of its output (all of it in $log):" >&2
    tail -n 20 "$log" | sed 's/^/  /' >&2
    return 1
  fi
  count=$(apt-get install --simulate "${need[@]}" 2>/dev/null | grep -c '^Inst ') || count=
  echo "  downloading and installing ${count:-the} packages" >&2
  if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}" \
    </dev/null >>"$log" 2>&1; then
    echo "apt-get install failed; the end of its output (all of it in $log):" >&2
    tail -n 20 "$log" | sed 's/^/  /' >&2
    return 1
  fi
  echo "  installed" >&2
}

# prerequisites_log: the install log of the command running, named by its
# path in the tree: build/prerequisites/run.log for ./run.sh, test.log,
# release.log for scripts/release.sh, bench-run.log for bench/run.sh.
prerequisites_log() {
  local root name
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  name=$(realpath -m "$0")
  if [[ $name == "$root"/* ]]; then
    name=${name#"$root"/}
    name=${name#scripts/}
  else
    name=$(basename "$name")
  fi
  name=${name%.sh}
  echo "$root/build/prerequisites/${name//\//-}.log"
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

# The processors scripts/cross_test.sh tests by default, under qemu-user:
# 32-bit x86 and ARM, 64-bit ARM, and s390x, the big-endian one.
CROSS_TEST_ARCHES=(i386 armhf arm64 s390x)

# The cross compiler's COMMAND:PACKAGE for install_missing.
cross_compiler() {
  local t
  t=$(triplet "$1") && echo "$t-g++:g++-${t//_/-}"
}

# cross_test_tools ARCH...: what scripts/cross_test.sh needs for these
# processors, a line each as install_missing takes it.
cross_test_tools() {
  local arch
  printf '%s\n' tmux /usr/src/googletest/CMakeLists.txt:googletest
  for arch; do
    cross_compiler "$arch" && echo "$(qemu "$arch"):qemu-user-static" || return 1
  done
}

# links_libfuzzer COMPILER: whether the compiler links a fuzz target, that is
# whether its libFuzzer runtime (a package of its own) is there.
links_libfuzzer() {
  local probe status=0
  probe=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/probe.cpp"
  "$1" -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null || status=1
  rm -rf "$probe"
  return $status
}

# libfuzzer_package COMPILER: Debian's package of that clang's runtimes.
libfuzzer_package() {
  echo "libclang-rt-$("$1" -dumpversion | cut -d. -f1)-dev"
}
