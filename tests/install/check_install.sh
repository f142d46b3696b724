#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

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
  bin/cmpi_host bin/fw_envcheck bin/fw_envimage bin/fw_printenv bin/fw_setenv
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
  share/man/man1/cmpi_host.1.gz share/man/man1/fw_envcheck.1.gz share/man/man1/fw_envimage.1.gz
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

# No RUNPATH on anything installed; the library's exports and run-time needs as built,
# and no code of ours run at load.
for check in contents load-time; do
  python3 "$rlp_source_dir/tests/library/check_library.py" --check $check --installed \
    --readelf "${rlp_readelf:-readelf}" --exports-map "$rlp_source_dir/exports.map" \
    --library "$tree_lib/libcmpiIPMI_RecordLogProvider.so.$rlp_version" \
    --sel "${sel:+$tree_lib/}${sel:-$rlp_sel_library}" \
    --binaries "$top"/bin/* ${sel:+"$tree_lib/$sel"} >"$work/check_library.log" ||
    die "library checks ($check) on the installed files: $(cat "$work/check_library.log")"
done
pass

check_installed_tools "$top" "$work"
echo "installed tree ($prefix, ${rlp_emulator:-native}): $checks checks passed"
