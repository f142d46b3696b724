#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# The consumer project against an installed tree, both ways: through the CMake package
# (this directory's CMakeLists.txt) and through the pkg-config file (a plain compiler
# line). Each program runs on fresh simulated flash; fw_printenv from the same install
# then checks what it stored.
#   run.sh BUILD_DIR WORK_DIR
# For a cross build the consumer is cross-built with the build's toolchain and run
# under its emulator.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../install/installed_tree.sh"
build=$(cd "$1" && pwd) work=$2
target_of "$build"
mkdir -p "$work" && work=$(cd "$work" && pwd)
root=$work/root prefix=/usr/local
install_tree "$build" "$root" "$prefix"
# The library's own run-time needs (the SEL library, zlib) are found at link time here
# as on any staging tree: through -rpath-link.
link_path=$tree_lib${rlp_target_library_path:+:$rlp_target_library_path}
link_flags="-Wl,-rpath-link,$link_path"

# 1. CMake package.
cmake_args=(-S "$here" -B "$work/with-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release
            "-DCMAKE_EXE_LINKER_FLAGS=$link_flags")
if [[ -n $rlp_toolchain_file ]]; then
  # Cross: the staging root joins the toolchain's find roots; the prefix is searched in it.
  cmake_args+=("-DCMAKE_TOOLCHAIN_FILE=$rlp_toolchain_file" "-DCMAKE_FIND_ROOT_PATH=$root"
               "-DCMAKE_PREFIX_PATH=$prefix")
else
  cmake_args+=("-DCMAKE_PREFIX_PATH=$root$prefix")
fi
rm -rf "$work/with-cmake"
cmake "${cmake_args[@]}" >"$work/with-cmake.log" 2>&1 || die "configure: $(tail -n 20 "$work/with-cmake.log")"
cmake --build "$work/with-cmake" >>"$work/with-cmake.log" 2>&1 || die "build: $(tail -n 20 "$work/with-cmake.log")"

# 2. pkg-config, as a Makefile would use it.
pc_dir=$(dirname "$(find "$root" -name cmpiIPMI_RecordLogProvider.pc)")
flags=$(PKG_CONFIG_LIBDIR=$pc_dir PKG_CONFIG_SYSROOT_DIR=$root \
        pkg-config --cflags --libs cmpiIPMI_RecordLogProvider) || die "pkg-config failed"
mkdir -p "$work/with-pkg-config"
# shellcheck disable=SC2086  # pkg-config's words
"$rlp_c_compiler" -O2 -Wall -Werror '-DCONSUMER_BUILT_WITH="pkg-config"' "$here/consumer.c" \
  $flags $link_flags -o "$work/with-pkg-config/fw_env_consumer" || die "compiling with pkg-config flags failed"

for way in with-cmake with-pkg-config; do
  program=$work/$way/fw_env_consumer
  [[ -x $program ]] || die "$way: no program built"
  desc=$(nor_world "$work/$way/flash")
  out=$(on_flash "$desc" "$program" 2>&1) || die "$way: the consumer failed: $out"
  [[ $out == *"consumer: ok" ]] || die "$way: the consumer printed: $out"
  case $way in with-cmake) text="the CMake package" ;; *) text="pkg-config" ;; esac
  out=$(on_flash "$desc" "$root$prefix/bin/fw_printenv" bootdelay consumer bootargs 2>"$work/err") &&
    die "$way: bootargs is still defined: $out"
  [[ $out == $'bootdelay=8\nconsumer=built with '"$text" ]] ||
    die "$way: fw_printenv after the consumer printed: $out"
  [[ $(cat "$work/err") == '## Error: "bootargs" not defined' ]] ||
    die "$way: fw_printenv after the consumer reported: $(cat "$work/err")"
  echo "consumer $way (${rlp_emulator:-native}): ok"
done
