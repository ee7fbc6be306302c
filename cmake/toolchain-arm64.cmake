# Debian arm64: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TAVISK_TRIPLET aarch64-linux-gnu)
set(TAVISK_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
