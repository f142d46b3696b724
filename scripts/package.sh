#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Debian packages, per architecture (default: amd64 and armhf):
#   bash scripts/package.sh [amd64] [armhf]
# For each: cmake --workflow --preset package-ARCH --fresh (configure, build, cpack), then the
# packages installed with dpkg into a throwaway root. Results:
#   build/packages/ARCH/*.deb    the packages
#   build/packages/ARCH/root/    a root with the packages installed by dpkg (its own
#                                database in var/lib/dpkg); for armhf it also holds the
#                                distribution's armhf libraries they depend on, so that
#                                qemu-arm -L build/packages/armhf/root runs the tools
# Runs as an ordinary user (dpkg under fakeroot); nothing outside build/ is written.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
[[ $# -gt 0 ]] || set -- amd64 armhf
bash scripts/deps.sh deb

# The distribution's packages ours depend on, entered in the root's dpkg database as
# installed (status stanza and file list). Natively they are the host's own (read from
# the host's database; their files stay on the host); for armhf they are the armhf
# packages unpacked under .deps/armhf-packages, whose files are copied into the root.
# Prints the status stanzas.
dependency_status() {
  local arch=$1 root=$2 admin=$2/var/lib/dpkg
  local deb ours="" wanted=""
  for deb in build/packages/"$arch"/*.deb; do
    ours+=" $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Provides)"
    wanted+=" $(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*)//')"
  done
  if [[ $arch == "$(dpkg --print-architecture)" ]]; then
    local name
    for name in $(printf '%s\n' $wanted | sort -u); do
      [[ " $ours " == *" $name "* ]] && continue
      dpkg-query -s "$name:$arch" || { echo "package.sh: $name:$arch is not installed here" >&2; return 1; }
      echo
      : >"$admin/info/$(list_name "$(dpkg-query -s "$name:$arch")" "$arch")"
    done
  else
    local tree
    for tree in .deps/"$arch"-packages/*/; do
      [[ -f $tree/DEBIAN/control ]] || continue
      tar -C "$tree" --exclude=./DEBIAN -cf - . | tar -C "$root" -xf -
      sed '/^Package:/a Status: install ok installed' "$tree/DEBIAN/control"
      echo
      (cd "$tree" && find . -path ./DEBIAN -prune -o -print | sed 's|^\.||; s|^$|/.|') \
        >"$admin/info/$(list_name "$(cat "$tree/DEBIAN/control")" "$arch")"
    done
  fi
}

# The name of a package's file list in the dpkg database, from its control stanza.
list_name() {
  local package
  package=$(sed -n 's/^Package: //p' <<<"$1")
  if grep -qx 'Multi-Arch: same' <<<"$1"; then echo "$package:$2.list"; else echo "$package.list"; fi
}

make_root() {
  local arch=$1 out=build/packages/$1
  local root=$here/$out/root admin=$here/$out/root/var/lib/dpkg
  rm -rf "$root"
  mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
  dependency_status "$arch" "$root" >"$admin/status"
  local foreign=""
  [[ $arch == "$(dpkg --print-architecture)" ]] || foreign=$arch
  # PATH: dpkg wants ldconfig and start-stop-daemon on it, also when it runs no script.
  PATH=$PATH:/usr/sbin:/sbin fakeroot sh -c '
    set -e
    [ -z "$3" ] || dpkg --root="$1" --admindir="$2" --log=/dev/null --add-architecture "$3"
    dpkg --root="$1" --admindir="$2" --log=/dev/null --install "$4"/*.deb' \
    sh "$root" "$admin" "$foreign" "$here/$out" >"$here/$out/root.log" 2>&1 ||
    { cat "$here/$out/root.log" >&2; echo "package.sh: dpkg could not install the $arch packages" >&2; exit 1; }
  dpkg-query --admindir="$admin" -W -f '${db:Status-Abbrev} ${Package} ${Version}\n' >"$here/$out/root.packages"
}

for arch in "$@"; do
  case $arch in amd64 | armhf) ;; *) echo "package.sh: unknown architecture $arch" >&2; exit 2 ;; esac
  start=$(date +%s%N)
  rm -rf "build/packages/$arch"
  mkdir -p build
  cmake --workflow --preset "package-$arch" --fresh >"build/package-$arch.log" 2>&1 ||
    { tail -n 30 "build/package-$arch.log" >&2; echo "package.sh: the $arch package build failed" >&2; exit 1; }
  rm -rf "build/packages/$arch/_CPack_Packages"
  grep -E '^-- Depends of|^dpkg-shlibdeps' "build/package-$arch.log" || true
  make_root "$arch"
  elapsed=$((($(date +%s%N) - start) / 100000000))
  echo "$arch: $(cd "build/packages/$arch" && echo *.deb), root in build/packages/$arch/root" \
       "($((elapsed / 10)).$((elapsed % 10)) s)"
done
