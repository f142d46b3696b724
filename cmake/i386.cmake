# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Cross build for 32-bit x86 Linux, Debian's i686 cross toolchain: the 32-bit build
# of the real-SEL tier, whose tools talk to the 64-bit kernel's IPMI driver through
# its 32-bit ioctl layout. zlib comes from .deps/i386-sysroot (scripts/deps.sh);
# programs run on the x86-64 host through the i386 dynamic loader.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

get_filename_component(_rlp_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(RLP_I386_SYSROOT "${_rlp_root}/.deps/i386-sysroot" CACHE PATH "i386 zlib sysroot")
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu "${RLP_I386_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${RLP_I386_SYSROOT}/lib/i386-linux-gnu")

set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/i686-linux-gnu/lib/ld-linux.so.2
    --library-path /usr/i686-linux-gnu/lib:${RLP_I386_SYSROOT}/lib/i386-linux-gnu)
