#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine, and prepares
# the armhf and i386 sysroots (zlib) under .deps/ without touching the host's libraries.
# Safe to run again: it only installs what is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

native_pkgs=(cmake ninja-build g++ gcc make libgtest-dev libgmock-dev zlib1g-dev
             python3 binutils valgrind clang libclang-rt-14-dev clang-format clang-tidy
             libbenchmark-dev)
cross_pkgs=(g++-arm-linux-gnueabihf qemu-user g++-i686-linux-gnu)

want=()
for p in "${native_pkgs[@]}" "${cross_pkgs[@]}" ${EXTRA_PKGS:-}; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || want+=("$p")
done
if [ ${#want[@]} -gt 0 ]; then
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${want[@]}"
fi

# zlib for a foreign architecture, unpacked from the archive's packages into a private
# sysroot (.deps/<name>-sysroot) without touching the host's libraries. apt-get download
# needs the architecture known to dpkg: it is added (and the package lists updated) once.
#   foreign_zlib <dpkg architecture> <multiarch triplet> <sysroot name>
foreign_zlib() {
  local arch=$1 triplet=$2 sysroot="$here/.deps/$3-sysroot"
  [ -f "$sysroot/.done" ] && return 0
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $sudo_cmd dpkg --add-architecture "$arch"
    $sudo_cmd apt-get update -qq
  fi
  local dl
  dl=$(mktemp -d)
  ( cd "$dl" && apt-get download "zlib1g:$arch" "zlib1g-dev:$arch" 2>/dev/null ) \
    || { $sudo_cmd apt-get update -qq; ( cd "$dl" && apt-get download "zlib1g:$arch" "zlib1g-dev:$arch" ); }
  rm -rf "$sysroot"; mkdir -p "$sysroot"
  for deb in "$dl"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
  # The -dev package's libz.so is an absolute link into the host: point it inside the sysroot.
  ln -sf "../../../lib/$triplet/libz.so.1" "$sysroot/usr/lib/$triplet/libz.so"
  rm -f "$sysroot/usr/lib/$triplet/libz.a"
  rm -rf "$dl"
  touch "$sysroot/.done"
}
foreign_zlib armhf arm-linux-gnueabihf armhf    # the 32-bit ARM target
foreign_zlib i386 i386-linux-gnu i386           # the 32-bit x86 build of the real-SEL tier
