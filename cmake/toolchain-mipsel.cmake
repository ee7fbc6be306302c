# Debian mipsel: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mipsel.cmake
set(CMAKE_SYSTEM_PROCESSOR mips)
set(TAVISK_TRIPLET mipsel-linux-gnu)
set(TAVISK_QEMU mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
