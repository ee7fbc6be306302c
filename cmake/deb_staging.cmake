# Run by CPack before it makes the .deb (CPACK_PRE_BUILD_SCRIPTS, set in
# packaging.cmake): finishes the staging tree under CPACK_TEMPORARY_DIRECTORY.
set(TAVISK_PACKAGE_CONTACT ${CPACK_DEBIAN_PACKAGE_MAINTAINER})
if(NOT TAVISK_PACKAGE_CONTACT)
  set(TAVISK_PACKAGE_CONTACT ${CPACK_PACKAGE_CONTACT})
endif()
if(NOT TAVISK_PACKAGE_CONTACT)
  message(FATAL_ERROR "The package needs a maintainer: configure with "
    "-DTAVISK_PACKAGE_CONTACT='Name <address>' (scripts/package.sh takes it "
    "from the environment variable TAVISK_PACKAGE_CONTACT)")
endif()
# The one file of each kind in the tree, whatever the staging prefix.
function(staged pattern out)
  file(GLOB_RECURSE found "${CPACK_TEMPORARY_DIRECTORY}/*")
  list(FILTER found INCLUDE REGEX "${pattern}$")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "not one ${pattern} under ${CPACK_TEMPORARY_DIRECTORY}: ${found}")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${status}")
  endif()
endfunction()
staged("/bin/tavisk" binary)
run(${CPACK_TAVISK_STRIP} --remove-section=.comment --remove-section=.note ${binary})
staged("/man1/tavisk\\.1" page)
run(gzip -9nf ${page})
staged("/doc/tavisk/copyright" copyright)
get_filename_component(docdir ${copyright} DIRECTORY)
# Not the template's mode: a tree unpacked from git archive is group-writable.
configure_file(${CPACK_TAVISK_CHANGELOG} ${docdir}/changelog @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
run(gzip -9nf ${docdir}/changelog)
