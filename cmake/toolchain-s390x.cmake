# Debian s390x: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TAVISK_TRIPLET s390x-linux-gnu)
set(TAVISK_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
