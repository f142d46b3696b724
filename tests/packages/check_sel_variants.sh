#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# What the SEL management library the provider links does to the install and the packages
# (amd64):
# - with -DRLP_SEL_LIBRARY= (the firmware's own library) nothing of our SEL libraries is
#   installed or packaged, and the runtime package depends on the virtual
#   ipmi-sel-library, which the firmware's package provides. A library with another
#   SONAME, made from the stand-in's source, plays the firmware's library here;
# - with -DRLP_SEL_IMPL=ipmi the IPMI SEL library is installed (once, without the
#   stand-in) and packaged as libipmi-sel-linux1, which provides ipmi-sel-library and
#   which the runtime package depends on; lintian accepts the packages;
# - the stand-in is packaged only on request (-DRLP_PACKAGE_SEL_STANDIN=ON): without it a
#   package build that links the stand-in fails to configure; with it the stand-in's
#   package provides nothing and only its own runtime package depends on it;
# - apt, given a local repository of the IPMI build's packages and the stand-in's
#   package, installs the runtime package with the IPMI SEL library and no stand-in
#   (into a scratch state, --simulate); a runtime package with the old dependency
#   (stand-in first) would have pulled the stand-in in, which shows the check can fail.
#   check_sel_variants.sh WORK_DIR
set -euo pipefail
top_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$top_dir/tests/install/installed_tree.sh"
mkdir -p "$1" && work=$(cd "$1" && pwd)

# package_build NAME CMAKE-OPTIONS...: configures, builds and packs WORK/NAME; the packages
# end up in WORK/NAME/packages.
package_build() {
  local name=$1 build=$work/$1/build
  shift
  rm -rf "$work/$name" && mkdir -p "$work/$name"
  cmake -S "$top_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DRLP_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DRLP_DEBIAN_PACKAGES=ON "$@" >"$work/$name/configure.log" 2>&1 ||
    die "$name: configure: $(tail -n 20 "$work/$name/configure.log")"
  cmake --build "$build" >"$work/$name/build.log" 2>&1 ||
    die "$name: build: $(tail -n 20 "$work/$name/build.log")"
  (cd "$build" && cpack -B "$work/$name/packages") >"$work/$name/cpack.log" 2>&1 ||
    die "$name: cpack: $(tail -n 20 "$work/$name/cpack.log")"
}
package_names() { for deb in "$work/$1"/packages/*.deb; do dpkg-deb -f "$deb" Package; done | sort | xargs; }

# 1. The firmware's own SEL library.
firmware=$work/firmware
mkdir -p "$firmware"
cc -shared -fPIC -O2 -fvisibility=hidden -I"$top_dir/sel" -I"$top_dir/common" -Wl,-soname,libfwsel.so.3 \
  -o "$firmware/libfwsel.so.3" "$top_dir/sel/standin/sel_standin.c"
package_build external -DRLP_SEL_LIBRARY="$firmware/libfwsel.so.3"
[[ $(package_names external) == "ipmi-recordlog-provider ipmi-recordlog-provider-dev" ]] ||
  die "packages with an external SEL library: $(package_names external)"
runtime=$(ls "$work"/external/packages/ipmi-recordlog-provider_*.deb)
depends=$(dpkg-deb -f "$runtime" Depends)
[[ $depends == *"ipmi-sel-library"* && $depends != *standin* ]] || die "runtime Depends: $depends"
if dpkg-deb -c "$runtime" | grep -Eq 'lib[^/]*sel[^/]*\.so'; then die "the runtime package holds a SEL library"; fi
target_of "$work/external/build"
install_tree "$work/external/build" "$work/external/root" /usr
if find "$work/external/root" -name '*sel*.so*' | grep . >/dev/null; then
  die "cmake --install put a SEL library in: $(find "$work/external/root" -name '*sel*.so*')"
fi
readelf -d "$tree_lib/libcmpiIPMI_RecordLogProvider.so.1" | grep 'NEEDED.*\[libfwsel.so.3\]' >/dev/null ||
  die "the library does not need the firmware's SEL library"
echo "external SEL library: packages depend on ipmi-sel-library, nothing of ours installed"

# 2. The IPMI SEL library of ours.
package_build ipmi -DRLP_SEL_IMPL=ipmi
[[ $(package_names ipmi) == "ipmi-recordlog-provider ipmi-recordlog-provider-dev libipmi-sel-linux1" ]] ||
  die "packages with the IPMI SEL library: $(package_names ipmi)"
runtime=$(ls "$work"/ipmi/packages/ipmi-recordlog-provider_*.deb)
sel=$(ls "$work"/ipmi/packages/libipmi-sel-linux1_*.deb)
[[ $(dpkg-deb -f "$runtime" Depends) == *"libipmi-sel-linux1 (>= "*") | ipmi-sel-library"* ]] ||
  die "runtime Depends: $(dpkg-deb -f "$runtime" Depends)"
[[ $(dpkg-deb -f "$sel" Provides) == ipmi-sel-library ]] || die "libipmi-sel-linux1 Provides: $(dpkg-deb -f "$sel" Provides)"
dpkg-deb -c "$sel" | grep '/libipmi_sel_linux\.so\.1 ' >/dev/null || die "libipmi-sel-linux1 lacks libipmi_sel_linux.so.1"
lintian --fail-on error,warning "$work"/ipmi/packages/*.deb >"$work/ipmi/lintian.txt" 2>&1 ||
  die "lintian: $(cat "$work/ipmi/lintian.txt")"
install_tree "$work/ipmi/build" "$work/ipmi/root" /usr
sels=$(cd "$work/ipmi/root" && find . -name 'libipmi_sel_*.so*' | sort | xargs)
[[ $sels == "./usr/lib/$(dpkg-architecture -q DEB_HOST_MULTIARCH)/libipmi_sel_linux.so.1"* &&
   $sels != *standin* ]] || die "SEL files installed with the IPMI library linked: $sels"
echo "IPMI SEL library: installed once, packaged as libipmi-sel-linux1, which provides ipmi-sel-library"

# 3. The stand-in, packaged only on request.
rm -rf "$work/refused" && mkdir -p "$work/refused"
if cmake -S "$top_dir" -B "$work/refused/build" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
     -DRLP_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr -DRLP_DEBIAN_PACKAGES=ON \
     >"$work/refused/configure.log" 2>&1; then
  die "a package build linking the stand-in configured without RLP_PACKAGE_SEL_STANDIN"
fi
grep -q 'packaged only on request' "$work/refused/configure.log" ||
  die "configure without RLP_PACKAGE_SEL_STANDIN: $(tail -n 20 "$work/refused/configure.log")"
package_build standin -DRLP_PACKAGE_SEL_STANDIN=ON
[[ $(package_names standin) == "ipmi-recordlog-provider ipmi-recordlog-provider-dev libipmi-sel-standin1" ]] ||
  die "packages with the stand-in: $(package_names standin)"
standin=$(ls "$work"/standin/packages/libipmi-sel-standin1_*.deb)
[[ -z $(dpkg-deb -f "$standin" Provides) ]] || die "the stand-in provides $(dpkg-deb -f "$standin" Provides)"
depends=$(dpkg-deb -f "$(ls "$work"/standin/packages/ipmi-recordlog-provider_*.deb)" Depends)
[[ $depends == *"libipmi-sel-standin1 (>= "*")"* && $depends != *ipmi-sel-library* ]] ||
  die "runtime Depends with the stand-in: $depends"
echo "stand-in: packaged only on request, provides nothing, depended on by its own build only"

# 4. What apt installs with the runtime package: a local repository of the IPMI build's
#    packages and the stand-in's, this machine's installed packages as the state.
# apt_install NAME DEB...: the packages apt would install for ipmi-recordlog-provider
# from a repository of the DEBs (--simulate, scratch state under WORK/apt-NAME).
apt_install() {
  local name=$1 dir=$work/apt-$1
  shift
  rm -rf "$dir" && mkdir -p "$dir/repo" "$dir/lists/partial" "$dir/cache/archives/partial" \
    "$dir/etc/apt.conf.d" "$dir/etc/preferences.d" "$dir/etc/sources.list.d" "$dir/log"
  cp "$@" "$dir/repo/"
  (cd "$dir/repo" && dpkg-scanpackages --multiversion . /dev/null >Packages 2>/dev/null)
  echo "deb [trusted=yes] file:$dir/repo ./" >"$dir/etc/sources.list"
  cp /var/lib/dpkg/status "$dir/status"
  cat >"$dir/apt.conf" <<CONF
Dir::Etc "$dir/etc";
Dir::State "$dir";
Dir::State::lists "$dir/lists";
Dir::State::status "$dir/status";
Dir::Cache "$dir/cache";
Dir::Log "$dir/log";
Debug::NoLocking "true";
APT::Sandbox::User "root";
APT::Architecture "$(dpkg --print-architecture)";
CONF
  APT_CONFIG=$dir/apt.conf apt-get -q update >"$dir/update.log" 2>&1 ||
    die "apt-get update ($name): $(cat "$dir/update.log")"
  APT_CONFIG=$dir/apt.conf apt-get -q --simulate --no-install-recommends install \
    ipmi-recordlog-provider >"$dir/install.log" 2>&1 ||
    die "apt-get install --simulate ($name): $(cat "$dir/install.log")"
  sed -n 's/^Inst \([^ ]*\) .*/\1/p' "$dir/install.log" | sort | xargs
}
ipmi_debs=("$work"/ipmi/packages/ipmi-recordlog-provider_*.deb "$work"/ipmi/packages/libipmi-sel-linux1_*.deb)
installs=$(apt_install ipmi "${ipmi_debs[@]}" "$standin")
[[ $installs == "ipmi-recordlog-provider libipmi-sel-linux1" ]] ||
  die "apt installs with the runtime package: $installs"
# The same repository with a runtime package that depends on the stand-in first, as the
# packages once did: apt takes the stand-in, so the check above would have caught it.
old=$work/old-runtime
rm -rf "$old" && dpkg-deb -R "${ipmi_debs[0]}" "$old"
sed -i 's/^Depends: \(.*\)libipmi-sel-linux1 (>= \([^)]*\)) | ipmi-sel-library/Depends: \1libipmi-sel-standin1 (>= \2) | ipmi-sel-library/' \
  "$old/DEBIAN/control"
grep -q '^Depends: .*libipmi-sel-standin1 (>= [^)]*) | ipmi-sel-library' "$old/DEBIAN/control" ||
  die "could not make the old dependency: $(grep '^Depends' "$old/DEBIAN/control")"
fakeroot dpkg-deb --build "$old" "$work/old-runtime.deb" >/dev/null
old_installs=$(apt_install old "$work/old-runtime.deb" "${ipmi_debs[1]}" "$standin")
[[ $old_installs == *libipmi-sel-standin1* ]] ||
  die "apt did not take the stand-in for the old dependency: $old_installs"
echo "apt: the runtime package brings $installs (with the stand-in first in its" \
  "dependency it would bring: $old_installs)"
