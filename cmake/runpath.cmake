# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# RUNPATH of the files we install.
#
# CMake's own build-tree RUNPATH for an installable target ends in an empty entry
# ("dir:", room it keeps for rewriting the entry at install time). The loader reads an
# empty entry as the current directory, so a library planted there would be loaded.
# Installed targets therefore get their build-tree RUNPATH from here instead: entries
# relative to $ORIGIN, each ending in '/' (no symbol or library name ends in '/', so the
# linker never shares the string's bytes with one), and none at all once installed.

# rlp_build_tree_runpath(<target> <library>...)
# Lets <target> find the shared <library> targets (ours, or imported) in the build tree.
function(rlp_build_tree_runpath target)
  set(entries "")
  rlp_output_directory(${target} own_dir)
  foreach(library IN LISTS ARGN)
    get_target_property(aliased ${library} ALIASED_TARGET)
    if(aliased)
      set(library ${aliased})
    endif()
    get_target_property(imported ${library} IMPORTED)
    if(imported)
      set(location "")
      foreach(property IMPORTED_LOCATION IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_NOCONFIG)
        get_target_property(value ${library} ${property})
        if(value AND NOT location)
          set(location "${value}")
        endif()
      endforeach()
      if(NOT location)
        message(FATAL_ERROR "rlp_build_tree_runpath(${target}): no location for ${library}")
      endif()
      get_filename_component(dir "${location}" DIRECTORY)
      # The loader searches its own directories anyway.
      if(NOT dir IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES AND
         NOT dir IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
        list(APPEND entries "${dir}/")
      endif()
    else()
      rlp_output_directory(${library} dir)
      file(RELATIVE_PATH relative "${own_dir}" "${dir}")
      string(REGEX REPLACE "/+$" "" relative "${relative}")
      if(relative STREQUAL "")
        list(APPEND entries "$ORIGIN/")
      else()
        list(APPEND entries "$ORIGIN/${relative}/")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES entries)
  # With BUILD_WITH_INSTALL_RPATH, CMake links INSTALL_RPATH into the build tree and
  # leaves the file alone at install time; rlp_install_without_runpath() removes it.
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${entries}"
    RLP_BUILD_RUNPATH "${entries}")
endfunction()

# rlp_install_without_runpath(<target> DESTINATION <dir> COMPONENT <component>)
# After <target> was installed into <dir>: removes the RUNPATH it carries in the build tree.
function(rlp_install_without_runpath target)
  cmake_parse_arguments(arg "" "DESTINATION;COMPONENT" "" ${ARGN})
  get_target_property(entries ${target} RLP_BUILD_RUNPATH)
  if(NOT entries)
    return()
  endif()
  list(JOIN entries ":" runpath)
  string(REPLACE "$" "\\$" runpath "${runpath}")
  if(IS_ABSOLUTE "${arg_DESTINATION}")
    set(installed "\$ENV{DESTDIR}${arg_DESTINATION}/$<TARGET_FILE_NAME:${target}>")
  else()
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${arg_DESTINATION}/$<TARGET_FILE_NAME:${target}>")
  endif()
  install(CODE "file(RPATH_CHANGE FILE \"${installed}\" OLD_RPATH \"${runpath}\" NEW_RPATH \"\")"
          COMPONENT ${arg_COMPONENT})
endfunction()

# The directory a target's file is written to (its directory's binary dir by default).
function(rlp_output_directory target out)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  else()
    get_target_property(dir ${target} LIBRARY_OUTPUT_DIRECTORY)
  endif()
  if(NOT dir)
    get_target_property(dir ${target} BINARY_DIR)
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()
