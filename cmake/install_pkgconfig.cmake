# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Install-time writer of the pkg-config file (included from the install script, where
# CMAKE_INSTALL_PREFIX is the prefix actually used). Set before including it:
# RLP_PC_TEMPLATE, RLP_PC_NAME, RLP_PC_VERSION, RLP_PC_LIBDIR, RLP_PC_INCLUDEDIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${RLP_PC_${kind}}")
    set(dir "${RLP_PC_${kind}}")
  else()
    set(dir "\${prefix}/${RLP_PC_${kind}}")
  endif()
  string(TOLOWER ${kind} variable)
  set(${variable} "${dir}")
endforeach()
if(IS_ABSOLUTE "${RLP_PC_LIBDIR}")
  set(destination "$ENV{DESTDIR}${RLP_PC_LIBDIR}/pkgconfig")
else()
  set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${RLP_PC_LIBDIR}/pkgconfig")
endif()
set(file "${destination}/${RLP_PC_NAME}.pc")
message(STATUS "Installing: ${file}")
configure_file("${RLP_PC_TEMPLATE}" "${file}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
