#!/usr/bin/env bash
# The installed tree works: cmake --install of a build into a scratch root (DESTDIR),
# then every installed tool is run from there: --help, --version and one real command
# each on simulated flash, cmpi_host against the installed library. Installed files carry
# no RUNPATH, so only the installed libraries can be found.
#   check_install.sh BUILD_DIR WORK_DIR [PREFIX]      (PREFIX default /usr/local)
# Cross builds run under the emulator the build names; nothing outside WORK_DIR is written.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/installed_tree.sh"
build=$(cd "$1" && pwd) work=$2 prefix=${3:-/usr/local}
target_of "$build"
mkdir -p "$work" && work=$(cd "$work" && pwd)
root=$work/root
install_tree "$build" "$root" "$prefix"
top=$root$prefix
libdir=${tree_lib#"$top"/}
checks=0
pass() { checks=$((checks + 1)); }

# What is installed: exactly these files (the SEL library only when it is ours).
read -ra sel_files <<<"$rlp_sel_files"
sel=${sel_files[0]:-}
expected=(
  bin/cmpi_host bin/fw_envimage bin/fw_printenv bin/fw_setenv
  include/fw_env.h
  "$libdir/libcmpiIPMI_RecordLogProvider.so" "$libdir/libcmpiIPMI_RecordLogProvider.so.1"
  "$libdir/libcmpiIPMI_RecordLogProvider.so.$rlp_version"
  "$libdir/cmake/cmpiIPMI_RecordLogProvider/cmpiIPMI_RecordLogProviderConfig.cmake"
  "$libdir/cmake/cmpiIPMI_RecordLogProvider/cmpiIPMI_RecordLogProviderConfigVersion.cmake"
  "$libdir/cmake/cmpiIPMI_RecordLogProvider/cmpiIPMI_RecordLogProviderTargets.cmake"
  "$libdir/pkgconfig/cmpiIPMI_RecordLogProvider.pc"
  share/cmpiIPMI_RecordLogProvider/IPMI_Qualifiers.mof
  share/cmpiIPMI_RecordLogProvider/IPMI_RecordLog.mof
  share/cmpiIPMI_RecordLogProvider/IPMI_RecordLog.reg
  share/man/man1/cmpi_host.1.gz share/man/man1/fw_envimage.1.gz
  share/man/man1/fw_printenv.1.gz share/man/man1/fw_setenv.1.gz
)
for file in "${sel_files[@]}"; do expected+=("$libdir/$file"); done
got=$(cd "$top" && find . \( -type f -o -type l \) ! -name 'cmpiIPMI_RecordLogProviderTargets-*.cmake' |
      sed 's|^\./||' | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[[ $got == "$want" ]] || die "installed files differ from the expected ones:
$(diff <(echo "$want") <(echo "$got") || true)"
pass
[[ $(readlink "$tree_lib/libcmpiIPMI_RecordLogProvider.so") == libcmpiIPMI_RecordLogProvider.so.1 ]] ||
  die "the unversioned name does not lead to the SONAME link"
for page in "$top"/share/man/man1/*.gz; do
  gzip -t "$page" || die "$page is not gzip data"
done
pass

# No RUNPATH on anything installed; the library's exports and run-time needs as built.
python3 "$rlp_source_dir/tests/library/check_library.py" --installed \
  --readelf "${rlp_readelf:-readelf}" --library "$tree_lib/libcmpiIPMI_RecordLogProvider.so.$rlp_version" \
  --sel "${sel:+$tree_lib/}${sel:-$rlp_sel_library}" \
  --binaries "$top"/bin/* ${sel:+"$tree_lib/$sel"} >"$work/check_library.log" ||
  die "library checks on the installed files: $(cat "$work/check_library.log")"
pass

# Every installed tool starts and answers --help and --version.
for tool in "$top"/bin/*; do
  name=$(basename "$tool")
  out=$(cd "$work" && run_installed "$tool" --help) || die "$name --help: exit status $?"
  grep -qi "^usage: $name" <<<"$out" || die "$name --help printed: $out"
  out=$(run_installed "$tool" --version) || die "$name --version: exit status $?"
  [[ $out == "$name ($rlp_project) $rlp_version" ]] || die "$name --version printed: $out"
  pass
done

# One real command each, on two simulated NOR copies: an image made by fw_envimage is
# flashed as copy 0 and read by fw_printenv; fw_setenv writes copy 1, which fw_envimage
# then prints from the flash file.
desc=$(nor_world "$work/flash")
printf 'bootcmd=bootm 21400000\nbootdelay=3\nipaddr=10.0.0.2\n' >"$work/vars.txt"
run_installed "$top/bin/fw_envimage" create -s 0x1000 -r -o "$work/env.img" "$work/vars.txt" ||
  die "fw_envimage create failed"
cp "$work/env.img" "$work/flash/mtd1.img"
out=$(on_flash "$desc" "$top/bin/fw_printenv" 2>"$work/err.txt") || die "fw_printenv: $(cat "$work/err.txt")"
[[ $out == "$(cat "$work/vars.txt")" && ! -s $work/err.txt ]] ||
  die "fw_printenv printed: $out / $(cat "$work/err.txt")"
pass
on_flash "$desc" "$top/bin/fw_setenv" bootdelay 9 || die "fw_setenv failed"
out=$(run_installed "$top/bin/fw_envimage" print -r -s 0x1000 "$work/flash/mtd2.img")
[[ $out == *$'# flag 1\nbootcmd=bootm 21400000\nipaddr=10.0.0.2\nbootdelay=9' && $out == '# CRC ok'* ]] ||
  die "copy 1 after fw_setenv: $out"
pass

# cmpi_host loads the installed provider by the name an object manager opens.
export RLP_SEL_STATE_DIR=$work/sel
mkdir -p "$RLP_SEL_STATE_DIR"
printf 'max_records=3639\ncurrent_records=42\n' >"$RLP_SEL_STATE_DIR/state"
out=$(run_installed "$top/bin/cmpi_host" libcmpiIPMI_RecordLogProvider.so instances) ||
  die "cmpi_host instances: $out"
grep -qxF '  CurrentNumberOfRecords (uint32) = 42' <<<"$out" || die "cmpi_host instances: $out"
out=$(run_installed "$top/bin/cmpi_host" libcmpiIPMI_RecordLogProvider.so invoke clearlog) ||
  die "cmpi_host invoke clearlog: $out"
grep -qx 'UtilSelClrAll 1' "$RLP_SEL_STATE_DIR/calls" || die "clearlog did not reach the SEL library"
pass

echo "installed tree ($prefix, ${rlp_emulator:-native}): $checks checks passed"
