# Debian i386: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TAVISK_TRIPLET i686-linux-gnu)
set(TAVISK_QEMU i386)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
