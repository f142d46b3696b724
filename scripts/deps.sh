#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine, and prepares
# the armhf sysroot (zlib) and the armhf library packages the Debian packages depend
# on under .deps/, without touching the host's libraries.
# Safe to run again: it only installs what is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

native_pkgs=(cmake ninja-build g++ gcc make libgtest-dev libgmock-dev zlib1g-dev
             python3 binutils valgrind clang libclang-rt-14-dev clang-format clang-tidy
             libbenchmark-dev dpkg-dev fakeroot lintian groff-base pkgconf)
cross_pkgs=(g++-arm-linux-gnueabihf qemu-user)

want=()
for p in "${native_pkgs[@]}" "${cross_pkgs[@]}" ${EXTRA_PKGS:-}; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || want+=("$p")
done
if [ ${#want[@]} -gt 0 ]; then
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${want[@]}"
fi

# armhf zlib, unpacked from the archive's packages into a private sysroot.
sysroot="$here/.deps/armhf-sysroot"
if [ ! -f "$sysroot/.done" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $sudo_cmd dpkg --add-architecture armhf
    $sudo_cmd apt-get update -qq
  fi
  dl=$(mktemp -d)
  ( cd "$dl" && apt-get download zlib1g:armhf zlib1g-dev:armhf 2>/dev/null ) \
    || { $sudo_cmd apt-get update -qq; ( cd "$dl" && apt-get download zlib1g:armhf zlib1g-dev:armhf ); }
  rm -rf "$sysroot"; mkdir -p "$sysroot"
  for deb in "$dl"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
  # The -dev package's libz.so is an absolute link into the host: point it inside the sysroot.
  ln -sf ../../../lib/arm-linux-gnueabihf/libz.so.1 "$sysroot/usr/lib/arm-linux-gnueabihf/libz.so"
  rm -f "$sysroot/usr/lib/arm-linux-gnueabihf/libz.a"
  rm -rf "$dl"
  touch "$sysroot/.done"
fi

# armhf library packages of the distribution, each unpacked with its control files
# (dpkg-deb -R): dpkg-shlibdeps computes the armhf packages' dependencies against them,
# and scripts/package.sh copies them into the armhf root that runs under qemu-arm.
packages="$here/.deps/armhf-packages"
if [ ! -f "$packages/.done" ]; then
  dl=$(mktemp -d)
  wanted=(libc6:armhf libgcc-s1:armhf libstdc++6:armhf zlib1g:armhf gcc-12-base:armhf)
  ( cd "$dl" && apt-get download "${wanted[@]}" 2>/dev/null ) \
    || { $sudo_cmd apt-get update -qq; ( cd "$dl" && apt-get download "${wanted[@]}" ); }
  rm -rf "$packages"; mkdir -p "$packages"
  for deb in "$dl"/*.deb; do
    dpkg-deb -R "$deb" "$packages/$(dpkg-deb -f "$deb" Package)"
  done
  rm -rf "$dl"
  touch "$packages/.done"
fi
