#!/usr/bin/env bash
# With -DRLP_SEL_LIBRARY= (the firmware's own SEL management library), nothing of our SEL
# libraries is installed or packaged, and the runtime package depends on the virtual
# ipmi-sel-library, which the firmware's package provides. A library with another
# SONAME, made from the stand-in's source, plays the firmware's library here (amd64).
#   check_external_sel.sh WORK_DIR
set -euo pipefail
top_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$top_dir/tests/install/installed_tree.sh"
mkdir -p "$1" && work=$(cd "$1" && pwd)
build=$work/build firmware=$work/firmware

mkdir -p "$firmware"
cc -shared -fPIC -O2 -fvisibility=hidden -I"$top_dir/provider" -Wl,-soname,libfwsel.so.3 \
  -o "$firmware/libfwsel.so.3" "$top_dir/platform/sel/sel_standin.c"
rm -rf "$build"
cmake -S "$top_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DRLP_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DRLP_DEBIAN_PACKAGES=ON -DRLP_SEL_LIBRARY="$firmware/libfwsel.so.3" \
  >"$work/configure.log" 2>&1 || die "configure: $(tail -n 20 "$work/configure.log")"
cmake --build "$build" >"$work/build.log" 2>&1 || die "build: $(tail -n 20 "$work/build.log")"
(cd "$build" && cpack -B "$work/packages") >"$work/cpack.log" 2>&1 || die "cpack: $(tail -n 20 "$work/cpack.log")"

mapfile -t debs < <(cd "$work/packages" && ls ./*.deb)
[[ "${debs[*]}" == "./ipmi-recordlog-provider-dev_"*" ./ipmi-recordlog-provider_"* && ${#debs[@]} -eq 2 ]] ||
  die "packages with an external SEL library: ${debs[*]}"
runtime=$(ls "$work"/packages/ipmi-recordlog-provider_*.deb)
depends=$(dpkg-deb -f "$runtime" Depends)
[[ $depends == *"ipmi-sel-library"* && $depends != *standin* ]] || die "runtime Depends: $depends"
if dpkg-deb -c "$runtime" | grep -Eq 'lib[^/]*sel[^/]*\.so'; then die "the runtime package holds a SEL library"; fi

target_of "$build"
install_tree "$build" "$work/root" /usr
if find "$work/root" -name '*sel*.so*' | grep -q .; then
  die "cmake --install put a SEL library in: $(find "$work/root" -name '*sel*.so*')"
fi
readelf -d "$tree_lib/libcmpiIPMI_RecordLogProvider.so.1" | grep -q 'NEEDED.*\[libfwsel.so.3\]' ||
  die "the library does not need the firmware's SEL library"
echo "external SEL library: packages $(dpkg-deb -f "$runtime" Version) depend on ipmi-sel-library, nothing of ours installed"
