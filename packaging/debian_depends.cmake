# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Run by cpack after it installed every component into its staging tree and before it
# makes the packages: computes each package's dependencies from its ELF files with
# dpkg-shlibdeps, as a Debian package build does.
#
# - Libraries of the target's distribution are looked up in the dpkg database (native
#   builds) or in the target's library packages, unpacked with their control files
#   (cross builds: CPACK_RLP_TARGET_PACKAGE_TREES, given to dpkg-shlibdeps with -S).
# - Our own libraries go through a shlibs.local file: the provider library gives no
#   dependency (its programs are in the same package), the SEL management library gives
#   CPACK_RLP_SEL_DEPENDS, a name the firmware's own SEL library can satisfy as well.
# Any failure stops cpack: a package with dependencies left out could install where it
# cannot run.

function(rlp_fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "debian_depends: ${text}")
endfunction()

function(rlp_soname file out)
  execute_process(COMMAND ${CPACK_RLP_READELF} -d -W "${file}" OUTPUT_VARIABLE dynamic
                  RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0 OR NOT dynamic MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
    rlp_fail("cannot read the SONAME of ${file}: ${error}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# ELF files (not links) of a staging tree, and the directories of its shared libraries.
function(rlp_elf_files root files_out libdirs_out)
  file(GLOB_RECURSE candidates LIST_DIRECTORIES false "${root}/*")
  set(files "")
  set(libdirs "")
  foreach(file IN LISTS candidates)
    if(IS_SYMLINK "${file}")
      continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND files "${file}")
      if(file MATCHES "\\.so(\\.[0-9]+)*$")
        get_filename_component(dir "${file}" DIRECTORY)
        list(APPEND libdirs "${dir}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES libdirs)
  set(${files_out} "${files}" PARENT_SCOPE)
  set(${libdirs_out} "${libdirs}" PARENT_SCOPE)
endfunction()

# One shlibs.local line: "<name> <version> [<dependency>]" for a SONAME name.so.version.
function(rlp_shlibs_line soname dependency out)
  if(NOT soname MATCHES "^(.+)\\.so\\.(.+)$")
    rlp_fail("${soname} has no version: dpkg-shlibdeps cannot map it to a dependency")
  endif()
  string(STRIP "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${dependency}" line)
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

find_program(RLP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT RLP_DPKG_SHLIBDEPS)
  rlp_fail("dpkg-shlibdeps is missing (package dpkg-dev)")
endif()
get_filename_component(work "${CPACK_TEMPORARY_DIRECTORY}/../debian-depends" ABSOLUTE)
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")  # dpkg-shlibdeps reads it; a binary package needs none

# Where our libraries are, and what depending on them means.
rlp_elf_files("${CPACK_TEMPORARY_DIRECTORY}/${CPACK_RLP_RUNTIME_COMPONENT}" _ runtime_libdirs)
set(search ${runtime_libdirs})
set(shlibs_local "")
foreach(dir IN LISTS runtime_libdirs)
  file(GLOB providers "${dir}/libcmpiIPMI_RecordLogProvider.so.*.*")
  foreach(file IN LISTS providers)
    rlp_soname("${file}" soname)
    rlp_shlibs_line("${soname}" "" line)
    list(APPEND shlibs_local "${line}")
  endforeach()
endforeach()
if(CPACK_RLP_SEL_COMPONENT)
  rlp_elf_files("${CPACK_TEMPORARY_DIRECTORY}/${CPACK_RLP_SEL_COMPONENT}" sel_files sel_libdirs)
  list(APPEND search ${sel_libdirs})
else()
  set(sel_files "${CPACK_RLP_SEL_EXTERNAL}")
  get_filename_component(dir "${CPACK_RLP_SEL_EXTERNAL}" DIRECTORY)
  list(APPEND search "${dir}")
endif()
if(NOT sel_files)
  rlp_fail("no SEL management library found to depend on")
endif()
foreach(file IN LISTS sel_files)
  rlp_soname("${file}" soname)
  rlp_shlibs_line("${soname}" "${CPACK_RLP_SEL_DEPENDS}" line)
  list(APPEND shlibs_local "${line}")
endforeach()
list(JOIN shlibs_local "\n" text)
file(WRITE "${work}/shlibs.local" "${text}\n")

set(options -O "-L${work}/shlibs.local")
foreach(dir IN LISTS search)
  list(APPEND options "-l${dir}")
endforeach()
foreach(tree IN LISTS CPACK_RLP_TARGET_PACKAGE_TREES)
  list(APPEND options "-S${tree}")
endforeach()

foreach(component IN LISTS CPACK_RLP_COMPONENTS_WITH_BINARIES)
  set(root "${CPACK_TEMPORARY_DIRECTORY}/${component}")
  rlp_elf_files("${root}" files _)
  if(NOT files)
    rlp_fail("component ${component} holds no ELF file")
  endif()
  # Marks the staging tree as a package's tree for dpkg-shlibdeps; removed again below,
  # before cpack packs the tree.
  file(MAKE_DIRECTORY "${root}/DEBIAN")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C DEB_HOST_ARCH=${CPACK_RLP_DEB_HOST_ARCH}
            ${RLP_DPKG_SHLIBDEPS} ${options} ${files}
    WORKING_DIRECTORY "${work}"
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE "${root}/DEBIAN")
  if(NOT status EQUAL 0)
    rlp_fail("dpkg-shlibdeps failed for ${component}:\n${errors}")
  endif()
  # A warning may mean a dependency it could not work out ("unresolvable reference"):
  # the files must give none.
  if(errors)
    rlp_fail("dpkg-shlibdeps warned for ${component}:\n${errors}")
  endif()
  if(NOT output MATCHES "^shlibs:Depends=(.+)$")
    rlp_fail("no dependencies computed for ${component}: ${output}")
  endif()
  set(depends "${CMAKE_MATCH_1}")
  string(TOUPPER ${component} upper)
  if(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS)
    string(APPEND depends ", ${CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS}")
  endif()
  set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${depends}")
  message(STATUS "Depends of ${component}: ${depends}")
endforeach()
file(REMOVE_RECURSE "${work}")
