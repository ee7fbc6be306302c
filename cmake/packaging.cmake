# Installation and the Debian package.
#
#   cmake --install BUILD --prefix PREFIX   PREFIX/bin/tavisk, PREFIX/share/man/man1/tavisk.1
#   cpack -G DEB (in BUILD)                 tavisk_1.00_ARCH.deb, installing under /usr
#
# scripts/package.sh makes the package from a Release build.
include(GNUInstallDirs)

install(TARGETS tavisk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doc/tavisk.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(TAVISK_PACKAGE_CONTACT "Tavisk developers <tavisk@localhost>"
    CACHE STRING "Maintainer field of the Debian package: name and e-mail address")

set(CPACK_PACKAGE_NAME tavisk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TAVISK_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen hex patcher for the bytes of one file")
# The extended description under the summary; CPack indents it for the control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tavisk shows a file 256 bytes at a time, as offsets, hexadecimal digits and
characters, on an 80-column terminal. Bytes are overtyped in hexadecimal or as
characters, F1 jumps to an offset and F2 searches for a pattern of quoted text
and hexadecimal bytes. A changed page is written back only after the user
agrees, and the file's length never changes. Regular files and block devices
up to 4 GiB can be edited.")

# The run-time dependencies are the C and C++ libraries the compiler linked.
# dpkg-shlibdeps (package dpkg-dev) reads them from the binary with the
# version each one needs; without it the package still builds, naming them
# without versions.
find_program(TAVISK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TAVISK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

# Debian installs manual pages compressed (gzip -9n); cmake --install leaves
# the page plain. This runs in the package's staging tree before the .deb is made.
set(TAVISK_COMPRESS_MAN ${CMAKE_CURRENT_BINARY_DIR}/tavisk_compress_man.cmake)
file(WRITE ${TAVISK_COMPRESS_MAN} [=[
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/tavisk.1")
list(FILTER pages INCLUDE REGEX "/man1/tavisk\\.1$")
if(NOT pages)
  message(FATAL_ERROR "no man1/tavisk.1 under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page}: ${status}")
  endif()
endforeach()
]=])
set(CPACK_PRE_BUILD_SCRIPTS ${TAVISK_COMPRESS_MAN})

include(CPack)

# Installs into a temporary prefix, builds the package from this build,
# checks the manual page and the README's picture. The sanitizer build links
# its run-time libraries, so its package would not be the one users get.
if(BUILD_TESTING AND NOT TAVISK_SANITIZE)
  add_test(NAME ship
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/ship_test.sh
            ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR} $<TARGET_FILE:tavisk>)
  set_tests_properties(ship PROPERTIES TIMEOUT 300)
endif()
