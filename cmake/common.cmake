# What every build of the product shares: the main build, the cross builds
# (the main build with a toolchain file) and the fuzzers' clang project.
# Included from the top of the tree or from fuzz/, with the root as TAVISK_ROOT;
# a build sets TAVISK_SANITIZE on for AddressSanitizer and UBSan.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

# Warnings on, everywhere; the cross builds turn them into errors, since the
# 32-bit and big-endian builds must stay as clean as x86-64.
option(TAVISK_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(TAVISK_WERROR)
  add_compile_options(-Werror)
endif()
option(TAVISK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TAVISK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
# 64-bit off_t on 32-bit systems too, so that large files open and seek there.
add_compile_definitions(_FILE_OFFSET_BITS=64)

# The core library's sources (cmake/sources.txt without the program's entry),
# as paths from the root.
file(STRINGS ${TAVISK_ROOT}/cmake/sources.txt TAVISK_CORE_SOURCES REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVISK_ROOT}/cmake/sources.txt)
set(TAVISK_MAIN ${TAVISK_ROOT}/editor/main.cpp)
list(TRANSFORM TAVISK_CORE_SOURCES PREPEND ${TAVISK_ROOT}/)
list(REMOVE_ITEM TAVISK_CORE_SOURCES ${TAVISK_MAIN})
