# Debian mips64el: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mips64el.cmake
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(TAVISK_TRIPLET mips64el-linux-gnuabi64)
set(TAVISK_QEMU mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
