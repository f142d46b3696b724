# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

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
# emptied first); then tree_lib is the installed library directory, and installed
# programs run with it (and the target's other library directories) as LD_LIBRARY_PATH.
install_tree() {
  local build=$1 root=$2 prefix=$3
  rm -rf "$root" && mkdir -p "$root"
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$root.install.log" ||
    die "cmake --install $build failed: $(tail -n 5 "$root.install.log")"
  find_tree_lib "$root$prefix"
  run_library_path=$tree_lib${rlp_target_library_path:+:$rlp_target_library_path}
}

# find_tree_lib DIR: sets tree_lib to the directory under DIR that holds the library.
find_tree_lib() {
  local lib
  lib=$(find "$1" -name 'libcmpiIPMI_RecordLogProvider.so.*' -type f | head -n 1)
  [[ -n $lib ]] || die "no libcmpiIPMI_RecordLogProvider.so.* under $1"
  tree_lib=$(dirname "$lib")
}

# run_installed CMD ARGS...: runs an installed program of the target, under rlp_emulator
# when there is one, with run_library_path as LD_LIBRARY_PATH when it is set (what an
# install outside the loader's own directories needs; a root that the loader searches
# needs none).
run_installed() {
  local emulator
  emulator=$(emulator_line)
  if [[ -n $emulator ]]; then
    # shellcheck disable=SC2086  # the emulator is a command line
    $emulator "$@"
  else
    LD_LIBRARY_PATH=$run_library_path "$@"
  fi
}

# on_flash DESC CMD ARGS...: the same against the simulated world DESC.
on_flash() {
  local desc=$1 emulator
  shift
  emulator=$(emulator_line)
  if [[ -n $emulator ]]; then
    FLASHSIM_LIB=$rlp_flashsim_lib FLASHSIM_EMULATOR=$emulator "$rlp_flashsim_run" "$desc" -- "$@"
  else
    FLASHSIM_LIB=$rlp_flashsim_lib LD_LIBRARY_PATH=$run_library_path \
      "$rlp_flashsim_run" "$desc" -- "$@"
  fi
}

# The emulator's command line with the library path handed to the program (empty natively).
emulator_line() {
  [[ -n $rlp_emulator ]] || return 0
  echo "$rlp_emulator${run_library_path:+ -E LD_LIBRARY_PATH=$run_library_path}"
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

# check_installed_tools TOP WORK: every tool in TOP/bin starts and answers --help and
# --version; then one real command each on simulated flash and cmpi_host against the
# installed provider, opened by the name an object manager opens. Counts into checks.
check_installed_tools() {
  local top=$1 work=$2 tool name out desc
  for tool in "$top"/bin/*; do
    name=$(basename "$tool")
    out=$(cd "$work" && run_installed "$tool" --help) || die "$name --help: exit status $?"
    grep -qi "^usage: $name" <<<"$out" || die "$name --help printed: $out"
    out=$(run_installed "$tool" --version) || die "$name --version: exit status $?"
    [[ $out == "$name ($rlp_project) $rlp_version" ]] || die "$name --version printed: $out"
    checks=$((checks + 1))
  done

  # Two simulated NOR copies: an image made by fw_envimage is flashed as copy 0 and read
  # by fw_printenv; fw_setenv writes copy 1, which fw_envimage then prints from flash.
  desc=$(nor_world "$work/flash")
  printf 'bootcmd=bootm 21400000\nbootdelay=3\nipaddr=10.0.0.2\n' >"$work/vars.txt"
  run_installed "$top/bin/fw_envimage" create -s 0x1000 -r -o "$work/env.img" "$work/vars.txt" ||
    die "fw_envimage create failed"
  cp "$work/env.img" "$work/flash/mtd1.img"
  out=$(on_flash "$desc" "$top/bin/fw_printenv" 2>"$work/err.txt") ||
    die "fw_printenv: $(cat "$work/err.txt")"
  [[ $out == "$(cat "$work/vars.txt")" && ! -s $work/err.txt ]] ||
    die "fw_printenv printed: $out / $(cat "$work/err.txt")"
  checks=$((checks + 1))
  on_flash "$desc" "$top/bin/fw_setenv" bootdelay 9 || die "fw_setenv failed"
  out=$(run_installed "$top/bin/fw_envimage" print -r -s 0x1000 "$work/flash/mtd2.img")
  [[ $out == '# CRC ok'*$'# flag 1\nbootcmd=bootm 21400000\nipaddr=10.0.0.2\nbootdelay=9' ]] ||
    die "copy 1 after fw_setenv: $out"
  checks=$((checks + 1))
  # The health check on the same copies: copy 1 current, copy 0 the generation before.
  out=$(on_flash "$desc" "$top/bin/fw_envcheck") || die "fw_envcheck: exit status $?: $out"
  grep -q '^ok      redundancy.intact: both copies valid, copy 0 the generation before copy 1' \
    <<<"$out" && [[ $(tail -n 1 <<<"$out") == "fw_envcheck: healthy: "* ]] ||
    die "fw_envcheck printed: $out"
  checks=$((checks + 1))

  case $rlp_sel_linked in
    standin) check_installed_standin "$top" "$work" ;;
    ipmi) check_installed_ipmi "$top" "$work" ;;
    *) die "no check of the provider on a $rlp_sel_linked SEL library" ;;
  esac
  checks=$((checks + 1))
}

# The provider over the SEL stand-in: the figures of its state, and clearlog reaches it.
check_installed_standin() {
  local top=$1 work=$2 out
  export RLP_SEL_STATE_DIR=$work/sel
  rm -rf "$RLP_SEL_STATE_DIR" && mkdir -p -m 700 "$RLP_SEL_STATE_DIR"
  printf 'max_records=3639\ncurrent_records=42\n' >"$RLP_SEL_STATE_DIR/state"
  out=$(run_installed "$top/bin/cmpi_host" libcmpiIPMI_RecordLogProvider.so instances) ||
    die "cmpi_host instances: $out"
  grep -qxF '  CurrentNumberOfRecords (uint32) = 42' <<<"$out" || die "cmpi_host instances: $out"
  out=$(run_installed "$top/bin/cmpi_host" libcmpiIPMI_RecordLogProvider.so invoke clearlog) ||
    die "cmpi_host invoke clearlog: $out"
  grep -qx 'UtilSelClrAll 1' "$RLP_SEL_STATE_DIR/calls" || die "clearlog did not reach the SEL library"
}

# The provider over the IPMI SEL library, on a machine without an IPMI device: instance
# names need no SEL; an instance fails with the failure report, which goes to the debug
# log because the console (mapped to a plain file) is not a character device. The real
# console and /nv are never reached.
check_installed_ipmi() {
  local top=$1 work=$2 out status sim=$2/sel-ipmi line='[cmpiIPMI_RecordLog.cpp] Global Init failure'
  rm -rf "$sim" && mkdir -p "$sim/nv"
  : >"$sim/console"
  printf 'map /dev/console %s\nmap /nv/ %s/\n' "$sim/console" "$sim/nv" >"$sim/world.desc"
  export RLP_IPMI_DEVICE=$sim/no-ipmi-node
  out=$(on_flash "$sim/world.desc" "$top/bin/cmpi_host" libcmpiIPMI_RecordLogProvider.so names) ||
    die "cmpi_host names: $out"
  grep -qxF 'path root/cimv2:IPMI_RecordLog.InstanceID="IPMI:IPMI BMC SEL Log"' <<<"$out" ||
    die "cmpi_host names: $out"
  status=0
  out=$(on_flash "$sim/world.desc" "$top/bin/cmpi_host" libcmpiIPMI_RecordLogProvider.so instances \
        2>"$sim/err") || status=$?
  [[ $status -eq 1 ]] || die "cmpi_host instances without an IPMI device: exit status $status"
  grep -qxF 'status 1 CMPI_RC_ERR_FAILED "Could not construct object instance"' <<<"$out" ||
    die "cmpi_host instances without an IPMI device: $out"
  [[ $(cat "$sim/err") == "$line" ]] || die "standard error: $(cat "$sim/err")"
  [[ $(cat "$sim/nv/debug.log") == "$line" ]] || die "debug log: $(cat "$sim/nv/debug.log")"
  [[ ! -s $sim/console ]] || die "a plain file as the console was written: $(cat "$sim/console")"
  unset RLP_IPMI_DEVICE
}
