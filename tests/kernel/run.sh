#!/usr/bin/env bash
# Real-kernel tier: boots a 32-bit ARM Linux guest under qemu-system-arm with real
# MTD devices and runs the armhf build of the library and its fw_printenv/fw_setenv
# tools in it, on real /dev/mtdN nodes and a real /etc/fw_env.config.
#
#   NOR:  the sabrelite board's SPI NOR (sst25vf016b, 4 KiB erase blocks), backed by
#         nor.img on the host; a two-copy and a one-copy layout on three partitions.
#   NAND: nandsim on the virt board (128 KiB erase blocks, blocks 2 and 9 bad: one at
#         the start of copy 0's range, one inside copy 1's data), two copies. nandsim
#         lives in guest RAM, so the guest dumps both partitions to a virtio disk at the
#         end of a boot and the next boot writes the good blocks back before it starts.
#
# Set KTIER_LAYOUTS=nor or =nand to run one layout only.
# Each layout boots twice on the same flash. The guest reports every check on its
# console and ends with "KTIER-RESULT: PASS n/n"; after each boot the flash bytes are
# checked from outside by check_image.py. Exit status 0 only if every check passed.
#
# Usage: tests/kernel/run.sh <armhf-build-dir>
# Kernel and busybox come from Debian's archive as files (never installed) and are
# cached under .deps/kernel-tier/; run artefacts go to <armhf-build-dir>/kernel-tier/.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 <armhf-build-dir>" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
cache="$root/.deps/kernel-tier"
work="$build/kernel-tier"
sysroot="$root/.deps/armhf-sysroot"
cross_lib=/usr/arm-linux-gnueabihf/lib
boot_timeout=${KTIER_BOOT_TIMEOUT:-150}

log() { printf '[kernel-tier] %s\n' "$*"; }
die() { printf '[kernel-tier] ERROR: %s\n' "$*" >&2; exit 1; }
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"

# --- host tools -------------------------------------------------------------------
need_pkgs=()
for pair in qemu-system-arm:qemu-system-arm cpio:cpio depmod:kmod fdtput:device-tree-compiler \
            xz:xz-utils python3:python3 arm-linux-gnueabihf-readelf:binutils-arm-linux-gnueabihf; do
  command -v "${pair%%:*}" >/dev/null 2>&1 || need_pkgs+=("${pair#*:}")
done
if [ ${#need_pkgs[@]} -gt 0 ]; then
  bash "$root/scripts/deps.sh" packages "${need_pkgs[@]}"
fi
[ -f "$sysroot/lib/arm-linux-gnueabihf/libz.so.1" ] || bash "$root/scripts/deps.sh"

# --- kernel and busybox, fetched once as files --------------------------------------
mkdir -p "$cache/debs"
fetch() { # fetch <glob> <package>: download the package unless a matching deb is cached
  local glob=$1 pkg=$2
  compgen -G "$cache/debs/$glob" >/dev/null && return 0
  log "downloading $pkg"
  local tmp; tmp=$(mktemp -d "$cache/dl.XXXXXX")
  if ! (cd "$tmp" && apt-get download "$pkg" >/dev/null 2>&1); then
    $sudo_cmd apt-get update -qq
    (cd "$tmp" && apt-get download "$pkg" >/dev/null 2>&1) || { rm -rf "$tmp"; die "cannot download $pkg"; }
  fi
  mv "$tmp"/*.deb "$cache/debs/" && rmdir "$tmp"
}
if ! compgen -G "$cache/debs/linux-image-*-armmp_*_armhf.deb" >/dev/null; then
  kpkg=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null | awk '/Depends: linux-image-/{print $2; exit}')
  if [ -z "$kpkg" ]; then
    $sudo_cmd apt-get update -qq
    kpkg=$(apt-cache depends linux-image-armmp:armhf | awk '/Depends: linux-image-/{print $2; exit}')
  fi
  [ -n "$kpkg" ] || die "cannot resolve linux-image-armmp:armhf"
  fetch "linux-image-*-armmp_*_armhf.deb" "$kpkg"
fi
fetch "busybox-static_*_armhf.deb" busybox-static:armhf

kdebs=("$cache"/debs/linux-image-*-armmp_*_armhf.deb)
bdebs=("$cache"/debs/busybox-static_*_armhf.deb)
kdeb=${kdebs[0]} bdeb=${bdebs[0]}
if [ ! -f "$cache/unpacked.stamp" ] || [ "$(cat "$cache/unpacked.stamp")" != "$kdeb $bdeb" ]; then
  log "unpacking $(basename "$kdeb") and $(basename "$bdeb")"
  rm -rf "$cache/kroot" "$cache/busybox"
  dpkg-deb -x "$kdeb" "$cache/kroot"
  dpkg-deb -x "$bdeb" "$cache/busybox"
  echo "$kdeb $bdeb" >"$cache/unpacked.stamp"
fi
kvers=("$cache"/kroot/lib/modules/*)
kver=${kvers[0]##*/}
vmlinuz="$cache/kroot/boot/vmlinuz-$kver"
board_dtb="$cache/kroot/usr/lib/linux-image-$kver/imx6q-sabrelite.dtb"
{ [ -f "$vmlinuz" ] && [ -f "$board_dtb" ]; } || die "kernel deb lacks vmlinuz or the sabrelite DTB"

# --- what we test: the armhf library, its NEEDED libraries and the tools -------------
lib=$(find "$build" -maxdepth 2 -name 'libcmpiIPMI_RecordLogProvider.so.*.*' -type f | head -n1)
[ -n "$lib" ] || die "no libcmpiIPMI_RecordLogProvider.so in $build: build it first"
arm-linux-gnueabihf-readelf -h "$lib" | grep -q 'Machine:.*ARM' || die "$lib is not an ARM build"
tool_printenv=$(find "$build" -path "$build/kernel-tier" -prune -o -name fw_printenv -type f -perm -u+x -print | head -n1)
tool_setenv=$(find "$build" -path "$build/kernel-tier" -prune -o -name fw_setenv \( -type f -o -type l \) -print | head -n1)
{ [ -n "$tool_printenv" ] && [ -n "$tool_setenv" ]; } || die "fw_printenv/fw_setenv not built in $build"

rm -rf "$work"
mkdir -p "$work"
payload="$work/payload-root"
mkdir -p "$payload/lib" "$payload/usr/bin" "$payload/ktier"

find_lib() { # find_lib <soname>: where the armhf library of that name is
  local name=$1 d hit
  hit=$(find "$build" -name "$name" \( -type f -o -type l \) -not -path '*/kernel-tier/*' | head -n1)
  [ -n "$hit" ] && { echo "$hit"; return; }
  for d in "$cross_lib" "$sysroot/lib/arm-linux-gnueabihf" "$sysroot/usr/lib/arm-linux-gnueabihf"; do
    [ -e "$d/$name" ] && { echo "$d/$name"; return; }
  done
  return 1
}
needed() { arm-linux-gnueabihf-readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
copy_closure() { # copy the NEEDED closure of the given ELF files into $payload/lib
  local queue=("$@") f n src
  while [ ${#queue[@]} -gt 0 ]; do
    f=${queue[0]}; queue=("${queue[@]:1}")
    for n in $(needed "$f"); do
      [ -e "$payload/lib/$n" ] && continue
      src=$(find_lib "$n") || die "NEEDED $n of $(basename "$f") not found"
      cp -L "$src" "$payload/lib/$n"
      queue+=("$payload/lib/$n")
    done
  done
}
cp -L "$tool_printenv" "$payload/usr/bin/fw_printenv"
cp -L "$tool_setenv" "$payload/usr/bin/fw_setenv"
for f in "$(dirname "$lib")"/libcmpiIPMI_RecordLogProvider.so*; do cp -P "$f" "$payload/lib/"; done
interp=$(arm-linux-gnueabihf-readelf -l "$payload/usr/bin/fw_printenv" |
         sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
[ -n "$interp" ] || die "fw_printenv has no program interpreter"
mkdir -p "$payload$(dirname "$interp")"
cp -L "$cross_lib/$(basename "$interp")" "$payload$interp"
copy_closure "$payload/usr/bin/fw_printenv" "$payload/usr/bin/fw_setenv" "$lib"
checker() { python3 "$here/check_image.py" "$@"; }
cp "$here/guest/scenario.sh" "$payload/ktier/"
checker guard >"$payload/ktier/guard.bin"
mkdir -p "$payload/ktier/expect"
for n in defaults before-serial boot1 boot2 boot1-big boot2-big; do
  checker expect "$n" >"$payload/ktier/expect/$n"
done
checker big-part a >"$payload/ktier/big1"
checker big-part A >"$payload/ktier/big2"
log "payload: $(cd "$payload" && find . -type f -o -type l | sort | tr '\n' ' ')"
(cd "$payload" && find . | cpio -o -H newc --quiet | gzip -9) >"$work/payload.cpio.gz"

# --- base initramfs: busybox as /init shell, the kernel modules the boards need ------
base="$work/base-root"
mkdir -p "$base"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,tmp,etc,mnt}
cp "$cache/busybox/bin/busybox" "$base/bin/busybox"
ln -s busybox "$base/bin/sh"
cp "$here/guest/init" "$base/init"
chmod 755 "$base/init"
modules=(imx2_wdt gpio-mxc spi-imx ofpart spi-nor nandsim virtio_mmio virtio_blk)
mdir="$cache/kroot/lib/modules/$kver"
[ -f "$mdir/modules.dep" ] || depmod -b "$cache/kroot" "$kver"
want=()
for m in "${modules[@]}"; do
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
(cd "$base" && find . | cpio -o -H newc --quiet | gzip -9) >"$work/base.cpio.gz"
cat "$work/base.cpio.gz" "$work/payload.cpio.gz" >"$work/initrd.cpio.gz"

# --- the sabrelite DTB with SPI NOR partitions ---------------------------------------
# QEMU's i.MX6 has no SDMA: the SPI controller must not ask for DMA.
spi=/soc/bus@2000000/spba-bus@2000000/spi@2008000
dtb="$work/sabrelite-ktier.dtb"
cp "$board_dtb" "$dtb"
fdtput -d "$dtb" "$spi" dmas
fdtput -d "$dtb" "$spi" dma-names
fdtput -c "$dtb" "$spi/flash@0/partitions"
fdtput -t s "$dtb" "$spi/flash@0/partitions" compatible fixed-partitions
fdtput -t u "$dtb" "$spi/flash@0/partitions" '#address-cells' 1
fdtput -t u "$dtb" "$spi/flash@0/partitions" '#size-cells' 1
# label:offset:size, created last to first because fdtput -c prepends.
nor_parts=(ktier-boot:0x0:0x100000 ktier-env-a:0x100000:0x10000
           ktier-env-b:0x110000:0x10000 ktier-env-solo:0x120000:0x10000)
for ((i = ${#nor_parts[@]} - 1; i >= 0; i--)); do
  IFS=: read -r label off size <<<"${nor_parts[$i]}"
  node="$spi/flash@0/partitions/partition@$(printf '%x' "$off")"
  fdtput -c "$dtb" "$node"
  fdtput -t s "$dtb" "$node" label "$label"
  fdtput -t u "$dtb" "$node" reg $((off)) $((size))
done

# --- booting --------------------------------------------------------------------------
boot() { # boot <layout> <n> <log> <qemu args...>
  local layout=$1 n=$2 out=$3; shift 3
  local t0=$SECONDS rc=0
  timeout "$boot_timeout" qemu-system-arm "$@" -no-reboot -display none -monitor none \
    -kernel "$vmlinuz" -initrd "$work/initrd.cpio.gz" </dev/null >"$out" 2>&1 || rc=$?
  echo "KTIER-HOST: $layout boot $n took $((SECONDS - t0)) s, qemu status $rc" >>"$out"
}
nor_boot() {
  boot nor "$1" "$work/nor/boot$1.log" -M sabrelite -m 512 -dtb "$dtb" \
    -drive if=mtd,format=raw,file="$work/nor/nor.img" -serial null -serial stdio \
    -append "console=ttymxc1 loglevel=3 panic=-1 KTIER_LAYOUT=nor KTIER_BOOT=$1"
}
nand_boot() {
  boot nand "$1" "$work/nand/boot$1.log" -M virt,highmem=off -cpu cortex-a15 -m 256 -nic none \
    -drive if=none,format=raw,file="$work/nand/dump.img",id=dump \
    -device virtio-blk-device,drive=dump -serial stdio \
    -append "console=ttyAMA0 loglevel=3 panic=-1 KTIER_LAYOUT=nand KTIER_BOOT=$1 KTIER_BAD=2,9 \
nandsim.id_bytes=0x20,0xa1,0x00,0x15 nandsim.overridesize=6 nandsim.parts=8,8 nandsim.badblocks=2,9"
}

# Host-side checks of the flash bytes, after each boot.
nor_check() { # the bytes the guest left in nor.img after boot $1
  local img="$work/nor/nor.img" e="$work/expect"
  local a=0x100000 b=0x110000 s=0x120000
  local -a guards=(--guard $((a)):0x1000 --guard $((a + 0x2800)):0x1800
                   --guard $((b)):0x1000 --guard $((b + 0x2800)):0x1800
                   --guard $((s + 0x1000)):0x1000)
  if [ "$1" = 1 ]; then
    checker image "$img" --erase 0x1000 "${guards[@]}" \
      --copy $((a + 0x1000)):0x1800:1:"$e/boot1" --copy $((b + 0x1000)):0x1800:0:"$e/before-serial" \
      --copy $((s)):0x1000:-:"$e/boot1"
  else
    checker image "$img" --erase 0x1000 "${guards[@]}" \
      --copy $((a + 0x1000)):0x1800:0:"$e/boot1" --copy $((b + 0x1000)):0x1800:1:"$e/boot2" \
      --copy $((s)):0x1000:-:"$e/boot2"
  fi
}
nand_check() { # the dump of both NAND partitions after boot $1 (mtd0 at 0, mtd1 at 1 MiB)
  local img="$work/nand/dump.img" e="$work/expect"
  local -a common=(--erase 0x20000 --bad 2 --bad 9
                   --guard 0x90000:0x10000 --guard 0x150000:0x10000)
  if [ "$1" = 1 ]; then
    checker image "$img" "${common[@]}" \
      --copy 0x40000:0x30000:3:"$e/boot1" --copy 0x100000:0x30000:4:"$e/boot1-big"
  else
    checker image "$img" "${common[@]}" \
      --copy 0x40000:0x30000:5:"$e/boot2-big" --copy 0x100000:0x30000:4:"$e/boot1-big"
  fi
}

# Expected variable lists at the end of each boot (the guest runs the same scenario).
cp -r "$payload/ktier/expect" "$work/expect"

results="$work/results"
: >"$results"
report() { # report <layout> <boot> <log>: print the guest's checks, record the outcome
  local layout=$1 n=$2 out=$3
  tr -d '\r' <"$out" | grep -E '^(KTIER-(CHECK|RESULT|INFO|HOST):|    (stdout|stderr)\|)' |
    sed "s/^/  [$layout $n] /" || true
  if tr -d '\r' <"$out" | grep -qE '^KTIER-RESULT: PASS [0-9]+/[0-9]+$'; then
    echo "PASS $layout boot $n guest" >>"$results"
  else
    tr -d '\r' <"$out" | grep -q '^KTIER-RESULT:' || {
      echo "  [$layout $n] no KTIER-RESULT sentinel (timeout or crash); last console lines:"
      tr -d '\r' <"$out" | tail -n 25 | sed 's/^/    | /'
    }
    echo "FAIL $layout boot $n guest" >>"$results"
  fi
}
host_check() { # host_check <layout> <boot> <function>
  local out
  if out=$("$3" "$2" 2>&1); then
    printf '%s\n' "$out" | sed "s/^/  [$1 $2 host] /"
    echo "PASS $1 boot $2 flash bytes" >>"$results"
  else
    printf '%s\n' "$out" | sed "s/^/  [$1 $2 host] /"
    echo "FAIL $1 boot $2 flash bytes" >>"$results"
  fi
}

run_nor() {
  mkdir -p "$work/nor"
  checker nor-image "$work/nor/nor.img"    # 2 MiB of 0xFF with guard patterns around the copies
  nor_boot 1
  { report nor 1 "$work/nor/boot1.log"; host_check nor 1 nor_check; } >"$work/nor/report1"
  nor_boot 2
  { report nor 2 "$work/nor/boot2.log"; host_check nor 2 nor_check; } >"$work/nor/report2"
}
run_nand() {
  mkdir -p "$work/nand"
  truncate -s 2M "$work/nand/dump.img"   # zeros: the guest knows there is nothing to restore
  nand_boot 1
  { report nand 1 "$work/nand/boot1.log"; host_check nand 1 nand_check; } >"$work/nand/report1"
  nand_boot 2
  { report nand 2 "$work/nand/boot2.log"; host_check nand 2 nand_check; } >"$work/nand/report2"
}

layouts=${KTIER_LAYOUTS:-nor nand}   # both by default; one for a quicker look
log "kernel $kver; booting guests for: $layouts (in parallel)"
t0=$SECONDS
pids=()
for l in $layouts; do
  case $l in nor) run_nor & ;; nand) run_nand & ;; *) die "unknown layout $l" ;; esac
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done
for l in $layouts; do
  for n in 1 2; do [ -f "$work/$l/report$n" ] && cat "$work/$l/report$n"; done
done
sed 's/^/  /' "$results"
stages=$((4 * $(wc -w <<<"$layouts")))
total=$(wc -l <"$results")
failed=$(grep -c '^FAIL' "$results" || true)
# Single checks: the guest's KTIER-CHECK lines and the host's flash-byte checks; a boot
# without its sentinel counts as one more failure.
reports=("$work"/*/report[12])
checks_passed=$(cat "${reports[@]}" | grep -cE '^  \[[a-z]+ [12]( host)?\] (KTIER-CHECK: )?PASS ' || true)
checks_failed=$(cat "${reports[@]}" | grep -cE '^  \[[a-z]+ [12]( host)?\] (KTIER-CHECK: )?FAIL |no KTIER-RESULT sentinel' || true)
log "$((total - failed)) of $stages stages passed in $((SECONDS - t0)) s (artefacts in $work)"
if [ "$total" -ne "$stages" ] || [ "$failed" -ne 0 ]; then
  [ "$checks_failed" -gt 0 ] || checks_failed=1
  log "FAILED"
  echo "kernel-tier: $checks_passed passed, $checks_failed failed"
  exit 1
fi
log "PASSED"
echo "kernel-tier: $checks_passed passed, $checks_failed failed"
