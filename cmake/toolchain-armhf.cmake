# Debian armhf: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TAVISK_TRIPLET arm-linux-gnueabihf)
set(TAVISK_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
# GCC's note that passing some types changed in GCC 7.1 concerns only code
# mixed with objects from before it.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
