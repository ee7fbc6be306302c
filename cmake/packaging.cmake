# Installation and the Debian package.
#
#   cmake --install BUILD --prefix PREFIX   PREFIX/bin/tavisk, PREFIX/share/man/man1/tavisk.1,
#                                           PREFIX/share/doc/tavisk/copyright
#   cpack -G DEB (in BUILD)                 tavisk_1.00_ARCH.deb, installing under /usr,
#                                           with usr/share/doc/tavisk/changelog.gz
#
# scripts/package.sh makes the package from a Release build, also for another
# processor. The Maintainer field is TAVISK_PACKAGE_CONTACT ("Name <address>");
# without one cpack refuses, since any stand-in would be an address nobody reads.
include(GNUInstallDirs)

install(TARGETS tavisk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doc/tavisk.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copyright file in Debian's machine-readable format, holding the terms of
# LICENSE: each line indented by one blank, an empty line written as " .".
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE TAVISK_LICENCE_TERMS)
string(FIND "${TAVISK_LICENCE_TERMS}" "Permission is hereby" terms_start)
string(SUBSTRING "${TAVISK_LICENCE_TERMS}" ${terms_start} -1 TAVISK_LICENCE_TERMS)
string(STRIP "${TAVISK_LICENCE_TERMS}" TAVISK_LICENCE_TERMS)
string(REPLACE "\n\n" "\n.\n" TAVISK_LICENCE_TERMS "${TAVISK_LICENCE_TERMS}")
string(REPLACE "\n" "\n " TAVISK_LICENCE_TERMS " ${TAVISK_LICENCE_TERMS}")
configure_file(doc/copyright.in copyright @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(TAVISK_PACKAGE_CONTACT "" CACHE STRING
    "Maintainer field of the Debian package: Name <address> of who answers for it")

set(CPACK_PACKAGE_NAME tavisk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(TAVISK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT ${TAVISK_PACKAGE_CONTACT})
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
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
#
# A cross build is linked against the libraries that Debian's cross toolchain
# keeps under /usr/TRIPLET/lib, in packages such as libc6-armhf-cross, whose
# names and versions dpkg-shlibdeps would copy into the package (or fail to
# find at all). There the dependencies are named here instead, each at least
# at the version of the cross library the binary was linked against: safe,
# and no stricter than needed on the Debian release the toolchain comes from.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
    OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND dpkg-architecture -t ${triplet} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT deb_arch)
    message(WARNING "No Debian architecture known for ${triplet} (dpkg-architecture, "
      "package dpkg-dev): a package from this build would be marked for this machine")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
  set(depends)
  foreach(library libc6 libgcc-s1 libstdc++6)
    execute_process(COMMAND dpkg-query -W -f=\${Version} ${library}-${deb_arch}-cross
      OUTPUT_VARIABLE version ERROR_QUIET)
    string(REGEX REPLACE "-[^-]*$" "" version "${version}")  # the upstream part
    if(version)
      list(APPEND depends "${library} (>= ${version})")
    else()
      list(APPEND depends ${library})
    endif()
  endforeach()
  list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
else()
  find_program(TAVISK_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(TAVISK_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  endif()
endif()

# The package's staging tree is finished before the .deb is made: the binary
# stripped as Debian strips programs (without the .comment and .note sections
# that strip alone keeps), the manual page compressed (gzip -9n; cmake --install
# leaves it plain), and the changelog that a native package ships written with
# the maintainer's name and compressed.
set(CPACK_STRIP_FILES OFF)
set(CPACK_TAVISK_STRIP ${CMAKE_STRIP})
set(CPACK_TAVISK_CHANGELOG ${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog.in)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/deb_staging.cmake)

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
