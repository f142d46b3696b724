# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Cross build for 32-bit ARM Linux (EABI, hard float), Debian's cross toolchain.
# Tests run under qemu user emulation with the cross toolchain's libc and the
# zlib unpacked into .deps/armhf-sysroot by scripts/deps.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

get_filename_component(_rlp_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(RLP_ARMHF_SYSROOT "${_rlp_root}/.deps/armhf-sysroot" CACHE PATH "armhf zlib sysroot")
# armhf library packages of the distribution (libc6, zlib1g, ...), each unpacked with its
# control files: what the Debian packages' dependencies are computed against.
set(RLP_TARGET_PACKAGES_DIR "${_rlp_root}/.deps/armhf-packages" CACHE PATH
    "armhf library packages, unpacked with dpkg-deb -R")
# Find roots: the cross toolchain's, the zlib sysroot, and any the caller gives
# (-DCMAKE_FIND_ROOT_PATH=<staging root>: a project built against an installed tree).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf "${RLP_ARMHF_SYSROOT}")
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# Executables linked against our library find its zlib in the sysroot at link time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${RLP_ARMHF_SYSROOT}/lib/arm-linux-gnueabihf")

# qemu-arm finds the dynamic loader and libc under -L; zlib comes from the sysroot.
# The pieces stay apart for scripts that run installed files (rlp-target.sh).
set(RLP_TARGET_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
set(RLP_TARGET_LIBRARY_PATH ${RLP_ARMHF_SYSROOT}/lib/arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${RLP_TARGET_EMULATOR} -E LD_LIBRARY_PATH=${RLP_TARGET_LIBRARY_PATH})
