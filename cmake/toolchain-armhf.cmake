# Debian armhf: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TAVISK_TRIPLET arm-linux-gnueabihf)
set(TAVISK_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
