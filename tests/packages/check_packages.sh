#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# The Debian packages that scripts/package.sh made for ARCH (build/packages/ARCH):
# lintian finds no error and no warning that is not overridden; the control fields and
# contents are as the docs give them (the SEL library packaged is ours over IPMI, and no
# package names the stand-in); every packaged ELF file is hardened as Debian's defaults
# make it (the library's size budget is tests/packages/size_budget.sh); the root into
# which dpkg installed them runs the tools (amd64 with the host's C library, armhf under
# qemu-arm -L on the root alone). For amd64 also: the runtime package cannot be
# configured without a SEL library package, and one that provides ipmi-sel-library
# takes the IPMI SEL library's place.
#   check_packages.sh ARCH
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top_dir=$(cd "$here/../.." && pwd)
source "$top_dir/tests/install/installed_tree.sh"
arch=${1:?usage: check_packages.sh ARCH}
out=$top_dir/build/packages/$arch
root=$out/root
[[ -d $root/var/lib/dpkg ]] || die "no packages for $arch: run scripts/package.sh $arch"
target_of "$top_dir/build/package-$arch"
work=$out/check
rm -rf "$work" && mkdir -p "$work"
checks=0
pass() { checks=$((checks + 1)); }
deb_of() { echo "$out/$1_${rlp_version}-"*"_$arch.deb"; }
field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }

runtime=ipmi-recordlog-provider dev=ipmi-recordlog-provider-dev sel=libipmi-sel-linux1
mapfile -t debs < <(ls "$out"/*.deb)
[[ ${#debs[@]} -eq 3 ]] || die "expected 3 packages in $out, found: ${debs[*]}"

# 1. lintian: no error, and every warning that stays is overridden in the package.
# (The report lists the overridden tags too, each after its reason.)
lintian --fail-on error --show-overrides "${debs[@]}" >"$work/lintian.txt" 2>&1 ||
  die "lintian: $(grep -v '^running with root' "$work/lintian.txt")"
if grep -q '^[EW]:' "$work/lintian.txt"; then die "lintian: $(cat "$work/lintian.txt")"; fi
pass

# 2. Control fields.
version=$(field "$runtime" Version)
depends=$(field "$runtime" Depends)
for want in 'libc6 (>= ' 'zlib1g (>= ' "$sel (>= $rlp_version) | ipmi-sel-library"; do
  [[ $depends == *"$want"* ]] || die "$runtime Depends lacks '$want': $depends"
done
[[ $(field "$dev" Depends) == "$runtime (= $version)" ]] || die "$dev Depends: $(field "$dev" Depends)"
[[ $(field "$sel" Provides) == ipmi-sel-library ]] || die "$sel Provides: $(field "$sel" Provides)"
[[ $(field "$sel" Depends) == 'libc6 (>= '* ]] || die "$sel Depends: $(field "$sel" Depends)"
for package in "$runtime" "$dev" "$sel"; do
  [[ $(field "$package" Architecture) == "$arch" ]] || die "$package is not $arch"
done
for deb in "${debs[@]}"; do
  control=$(dpkg-deb -f "$deb" Package Depends Recommends Suggests Provides)
  [[ $control != *standin* ]] || die "$(basename "$deb") names the SEL stand-in: $control"
done
pass

# 3. Contents: each package's documentation (a DEP-5 copyright file), the compressed manual
#    pages, the unversioned library name in the runtime package, shlibs and the ldconfig
#    trigger for libraries.
multiarch=$(dpkg-architecture -a "$arch" -q DEB_HOST_MULTIARCH 2>/dev/null)
declare -A must=(
  [$runtime]="usr/bin/fw_printenv usr/bin/fw_setenv usr/bin/fw_envimage usr/bin/fw_envcheck
    usr/bin/cmpi_host
    usr/lib/$multiarch/libcmpiIPMI_RecordLogProvider.so usr/lib/$multiarch/libcmpiIPMI_RecordLogProvider.so.1
    usr/share/man/man1/fw_printenv.1.gz usr/share/man/man1/fw_setenv.1.gz
    usr/share/man/man1/fw_envimage.1.gz usr/share/man/man1/fw_envcheck.1.gz
    usr/share/man/man1/cmpi_host.1.gz
    usr/share/cmpiIPMI_RecordLogProvider/IPMI_RecordLog.mof
    usr/share/cmpiIPMI_RecordLogProvider/IPMI_Qualifiers.mof
    usr/share/cmpiIPMI_RecordLogProvider/IPMI_RecordLog.reg"
  [$dev]="usr/include/fw_env.h usr/lib/$multiarch/pkgconfig/cmpiIPMI_RecordLogProvider.pc
    usr/lib/$multiarch/cmake/cmpiIPMI_RecordLogProvider/cmpiIPMI_RecordLogProviderConfig.cmake"
  [$sel]="usr/lib/$multiarch/libipmi_sel_linux.so.1 usr/lib/$multiarch/libipmi_sel_linux.so.1.0.0"
)
for package in "$runtime" "$dev" "$sel"; do
  dpkg-deb -c "$(deb_of "$package")" | awk '{print $6}' | sed 's|^\./||' >"$work/$package.files"
  for file in ${must[$package]} "usr/share/doc/$package/copyright" \
              "usr/share/doc/$package/changelog.Debian.gz"; do
    grep -qxF "$file" "$work/$package.files" || die "$package lacks $file"
  done
done
# The copyright file is machine-readable (DEP-5) and licenses every file under Apache 2.0,
# pointing at Debian's copy of the license text.
for package in "$runtime" "$dev" "$sel"; do
  text=$(dpkg-deb --fsys-tarfile "$(deb_of "$package")" | tar -xO "./usr/share/doc/$package/copyright")
  for want in 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
              $'Files: *\nCopyright: 2026 The ipmi_recordlog_provider authors\nLicense: Apache-2.0' \
              '/usr/share/common-licenses/Apache-2.0'; do
    [[ $text == *"$want"* ]] || die "$package: the copyright file lacks '$want'"
  done
done
for package in "$runtime" "$sel"; do
  dpkg-deb --ctrl-tarfile "$(deb_of "$package")" | tar -t | grep -x './shlibs' >/dev/null || die "$package: no shlibs"
  [[ $(dpkg-deb -I "$(deb_of "$package")" triggers) == 'activate-noawait ldconfig' ]] ||
    die "$package: no ldconfig trigger"
done
pass

# 4. The root: dpkg installed all three (their dependencies satisfied).
for package in "$runtime" "$dev" "$sel"; do
  status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${db:Status-Abbrev}' "$package")
  [[ $status == 'ii ' ]] || die "$package in the root: '$status'"
done
libdir=$root/usr/lib/$multiarch
python3 "$top_dir/tests/library/check_library.py" --check contents --installed \
  --readelf "$rlp_readelf" --exports-map "$top_dir/exports.map" \
  --library "$libdir/libcmpiIPMI_RecordLogProvider.so.$rlp_version" \
  --sel "$libdir/libipmi_sel_linux.so.1" --binaries "$root"/usr/bin/* >"$work/library.txt" ||
  die "packaged files: $(cat "$work/library.txt")"
pass

# 5. Hardening of every packaged ELF file.
mkdir -p "$work/unpacked"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/unpacked"; done
if [[ $arch == "$(dpkg --print-architecture)" ]]; then
  libc=/lib/$multiarch/libc.so.6
else
  libc=$root/lib/$multiarch/libc.so.6
fi
python3 "$top_dir/tests/packages/check_hardening.py" --readelf "$rlp_readelf" --libc "$libc" \
  --compile-commands "$top_dir/build/package-$arch/compile_commands.json" \
  --flags "$top_dir/cmake/hardening.cmake" --host-arch "$arch" "$work/unpacked" \
  >"$work/hardening.txt" || die "hardening: $(cat "$work/hardening.txt")"
grep -c '^ok: .*/unpacked/' "$work/hardening.txt" | sed "s/^/hardening: packaged ELF files passed: /"
pass

# 6. The tools, run from the root.
if [[ -n $rlp_emulator ]]; then
  rlp_emulator="qemu-arm -L $root" run_library_path=""   # the root's own loader and libraries
else
  run_library_path=$libdir                                # the host's loader and C library
fi
tree_lib=$libdir
check_installed_tools "$root/usr" "$work"

# 7. amd64: the SEL library dependency, in roots of its own.
if [[ $arch == "$(dpkg --print-architecture)" ]]; then
  fresh_root() {
    rm -rf "$1" && mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates"
    # The distribution's packages only: ours are left out.
    awk -v RS= -v ORS='\n\n' -v sel="$sel" \
      '!/^Package: ipmi-recordlog-provider/ && $0 !~ "^Package: " sel "\n"' \
      "$root/var/lib/dpkg/status" >"$1/var/lib/dpkg/status"
    find "$root/var/lib/dpkg/info" -name '*.list' ! -name 'ipmi-recordlog-provider*' \
      ! -name "$sel*" -exec cp {} "$1/var/lib/dpkg/info/" \;
  }
  dpkg_in() {
    local r=$1
    shift
    PATH=$PATH:/usr/sbin:/sbin fakeroot dpkg --root="$r" --admindir="$r/var/lib/dpkg" --log=/dev/null "$@"
  }
  alone=$work/root-without-sel
  fresh_root "$alone"
  if dpkg_in "$alone" --install "$(deb_of "$runtime")" >"$work/alone.txt" 2>&1; then
    die "the runtime package was configured without a SEL library"
  fi
  grep -q "depends on $sel (>= $rlp_version) | ipmi-sel-library" "$work/alone.txt" ||
    die "dpkg without a SEL library: $(cat "$work/alone.txt")"
  # A controller's own SEL library package, as a firmware image would have it.
  mkdir -p "$work/firmware-sel/DEBIAN"
  printf '%s\n' 'Package: firmware-sel-library' 'Version: 1.0' "Architecture: $arch" \
    'Maintainer: Firmware <firmware@example.org>' 'Provides: ipmi-sel-library' \
    'Description: the firmware'"'"'s SEL management library (test double)' \
    >"$work/firmware-sel/DEBIAN/control"
  fakeroot dpkg-deb --build "$work/firmware-sel" "$work/firmware-sel.deb" >/dev/null
  { dpkg_in "$alone" --install "$work/firmware-sel.deb" && dpkg_in "$alone" --configure --pending; } \
    >>"$work/alone.txt" 2>&1 || die "dpkg with a firmware SEL library: $(cat "$work/alone.txt")"
  status=$(dpkg-query --admindir="$alone/var/lib/dpkg" -W -f '${db:Status-Abbrev}' "$runtime")
  [[ $status == 'ii ' ]] || die "runtime package with a firmware SEL library: '$status'"
  pass
fi

echo "packages $arch ($version): $checks checks passed"
