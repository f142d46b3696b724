#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Real-kernel tier: boots 32-bit ARM Linux guests under qemu-system-arm with real MTD
# devices and runs the armhf build of the library and its fw_printenv/fw_setenv tools in
# them, on real /dev/mtdN nodes and a real /etc/fw_env.config.
#
# Scenario layouts (each boots twice on the same flash; the guest runs guest/scenario.sh):
#   nor        the sabrelite board's SPI NOR (sst25vf016b, 4 KiB erase blocks), backed by
#              nor.img on the host; a two-copy and a one-copy layout on three partitions.
#   nand       nandsim on the virt board (128 KiB erase blocks, blocks 2 and 9 bad: one at
#              the start of copy 0's range, one inside copy 1's data), two copies. nandsim
#              lives in guest RAM, so the guest dumps both partitions to a virtio disk at
#              the end of a boot and the next boot writes the good blocks back first.
#   ast-pair   the AST2600 BMC SoC (ast2600-evb) with its own SPI flash controller and
#   ast-split  the FMC flash (64 MiB, 4 KiB sectors) backed by fmc.img: two copies in
#   ast-solo   the evb DTB's environment partition, one in each of env-a/env-b (a DTB variant),
#              one copy alone (see ast_layout in guest/lib.sh).
# Power-cut sweeps (powercut.py, guest/powercut.sh), on the three AST2600 layouts:
#   cuts-ast-pair, cuts-ast-split, cuts-ast-solo: KTIER_CUTS cuts each (default 24), in
#   chains of KTIER_CHAIN cuts (default 8) on a flash file of their own; QEMU is killed
#   while the guest writes generations, at times drawn from KTIER_SEED (default: a fresh
#   seed, printed).
#
# KTIER_LAYOUTS picks layouts (default all of the above); KTIER_JOBS the number of boots
# run at the same time (default from the CPUs this process may use); KTIER_BOOT_TIMEOUT
# limits each boot (default 150 s). The guest reports every check on its console; after
# each boot the flash bytes are checked from outside by check_image.py or powercut.py.
# Exit status 0 only if every check passed.
#
# Usage: tests/kernel/run.sh <armhf-build-dir> [<root-of-files-under-test>]
# The files under test (library, tools, SEL stand-in) come from the build directory, or
# from the second argument, a directory tree that holds them (an unpacked package, an
# install DESTDIR). Kernel and busybox come from Debian's archive as files (never
# installed) and are cached under .deps/kernel-tier/; run artefacts go to
# <armhf-build-dir>/kernel-tier/.
set -euo pipefail

[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: $0 <armhf-build-dir> [<files-root>]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
files_root=$(cd "${2:-$1}" && pwd)
cache="$root/.deps/kernel-tier"
work="$build/kernel-tier"
sysroot="$root/.deps/armhf-sysroot"
cross_lib=/usr/arm-linux-gnueabihf/lib
boot_timeout=${KTIER_BOOT_TIMEOUT:-150}

log() { printf '[kernel-tier] %s\n' "$*"; }
die() { printf '[kernel-tier] ERROR: %s\n' "$*" >&2; exit 1; }

# --- host tools -------------------------------------------------------------------
. "$root/tests/support/guest_kernel.sh"
need_commands qemu-system-arm:qemu-system-arm cpio:cpio depmod:kmod fdtput:device-tree-compiler \
              dtc:device-tree-compiler xz:xz-utils python3:python3 \
              arm-linux-gnueabihf-readelf:binutils-arm-linux-gnueabihf
[ -f "$sysroot/lib/arm-linux-gnueabihf/libz.so.1" ] || bash "$root/scripts/deps.sh"

# --- kernel and busybox, fetched once as files --------------------------------------
guest_kernel "$cache" armhf linux-image-armmp
board_dtb="$cache/kroot/usr/lib/linux-image-$kver/imx6q-sabrelite.dtb"
evb_dtb="$cache/kroot/usr/lib/linux-image-$kver/aspeed-ast2600-evb.dtb"
{ [ -f "$vmlinuz" ] && [ -f "$board_dtb" ] && [ -f "$evb_dtb" ]; } ||
  die "kernel deb lacks vmlinuz, the sabrelite DTB or the AST2600 evb DTB"

# --- what we test: the armhf library, its NEEDED libraries and the tools -------------
# gather_guest_files <from> <dest>: puts the files under test, found anywhere in the tree
# <from> (a build directory, or an unpacked package or install tree), into the guest
# root <dest>: the library with its links in /lib, fw_printenv, fw_setenv and fw_envcheck in
# /usr/bin, the program interpreter, and the NEEDED closure of all of them (the SEL
# library, libz, libc), each taken from <from> first, then from the cross toolchain's
# libraries and the armhf sysroot.
gather_guest_files() {
  local from=$1 dest=$2 lib printenv setenv envcheck interp f
  local -a skip=(-path "$from/kernel-tier" -prune -o)
  lib=$(find "$from" "${skip[@]}" -name 'libcmpiIPMI_RecordLogProvider.so.*.*' -type f -print | head -n1)
  [ -n "$lib" ] || die "no libcmpiIPMI_RecordLogProvider.so in $from: build it first"
  arm-linux-gnueabihf-readelf -h "$lib" | grep 'Machine:.*ARM' >/dev/null || die "$lib is not an ARM build"
  printenv=$(find "$from" "${skip[@]}" -name fw_printenv -type f -perm -u+x -print | head -n1)
  setenv=$(find "$from" "${skip[@]}" -name fw_setenv \( -type f -o -type l \) -print | head -n1)
  envcheck=$(find "$from" "${skip[@]}" -name fw_envcheck -type f -perm -u+x -print | head -n1)
  { [ -n "$printenv" ] && [ -n "$setenv" ] && [ -n "$envcheck" ]; } ||
    die "fw_printenv/fw_setenv/fw_envcheck not found in $from"
  log "files under test: ${lib#"$from"/}, ${printenv#"$from"/}, ${setenv#"$from"/}," \
      "${envcheck#"$from"/} in $from"
  mkdir -p "$dest/lib" "$dest/usr/bin"
  cp -L "$printenv" "$dest/usr/bin/fw_printenv"
  cp -L "$setenv" "$dest/usr/bin/fw_setenv"
  cp -L "$envcheck" "$dest/usr/bin/fw_envcheck"
  for f in "$(dirname "$lib")"/libcmpiIPMI_RecordLogProvider.so*; do cp -P "$f" "$dest/lib/"; done
  interp=$(arm-linux-gnueabihf-readelf -l "$dest/usr/bin/fw_printenv" |
           sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
  [ -n "$interp" ] || die "fw_printenv has no program interpreter"
  mkdir -p "$dest$(dirname "$interp")"
  if [ -e "$from$interp" ]; then  # a root of its own (an unpacked package set) brings it
    cp -L "$from$interp" "$dest$interp"
  else
    cp -L "$cross_lib/$(basename "$interp")" "$dest$interp"
  fi
  find_lib() { # find_lib <soname>: where the armhf library of that name is
    local name=$1 d hit
    hit=$(find "$from" "${skip[@]}" -name "$name" \( -type f -o -type l \) -print | head -n1)
    [ -n "$hit" ] && { echo "$hit"; return; }
    for d in "$cross_lib" "$sysroot/lib/arm-linux-gnueabihf" "$sysroot/usr/lib/arm-linux-gnueabihf"; do
      [ -e "$d/$name" ] && { echo "$d/$name"; return; }
    done
    return 1
  }
  needed() { arm-linux-gnueabihf-readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
  local -a queue=("$dest/usr/bin/fw_printenv" "$dest/usr/bin/fw_setenv"
                  "$dest/usr/bin/fw_envcheck" "$lib")
  local n src
  while [ ${#queue[@]} -gt 0 ]; do
    f=${queue[0]}; queue=("${queue[@]:1}")
    for n in $(needed "$f"); do
      [ -e "$dest/lib/$n" ] && continue
      src=$(find_lib "$n") || die "NEEDED $n of $(basename "$f") not found"
      cp -L "$src" "$dest/lib/$n"
      queue+=("$dest/lib/$n")
    done
  done
}

rm -rf "$work"
mkdir -p "$work"
payload="$work/payload-root"
mkdir -p "$payload/ktier"
gather_guest_files "$files_root" "$payload"
checker() { python3 "$here/check_image.py" "$@"; }
cp "$here/guest/lib.sh" "$here/guest/scenario.sh" "$here/guest/powercut.sh" \
   "$root/tests/support/guest_checks.sh" "$payload/ktier/"
checker guard >"$payload/ktier/guard.bin"
mkdir -p "$payload/ktier/expect"
for n in defaults before-serial boot1 boot2 boot1-big boot2-big boot1-wide boot2-wide; do
  checker expect "$n" >"$payload/ktier/expect/$n"
done
checker big-part a >"$payload/ktier/big1"
checker big-part A >"$payload/ktier/big2"
log "payload: $(cd "$payload" && find . -type f -o -type l | sort | tr '\n' ' ')"
(cd "$payload" && find . | cpio -o -H newc --quiet | gzip -9) >"$work/payload.cpio.gz"

# --- base initramfs: busybox as /init shell, the kernel modules the boards need ------
guest_base_initramfs "$cache" "$work/base-root" "$here/guest/init" "$work/base.cpio.gz" \
  imx2_wdt gpio-mxc spi-imx ofpart spi-nor nandsim virtio_mmio virtio_blk spi-aspeed-smc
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

# --- the AST2600 evb DTB, and a variant with two environment partitions -------------
# The guest finds the evb DTB's boot-loader partition (at 0) and its environment partition
# (at 0xe0000) by the labels the DTB gives them, read here from the DTB itself.
evb_dts="$work/ast2600-evb.dts"
dtc -q -I dtb -O dts -o "$evb_dts" "$evb_dtb"
partition_label() { # partition_label <dts> <unit address>: label of the flash partition there
  awk -v at="@$2 {" '/partitions \{/ { p = 1 }
       p && index($0, at) { f = 1 }
       f && /label = / { sub(/.*label = "/, ""); sub(/".*/, ""); print; exit }' "$1"
}
loader_part=$(partition_label "$evb_dts" 0)
env_part=$(partition_label "$evb_dts" e0000)
[ -n "$loader_part" ] && [ -n "$env_part" ] || die "cannot read the evb DTB's flash partitions"
# The variant replaces the environment partition (128 KiB at 0xe0000) by env-a and env-b
# (64 KiB each).
evb_split_dtb="$work/ast2600-evb-split.dtb"
awk '/partitions \{/ { p = 1 }
     p && /@e0000 \{/ { print "\t\t\t\t\tenv-a@e0000 {\n\t\t\t\t\t\treg = <0xe0000 0x10000>;"
                        print "\t\t\t\t\t\tlabel = \"env-a\";\n\t\t\t\t\t};"
                        print "\t\t\t\t\tenv-b@f0000 {\n\t\t\t\t\t\treg = <0xf0000 0x10000>;"
                        print "\t\t\t\t\t\tlabel = \"env-b\";\n\t\t\t\t\t};"
                        skip = 1; next }
     skip && /};/ { skip = 0; next }
     !skip' "$evb_dts" | dtc -q -I dts -O dtb -o "$evb_split_dtb" -
dtc -q -I dtb -O dts -o "$work/ast2600-evb-split.dts" "$evb_split_dtb"
grep -q 'label = "env-b"' "$work/ast2600-evb-split.dts" || die "cannot make the env-a/env-b DTB"

# --- booting --------------------------------------------------------------------------
# Every board: the crypto self-tests are skipped (they take a second of TCG time and
# test nothing of ours).
common_append="loglevel=3 panic=-1 cryptomgr.notests"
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
    -append "console=ttymxc1 $common_append KTIER_LAYOUT=nor KTIER_BOOT=$1"
}
nand_boot() {
  boot nand "$1" "$work/nand/boot$1.log" -M virt,highmem=off -cpu cortex-a15 -m 256 -nic none \
    -drive if=none,format=raw,file="$work/nand/dump.img",id=dump \
    -device virtio-blk-device,drive=dump -serial stdio \
    -append "console=ttyAMA0 $common_append KTIER_LAYOUT=nand KTIER_BOOT=$1 KTIER_BAD=2,9 \
nandsim.id_bytes=0x20,0xa1,0x00,0x15 nandsim.overridesize=6 nandsim.parts=8,8 nandsim.badblocks=2,9"
}
# The AST2600 evb: 2 Cortex-A7, 1 GiB; the first serial port is UART5 (ttyS4). vmalloc=
# makes room for the flash controllers' 256 MiB windows. The FMC flash is drive 0.
ast_dtb() { if [ "$1" = ast-split ]; then echo "$evb_split_dtb"; else echo "$evb_dtb"; fi; }
ast_qemu=(qemu-system-arm -M ast2600-evb -no-reboot -display none -monitor none -serial stdio
          -kernel "$vmlinuz" -initrd "$work/initrd.cpio.gz")
ast_append="console=ttyS4,115200n8 vmalloc=768M $common_append KTIER_LOADER_PART=$loader_part KTIER_ENV_PART=$env_part"
ast_boot() { # ast_boot <layout> <n>
  boot "$1" "$2" "$work/$1/boot$2.log" -M ast2600-evb -dtb "$(ast_dtb "$1")" -serial stdio \
    -drive file="$work/$1/fmc.img",format=raw,if=mtd \
    -append "$ast_append KTIER_LAYOUT=$1 KTIER_BOOT=$2"
}
# Where the copies of the AST2600 layouts lie on the FMC chip (start:length): the
# partitions at 0xe0000, two 64 KiB copies or one.
ast_copies() { if [ "$1" = ast-solo ]; then echo 0xe0000:0x10000; else echo 0xe0000:0x20000; fi; }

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
# ast_check <layout> <boot>: boot 1 writes five times (copy 1 current at its end, copy 0
# holding the list before the large variable), boot 2 once more (copy 0 current). The
# whole 64 MiB chip outside the copies must still hold its pattern.
ast_check() {
  local l=$1 img="$work/$1/fmc.img" e="$work/expect"
  local -a args=(--erase 0x1000 --chip-except "$(ast_copies "$l")")
  if [ "$l" = ast-solo ]; then
    checker image "$img" "${args[@]}" --copy 0xe0000:0x10000:-:"$e/boot$2-wide"
  elif [ "$2" = 1 ]; then
    checker image "$img" "${args[@]}" \
      --copy 0xe0000:0x10000:0:"$e/boot1" --copy 0xf0000:0x10000:1:"$e/boot1-wide"
  else
    checker image "$img" "${args[@]}" \
      --copy 0xe0000:0x10000:1:"$e/boot2-wide" --copy 0xf0000:0x10000:0:"$e/boot1-wide"
  fi
}

# Expected variable lists at the end of each boot (the guest runs the same scenario).
cp -r "$payload/ktier/expect" "$work/expect"

report() { # report <layout> <boot> <log> <results>: print the guest's checks, record the outcome
  local layout=$1 n=$2 out=$3 results=$4
  tr -d '\r' <"$out" | grep -E '^(KTIER-(CHECK|RESULT|INFO|HOST):|    (stdout|stderr)\|)' |
    sed "s/^/  [$layout $n] /" || true
  if tr -d '\r' <"$out" | grep -E '^KTIER-RESULT: PASS [0-9]+/[0-9]+$' >/dev/null; then
    echo "PASS $layout boot $n guest" >>"$results"
  else
    tr -d '\r' <"$out" | grep '^KTIER-RESULT:' >/dev/null || {
      echo "  [$layout $n] no KTIER-RESULT sentinel (timeout or crash); last console lines:"
      tr -d '\r' <"$out" | tail -n 25 | sed 's/^/    | /'
    }
    echo "FAIL $layout boot $n guest" >>"$results"
  fi
}
host_check() { # host_check <layout> <boot> <results> <command...>
  local layout=$1 n=$2 results=$3 out; shift 3
  if out=$("$@" 2>&1); then
    printf '%s\n' "$out" | sed "s/^/  [$layout $n host] /"
    echo "PASS $layout boot $n flash bytes" >>"$results"
  else
    printf '%s\n' "$out" | sed "s/^/  [$layout $n host] /"
    echo "FAIL $layout boot $n flash bytes" >>"$results"
  fi
}

# --- the jobs: one per scenario layout, one per chain of power cuts --------------------
# Each job writes $work/<job>/report and $work/<job>/results (one PASS|FAIL line per
# stage) and records in $work/<job>/stages how many stages it must pass.
run_scenario() { # run_scenario <layout>: two boots on the same flash, each checked from outside
  local l=$1 d="$work/$1" n
  mkdir -p "$d"
  echo 4 >"$d/stages"
  : >"$d/results"
  case $l in
    nor) checker nor-image "$d/nor.img" ;;     # 2 MiB of 0xFF with guard patterns around the copies
    nand) truncate -s 2M "$d/dump.img" ;;      # zeros: the guest knows there is nothing to restore
    ast-*) checker chip-image "$d/fmc.img" 0x4000000 --blank "$(ast_copies "$l")" ;;
  esac
  for n in 1 2; do
    case $l in
      nor) nor_boot "$n" ;;
      nand) nand_boot "$n" ;;
      ast-*) ast_boot "$l" "$n" ;;
    esac
    report "$l" "$n" "$d/boot$n.log" "$d/results"
    case $l in
      nor) host_check nor "$n" "$d/results" nor_check "$n" ;;
      nand) host_check nand "$n" "$d/results" nand_check "$n" ;;
      ast-*) host_check "$l" "$n" "$d/results" ast_check "$l" "$n" ;;
    esac
  done >"$d/report"
}
run_chain() { # run_chain <layout> <chain> <cuts> <seed>: one chain of power cuts
  local l=$1 d="$work/cuts-$1.$2"
  mkdir -p "$d"
  echo $((2 * $3 + 1)) >"$d/stages"
  python3 "$here/powercut.py" chain --layout "$l" --chain "$2" --cuts "$3" --seed "$4" \
    --work "$d" --timeout "$boot_timeout" --append "$ast_append" -- "${ast_qemu[@]}" -dtb "$(ast_dtb "$l")" \
    >"$d/report" 2>&1 || true
  [ -f "$d/results" ] || echo "FAIL cuts-$1.$2: the chain did not run to its end" >"$d/results"
}

layouts=${KTIER_LAYOUTS:-nor nand ast-pair ast-split ast-solo cuts-ast-pair cuts-ast-split cuts-ast-solo}
cuts=${KTIER_CUTS:-24}
chain_len=${KTIER_CHAIN:-8}
seed=${KTIER_SEED:-$(od -An -N3 -tu4 /dev/urandom | tr -d ' ')}
# An AST2600 boot keeps about 1.4 host CPUs busy on average (two vCPU threads, QEMU's
# I/O), less while it waits: two boots per three CPUs, rounded up (two on two CPUs).
cpus=$(nproc)
jobs_max=${KTIER_JOBS:-$(( (cpus * 2 + 2) / 3 ))}

# The chains first: they are the long jobs.
job_list=()
li=0
for l in $layouts; do
  case $l in
    cuts-ast-pair | cuts-ast-split | cuts-ast-solo)
      li=$((li + 1))
      left=$cuts c=0
      while [ "$left" -gt 0 ]; do
        c=$((c + 1))
        n=$(( left < chain_len ? left : chain_len ))
        job_list+=("chain ${l#cuts-} $c $n $((seed + 100 * li + c))")
        left=$((left - n))
      done ;;
    nor | nand | ast-pair | ast-split | ast-solo) ;;
    *) die "unknown layout $l" ;;
  esac
done
for l in $layouts; do
  case $l in nor | nand | ast-*) job_list+=("scenario $l") ;; esac
done

chains=0
for job in "${job_list[@]}"; do [[ $job == chain* ]] && chains=$((chains + 1)); done
log "kernel $kver; ${#job_list[@]} jobs ($((${#job_list[@]} - chains)) scenario layouts," \
  "$chains chains of power cuts), at most $jobs_max at a time ($cpus CPUs), for the layouts: $layouts"
case " $layouts " in *" cuts-"*) log "power cuts: $cuts per layout, chains of $chain_len, seed $seed" ;; esac
t0=$SECONDS
for job in "${job_list[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
  read -ra w <<<"$job"
  case ${w[0]} in
    chain) run_chain "${w[1]}" "${w[2]}" "${w[3]}" "${w[4]}" & ;;
    scenario) run_scenario "${w[1]}" & ;;
  esac
done
wait
elapsed=$((SECONDS - t0))

# --- report ------------------------------------------------------------------------------
dirs=()
for job in "${job_list[@]}"; do
  read -ra w <<<"$job"
  case ${w[0]} in
    chain) dirs+=("$work/cuts-${w[1]}.${w[2]}") ;;
    scenario) dirs+=("$work/${w[1]}") ;;
  esac
done
stages=0 total=0 failed=0
for d in "${dirs[@]}"; do
  cat "$d/report"
  stages=$((stages + $(cat "$d/stages")))
  total=$((total + $(wc -l <"$d/results")))
  failed=$((failed + $(grep -c '^FAIL' "$d/results" || true)))
done
for d in "${dirs[@]}"; do sed 's/^/  /' "$d/results"; done
sweep_ok=1
chain_results=("$work"/cuts-*/results.json)
if [ -e "${chain_results[0]}" ]; then
  log "power-cut sweep (seed $seed): cuts by the phase they fell in and what the next load gave"
  python3 "$here/powercut.py" summary "${chain_results[@]}" || sweep_ok=0
fi
# Single checks: the guest's KTIER-CHECK lines and the host's flash-byte checks; a boot
# without its sentinel counts as one more failure.
reports=()
for d in "${dirs[@]}"; do reports+=("$d/report"); done
check_line='^  \[[a-z0-9.-]+ [0-9]+( host)?\] (KTIER-CHECK: )?'
checks_passed=$(cat "${reports[@]}" | grep -cE "${check_line}PASS " || true)
checks_failed=$(cat "${reports[@]}" | grep -cE "${check_line}FAIL |no KTIER-RESULT sentinel|no '[A-Z-]+: PASS' line|no power cut happened" || true)
log "$((total - failed)) of $stages stages passed in $elapsed s (artefacts in $work)"
if [ "$total" -ne "$stages" ] || [ "$failed" -ne 0 ] || [ "$sweep_ok" -ne 1 ]; then
  [ "$checks_failed" -gt 0 ] || checks_failed=1
  log "FAILED"
  echo "kernel-tier: $checks_passed passed, $checks_failed failed"
  exit 1
fi
log "PASSED"
echo "kernel-tier: $checks_passed passed, $checks_failed failed"
