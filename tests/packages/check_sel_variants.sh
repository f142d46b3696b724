#!/usr/bin/env bash
# What the SEL management library the provider links does to the install and the packages
# (amd64):
# - with -DRLP_SEL_LIBRARY= (the firmware's own library) nothing of our SEL libraries is
#   installed or packaged, and the runtime package depends on the virtual
#   ipmi-sel-library, which the firmware's package provides. A library with another
#   SONAME, made from the stand-in's source, plays the firmware's library here;
# - with -DRLP_SEL_IMPL=ipmi the IPMI SEL library is installed (once, without the
#   stand-in) and packaged as libipmi-sel-linux1, which provides ipmi-sel-library and
#   which the runtime package depends on; lintian accepts the packages.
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
cc -shared -fPIC -O2 -fvisibility=hidden -I"$top_dir/provider" -Wl,-soname,libfwsel.so.3 \
  -o "$firmware/libfwsel.so.3" "$top_dir/platform/sel/sel_standin.c"
package_build external -DRLP_SEL_LIBRARY="$firmware/libfwsel.so.3"
[[ $(package_names external) == "ipmi-recordlog-provider ipmi-recordlog-provider-dev" ]] ||
  die "packages with an external SEL library: $(package_names external)"
runtime=$(ls "$work"/external/packages/ipmi-recordlog-provider_*.deb)
depends=$(dpkg-deb -f "$runtime" Depends)
[[ $depends == *"ipmi-sel-library"* && $depends != *standin* ]] || die "runtime Depends: $depends"
if dpkg-deb -c "$runtime" | grep -Eq 'lib[^/]*sel[^/]*\.so'; then die "the runtime package holds a SEL library"; fi
target_of "$work/external/build"
install_tree "$work/external/build" "$work/external/root" /usr
if find "$work/external/root" -name '*sel*.so*' | grep -q .; then
  die "cmake --install put a SEL library in: $(find "$work/external/root" -name '*sel*.so*')"
fi
readelf -d "$tree_lib/libcmpiIPMI_RecordLogProvider.so.1" | grep -q 'NEEDED.*\[libfwsel.so.3\]' ||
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
dpkg-deb -c "$sel" | grep -q '/libipmi_sel_linux\.so\.1 ' || die "libipmi-sel-linux1 lacks libipmi_sel_linux.so.1"
lintian --fail-on error,warning "$work"/ipmi/packages/*.deb >"$work/ipmi/lintian.txt" 2>&1 ||
  die "lintian: $(cat "$work/ipmi/lintian.txt")"
install_tree "$work/ipmi/build" "$work/ipmi/root" /usr
sels=$(cd "$work/ipmi/root" && find . -name 'libipmi_sel_*.so*' | sort | xargs)
[[ $sels == "./usr/lib/$(dpkg-architecture -q DEB_HOST_MULTIARCH)/libipmi_sel_linux.so.1"* &&
   $sels != *standin* ]] || die "SEL files installed with the IPMI library linked: $sels"
echo "IPMI SEL library: installed once, packaged as libipmi-sel-linux1, which provides ipmi-sel-library"
