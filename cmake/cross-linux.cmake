# Shared by the toolchain files: Debian's cross compiler for TAVISK_TRIPLET,
# its libraries under /usr/TAVISK_TRIPLET, and qemu-user to run what the build
# and the tests have to run (GoogleTest's test listing, the test binaries).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TAVISK_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAVISK_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVISK_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${TAVISK_QEMU}-static -L /usr/${TAVISK_TRIPLET})
