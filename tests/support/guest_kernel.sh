# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Sourced by the tiers that boot a Linux guest under QEMU. The caller defines log, die and
# root (the repository).
#
# need_commands <command>:<package>...: installs, through scripts/deps.sh, the package of
# each command that is not on the PATH.
need_commands() {
  local pair missing=()
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 && continue
    [[ " ${missing[*]} " == *" ${pair#*:} "* ]] || missing+=("${pair#*:}")  # once per package
  done
  [ ${#missing[@]} -eq 0 ] || bash "$root/scripts/deps.sh" packages "${missing[@]}"
}

# guest_kernel <cache> <arch> <kernel meta package>: fetches the kernel that the meta
# package depends on and busybox-static for <arch> from Debian's archive as files (never
# installed), keeps the debs in <cache>/debs, unpacks them once into <cache>/kroot and
# <cache>/busybox, and sets kver and vmlinuz.
guest_kernel() {
  local cache=$1 arch=$2 meta=$3 kpkg kdeb bdeb sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  mkdir -p "$cache/debs"
  fetch() { # fetch <glob> <package>: download the package unless a matching deb is cached
    local glob=$1 pkg=$2 tmp
    compgen -G "$cache/debs/$glob" >/dev/null && return 0
    log "downloading $pkg"
    tmp=$(mktemp -d "$cache/dl.XXXXXX")
    if ! (cd "$tmp" && apt-get download "$pkg" >/dev/null 2>&1); then
      $sudo_cmd apt-get update -qq
      (cd "$tmp" && apt-get download "$pkg" >/dev/null 2>&1) || { rm -rf "$tmp"; die "cannot download $pkg"; }
    fi
    mv "$tmp"/*.deb "$cache/debs/" && rmdir "$tmp"
  }
  if ! compgen -G "$cache/debs/linux-image-*_${arch}.deb" >/dev/null; then
    kpkg=$(apt-cache depends "$meta:$arch" 2>/dev/null | awk '/Depends: linux-image-/{print $2; exit}')
    if [ -z "$kpkg" ]; then
      $sudo_cmd apt-get update -qq
      kpkg=$(apt-cache depends "$meta:$arch" | awk '/Depends: linux-image-/{print $2; exit}')
    fi
    [ -n "$kpkg" ] || die "cannot resolve $meta:$arch"
    fetch "linux-image-*_${arch}.deb" "$kpkg"
  fi
  fetch "busybox-static_*_${arch}.deb" "busybox-static:$arch"

  local kdebs=("$cache"/debs/linux-image-*_"${arch}".deb)
  local bdebs=("$cache"/debs/busybox-static_*_"${arch}".deb)
  kdeb=${kdebs[0]} bdeb=${bdebs[0]}
  if [ ! -f "$cache/unpacked.stamp" ] || [ "$(cat "$cache/unpacked.stamp")" != "$kdeb $bdeb" ]; then
    log "unpacking $(basename "$kdeb") and $(basename "$bdeb")"
    rm -rf "$cache/kroot" "$cache/busybox"
    dpkg-deb -x "$kdeb" "$cache/kroot"
    dpkg-deb -x "$bdeb" "$cache/busybox"
    echo "$kdeb $bdeb" >"$cache/unpacked.stamp"
  fi
  local kvers=("$cache"/kroot/lib/modules/*)
  kver=${kvers[0]##*/}
  vmlinuz="$cache/kroot/boot/vmlinuz-$kver"
  [ -f "$vmlinuz" ] || die "the kernel deb lacks vmlinuz"
}

# guest_base_initramfs <cache> <dir> <init> <out> <module...>: the first archive of a guest's
# initramfs, built in <dir> and written to <out> (gzip'd newc cpio): busybox as the shell, the
# script <init> as /init, and the named modules of the kernel that guest_kernel unpacked,
# with everything they depend on (decompressed: busybox's modprobe reads plain .ko files)
# and a depmod index.
guest_base_initramfs() {
  local cache=$1 base=$2 init=$3 out=$4 m line rel f
  shift 4
  local mdir="$cache/kroot/lib/modules/$kver" want=() deps=()
  mkdir -p "$base"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,tmp,etc,mnt}
  cp "$cache/busybox/bin/busybox" "$base/bin/busybox"
  ln -sf busybox "$base/bin/sh"
  cp "$init" "$base/init"
  chmod 755 "$base/init"
  [ -f "$mdir/modules.dep" ] || depmod -b "$cache/kroot" "$kver"
  for m in "$@"; do
    line=$(grep -E "(^|/)$m\.ko(\.xz)?:" "$mdir/modules.dep") || die "module $m not in $kver"
    read -ra deps <<<"${line//:/}"
    want+=("${deps[@]}")
  done
  for rel in $(printf '%s\n' "${want[@]}" | sort -u); do
    mkdir -p "$base/lib/modules/$kver/$(dirname "$rel")"
    case $rel in
      *.xz) xz -dc "$mdir/$rel" >"$base/lib/modules/$kver/${rel%.xz}" ;;
      *) cp "$mdir/$rel" "$base/lib/modules/$kver/$rel" ;;
    esac
  done
  for f in modules.builtin modules.builtin.modinfo; do cp "$mdir/$f" "$base/lib/modules/$kver/"; done
  printf '%s\n' "${want[@]}" | sed 's/\.xz$//' | awk '!seen[$0]++' >"$base/lib/modules/$kver/modules.order"
  depmod -b "$base" "$kver"
  (cd "$base" && find . | cpio -o -H newc --quiet | gzip -9) >"$out"
}
