# Debian amd64: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-amd64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAVISK_TRIPLET x86_64-linux-gnu)
set(TAVISK_QEMU x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
