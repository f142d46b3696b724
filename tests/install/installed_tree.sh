# Shared by the installed-tree, consumer and package tests (sourced, bash):
# install a build into a scratch root, find what was installed, run installed
# programs natively or under the build's emulator, with simulated flash.

die() { echo "FAIL: $*" >&2; exit 1; }

# target_of BUILD_DIR: reads BUILD_DIR/rlp-target.sh (the build's target facts).
target_of() {
  [[ -f $1/rlp-target.sh ]] || die "$1/rlp-target.sh is missing: configure and build $1 first"
  # shellcheck disable=SC1091
  source "$1/rlp-target.sh"
}

# install_tree BUILD_DIR ROOT PREFIX: cmake --install into ROOT as DESTDIR (ROOT is
# emptied first); then tree_lib is the installed library directory.
install_tree() {
  local build=$1 root=$2 prefix=$3
  rm -rf "$root" && mkdir -p "$root"
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$root.install.log" ||
    die "cmake --install $build failed: $(tail -n 5 "$root.install.log")"
  find_tree_lib "$root$prefix"
}

# find_tree_lib DIR: sets tree_lib to the directory under DIR that holds the library.
find_tree_lib() {
  local lib
  lib=$(find "$1" -name 'libcmpiIPMI_RecordLogProvider.so.*' -type f | head -n 1)
  [[ -n $lib ]] || die "no libcmpiIPMI_RecordLogProvider.so.* under $1"
  tree_lib=$(dirname "$lib")
}

# run_installed CMD ARGS...: runs an installed program of the target with the installed
# libraries (the LD_LIBRARY_PATH any install outside the loader's paths needs).
run_installed() {
  local path=$tree_lib${rlp_target_library_path:+:$rlp_target_library_path}
  if [[ -n $rlp_emulator ]]; then
    # shellcheck disable=SC2086  # the emulator is a command line
    $rlp_emulator -E "LD_LIBRARY_PATH=$path" "$@"
  else
    LD_LIBRARY_PATH=$path "$@"
  fi
}

# on_flash DESC CMD ARGS...: the same against the simulated world DESC.
on_flash() {
  local desc=$1 path=$tree_lib${rlp_target_library_path:+:$rlp_target_library_path}
  shift
  if [[ -n $rlp_emulator ]]; then
    FLASHSIM_LIB=$rlp_flashsim_lib FLASHSIM_EMULATOR="$rlp_emulator -E LD_LIBRARY_PATH=$path" \
      "$rlp_flashsim_run" "$desc" -- "$@"
  else
    FLASHSIM_LIB=$rlp_flashsim_lib LD_LIBRARY_PATH=$path "$rlp_flashsim_run" "$desc" -- "$@"
  fi
}

# nor_world DIR: two NOR copies of 4 KiB on two 64 KiB devices, everything under DIR;
# prints the description's path.
nor_world() {
  local dir=$1
  mkdir -p "$dir"
  printf '/dev/mtd1 0x0 0x1000 0x1000\n/dev/mtd2 0x0 0x1000 0x1000\n' >"$dir/fw_env.config"
  cat >"$dir/world.desc" <<DESC
map /etc/fw_env.config $dir/fw_env.config
device /dev/mtd1 file=$dir/mtd1.img type=3 size=0x10000 erase=0x1000
device /dev/mtd2 file=$dir/mtd2.img type=3 size=0x10000 erase=0x1000
DESC
  echo "$dir/world.desc"
}
