# Debian armel: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armel.cmake
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(TAVISK_TRIPLET arm-linux-gnueabi)
set(TAVISK_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
