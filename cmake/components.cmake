# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# What gets installed, in three components (each one Debian package):
#   runtime      the library (also under the unversioned name the object manager
#                opens), the tools, their manual pages, the object-manager files
#   development  the header, the CMake package and the pkg-config file
#   sel          the SEL management library the provider links, when it is one of ours
set(RLP_COMPONENT_RUNTIME runtime)
set(RLP_COMPONENT_DEVELOPMENT development)
set(RLP_COMPONENT_SEL sel)

# rlp_sel_library(<target> PACKAGE <debian package> SUMMARY <one line> DESCRIPTION <text>
#                 [STANDIN])
# Declares one of our SEL management libraries (the stand-in, or one over a real
# interface). When the provider links it, it is installed as the "sel" component and
# packaged under PACKAGE, which also provides the virtual package ipmi-sel-library;
# a STANDIN is packaged only on request (RLP_PACKAGE_SEL_STANDIN) and provides nothing.
function(rlp_sel_library target)
  cmake_parse_arguments(arg "STANDIN" "PACKAGE;SUMMARY;DESCRIPTION" "" ${ARGN})
  if(NOT arg_PACKAGE OR NOT arg_SUMMARY OR NOT arg_DESCRIPTION)
    message(FATAL_ERROR "rlp_sel_library(${target}): PACKAGE, SUMMARY and DESCRIPTION are needed")
  endif()
  set_target_properties(${target} PROPERTIES
    RLP_DEB_PACKAGE "${arg_PACKAGE}"
    RLP_DEB_SUMMARY "${arg_SUMMARY}"
    RLP_DEB_DESCRIPTION "${arg_DESCRIPTION}"
    RLP_DEB_STANDIN ${arg_STANDIN})
endfunction()

# The SEL library target of ours that the provider links (through rlp_sel), or "" when
# RLP_SEL_LIBRARY names an external one.
function(rlp_linked_sel_library out)
  get_target_property(aliased rlp_sel ALIASED_TARGET)
  if(NOT aliased)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  get_target_property(package ${aliased} RLP_DEB_PACKAGE)
  if(NOT package)
    message(FATAL_ERROR "The provider links ${aliased}, which is not declared with rlp_sel_library()")
  endif()
  set(${out} ${aliased} PARENT_SCOPE)
endfunction()
