# Debian riscv64: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-riscv64.cmake
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(TAVISK_TRIPLET riscv64-linux-gnu)
set(TAVISK_QEMU riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
