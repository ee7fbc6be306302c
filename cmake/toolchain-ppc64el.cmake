# Debian ppc64el: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-ppc64el.cmake
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(TAVISK_TRIPLET powerpc64le-linux-gnu)
set(TAVISK_QEMU ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
