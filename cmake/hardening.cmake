# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Debian's default hardening for the code that ships (the libraries, the tools and the
# SEL libraries): what dpkg-buildflags gives a package built with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all, on top of our own optimisation (-Os in the
# release and package builds). tests/packages/check_hardening.py compares these lists
# with dpkg-buildflags and checks every packaged ELF file for their effect.
#   rlp_harden(<interface target>)
set(RLP_HARDENING_COMPILE_OPTIONS -fstack-protector-strong -Wformat -Werror=format-security)
set(RLP_HARDENING_DEFINITIONS _FORTIFY_SOURCE=2)
set(RLP_HARDENING_LINK_OPTIONS -Wl,-z,relro -Wl,-z,now)

function(rlp_harden target)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    message(FATAL_ERROR "RLP_HARDENING needs an optimised build: _FORTIFY_SOURCE does "
                        "nothing without optimisation (CMAKE_BUILD_TYPE is Debug)")
  endif()
  target_compile_options(${target} INTERFACE ${RLP_HARDENING_COMPILE_OPTIONS})
  target_compile_definitions(${target} INTERFACE ${RLP_HARDENING_DEFINITIONS})
  target_link_options(${target} INTERFACE ${RLP_HARDENING_LINK_OPTIONS})
  # Executables are linked as PIE (their objects are compiled with -fPIE already).
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
endfunction()
