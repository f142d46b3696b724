#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Installs what a task needs on a Debian 12 machine, only what is missing:
#   deps.sh demo          the native build of the library, the tools and the stand-ins
#   deps.sh deb           the Debian package build (scripts/package.sh): the demo's set,
#                         the ARM cross compiler, dpkg-dev and fakeroot; adds the armhf
#                         architecture to dpkg and unpacks the armhf zlib into
#                         .deps/armhf-sysroot/ and the armhf library packages the packages
#                         depend on into .deps/armhf-packages/
#   deps.sh [test]        the demo's and deb's sets plus the test suite: GoogleTest,
#                         valgrind, clang, the i686 cross compiler, qemu-user, lintian, groff,
#                         pkg-config, reuse; what deb unpacks, and the i386 zlib into
#                         .deps/i386-sysroot/ (the i386 architecture added to dpkg)
#   deps.sh packages P..  the named packages (the host tools of the real-kernel and real-SEL tiers)
# The package manager's output goes to .deps/apt.log; one line says what was installed
# (how many packages, the download and the disk space as apt-get counts them, the time),
# and a failure prints the end of that log.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

demo_pkgs=(cmake ninja-build gcc g++ zlib1g-dev)
deb_pkgs=(g++-arm-linux-gnueabihf dpkg-dev fakeroot)
test_pkgs=(libgtest-dev libgmock-dev python3 binutils valgrind clang libclang-rt-14-dev
           clang-format clang-tidy libbenchmark-dev strace qemu-user g++-i686-linux-gnu
           lintian groff-base pkgconf reuse)

task=${1:-test}
[ $# -gt 0 ] && shift
case $task in
  demo) wanted=("${demo_pkgs[@]}") ;;
  deb) wanted=("${demo_pkgs[@]}" "${deb_pkgs[@]}") ;;
  test) wanted=("${demo_pkgs[@]}" "${deb_pkgs[@]}" "${test_pkgs[@]}") ;;
  packages) wanted=("$@") ;;
  *) echo "usage: deps.sh [demo|deb|test] | deps.sh packages PACKAGE..." >&2; exit 2 ;;
esac
# shellcheck disable=SC2206  # a list of package names
wanted+=(${EXTRA_PKGS:-})

mkdir -p "$here/.deps"
log="$here/.deps/apt.log"
shown_log=${log#"$PWD"/}

# Runs a package-manager command with its output appended to the log; on failure,
# shows the end of the log and stops.
logged() {
  printf '\n$ %s\n' "$*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    printf '\ndeps.sh: failed: %s\n' "$*" >&2
    echo "deps.sh: last lines of $shown_log:" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}
apt_run() {
  logged $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 "$@"
}
installed_count() { dpkg-query -W -f='${db:Status-Status}\n' 2>/dev/null | grep -cx installed; }

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # One line: what is being installed, then how much it was (the download and the disk
  # space as apt-get reports them, in its units: kB, MB, GB of 1000) and where the log is.
  # These figures change with Debian's archive, so the docs leave them to this line.
  printf 'deps.sh: installing %s ... ' "${missing[*]}"
  count_before=$(installed_count) started=$(date +%s)
  apt_run update
  log_start=$(($(wc -l <"$log") + 1))
  apt_run install -y --no-install-recommends "${missing[@]}"
  said=$(tail -n "+$log_start" "$log")
  download=$(sed -n 's/^Need to get \(.*\) of archives\.$/\1/p' <<<"$said" | tail -n 1)
  disk=$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used\.$/\1/p' <<<"$said" | tail -n 1)
  printf 'done: %d packages with what they need, %s to download, %s on disk, %d s; log in %s\n' \
    "$(($(installed_count) - count_before))" "${download:-0 B}" "${disk:-0 B}" \
    "$(($(date +%s) - started))" "$shown_log"
fi

[ "$task" = test ] || [ "$task" = deb ] || exit 0

# zlib of another architecture, unpacked from the archive's packages into a private
# sysroot: the host's own libraries stay as they are. apt-get download needs the
# architecture known to dpkg; it is added once.
#   foreign_zlib <dpkg architecture> <multiarch triplet> <what it is for>
foreign_zlib() {
  local arch=$1 triplet=$2 purpose=$3
  local sysroot="$here/.deps/$arch-sysroot" dl
  [ -f "$sysroot/.done" ] && return 0
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "deps.sh: adding the $arch architecture to dpkg (dpkg --add-architecture $arch)," \
      "to download the $arch zlib for $purpose"
    logged $sudo_cmd dpkg --add-architecture "$arch"
    apt_run update
  fi
  dl=$(mktemp -d)
  if ! (cd "$dl" && apt-get download "zlib1g:$arch" "zlib1g-dev:$arch" >>"$log" 2>&1); then
    apt_run update
    (cd "$dl" && logged apt-get download "zlib1g:$arch" "zlib1g-dev:$arch")
  fi
  rm -rf "$sysroot"
  mkdir -p "$sysroot"
  for deb in "$dl"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
  # The -dev package's libz.so is an absolute link into the host: point it inside the sysroot.
  ln -sf "../../../lib/$triplet/libz.so.1" "$sysroot/usr/lib/$triplet/libz.so"
  rm -f "$sysroot/usr/lib/$triplet/libz.a"
  rm -rf "$dl"
  touch "$sysroot/.done"
  echo "deps.sh: $arch zlib unpacked into ${sysroot#"$PWD"/}"
}
foreign_zlib armhf arm-linux-gnueabihf "the cross build"
[ "$task" = deb ] || foreign_zlib i386 i386-linux-gnu "the i386 build of the real-SEL tier"

# armhf library packages of the distribution, each unpacked with its control files
# (dpkg-deb -R): the armhf Debian packages' dependencies are computed against them
# (dpkg-shlibdeps), and scripts/package.sh copies them into the armhf root it makes.
packages="$here/.deps/armhf-packages"
if [ ! -f "$packages/.done" ]; then
  armhf_libraries=(libc6:armhf libgcc-s1:armhf libstdc++6:armhf zlib1g:armhf gcc-12-base:armhf)
  dl=$(mktemp -d)
  if ! (cd "$dl" && apt-get download "${armhf_libraries[@]}" >>"$log" 2>&1); then
    apt_run update
    (cd "$dl" && logged apt-get download "${armhf_libraries[@]}")
  fi
  rm -rf "$packages"
  mkdir -p "$packages"
  for deb in "$dl"/*.deb; do dpkg-deb -R "$deb" "$packages/$(dpkg-deb -f "$deb" Package)"; done
  rm -rf "$dl"
  touch "$packages/.done"
  echo "deps.sh: armhf library packages unpacked into ${packages#"$PWD"/}"
fi
