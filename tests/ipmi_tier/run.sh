#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Real-SEL tier: boots Debian's x86-64 kernel under qemu-system-x86_64 with QEMU's
# simulated BMC (ipmi-bmc-sim behind a KCS interface) and runs, in the guest, the
# provider loaded by cmpi_host with the SEL library over the Linux IPMI driver,
# against the BMC's real SEL. Two guests boot in parallel, each on a fresh BMC: one
# runs the x86-64 build, the other the i386 build (the kernel's 32-bit ioctl layout).
# Each guest reports every check on its console and ends with "SELTIER-RESULT: PASS
# n/n"; the host then counts the failure reports that console_log put on the console.
# Exit status 0 only if every check passed.
#
# Usage: tests/ipmi_tier/run.sh <x86-64 build dir> <i386 build dir>
# Both builds link the provider with the IPMI SEL library (presets ipmi and ipmi-i386).
# Kernel and busybox come from Debian's archive as files (never installed) and are
# cached under .deps/ipmi-tier/; run artefacts go to <x86-64 build dir>/ipmi-tier/.
# SELTIER_ABIS="64" or "32" runs one guest only.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 <x86-64 build dir> <i386 build dir>" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build64=$(cd "$1" && pwd)
build32=$(cd "$2" && pwd)
cache="$root/.deps/ipmi-tier"
work="$build64/ipmi-tier"
sysroot32="$root/.deps/i386-sysroot"
boot_timeout=${SELTIER_BOOT_TIMEOUT:-150}
abis=${SELTIER_ABIS:-64 32}
# The failing requests of the scenario, each of which writes one report to the console.
expected_reports=6

log() { printf '[ipmi-tier] %s\n' "$*"; }
die() { printf '[ipmi-tier] ERROR: %s\n' "$*" >&2; exit 1; }

# --- host tools -------------------------------------------------------------------
. "$root/tests/support/guest_kernel.sh"
need_commands qemu-system-x86_64:qemu-system-x86 cpio:cpio depmod:kmod gcc:gcc \
              i686-linux-gnu-gcc:gcc-i686-linux-gnu
[ -f "$sysroot32/lib/i386-linux-gnu/libz.so.1" ] || bash "$root/scripts/deps.sh"

# --- kernel and busybox, fetched once as files --------------------------------------
guest_kernel "$cache" amd64 linux-image-amd64

# --- what we test: both builds, their NEEDED libraries, the test client ---------------
rm -rf "$work"
mkdir -p "$work"
payload="$work/payload-root"
mkdir -p "$payload/seltier"

# Per ABI: the build, the directories its system libraries come from, its interpreter.
build_of() { [ "$1" = 64 ] && echo "$build64" || echo "$build32"; }
libdirs_of() {
  if [ "$1" = 64 ]; then echo /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu
  else echo /usr/i686-linux-gnu/lib "$sysroot32/lib/i386-linux-gnu"; fi
}
cc_of() { [ "$1" = 64 ] && echo gcc || echo i686-linux-gnu-gcc; }
elf_class_of() { [ "$1" = 64 ] && echo ELF64 || echo ELF32; }

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
add_abi() { # add_abi <64|32>: /abiNN/{bin,lib} of the payload, and the ABI's interpreter
  local abi=$1 build dest host lib
  build=$(build_of "$abi")
  dest="$payload/abi$abi"
  mkdir -p "$dest/bin" "$dest/lib"
  host="$build/tools/cmpi_host/cmpi_host"
  lib="$build/libcmpiIPMI_RecordLogProvider.so"
  [ -x "$host" ] && [ -e "$lib" ] || die "cmpi_host or the provider is not built in $build"
  readelf -h "$lib" | grep "Class:.*$(elf_class_of "$abi")" >/dev/null || die "$lib is not a $abi-bit build"
  needed "$lib" | grep -x 'libipmi_sel_linux.so.1' >/dev/null ||
    die "the provider in $build does not link the IPMI SEL library (configure with RLP_SEL_IMPL=ipmi)"
  cp -L "$host" "$dest/bin/cmpi_host"
  cp -P "$build"/libcmpiIPMI_RecordLogProvider.so* "$dest/lib/"
  cp -P "$build"/sel/ipmi/libipmi_sel_linux.so* "$dest/lib/"
  "$(cc_of "$abi")" -static -O2 -Wall -Wextra -Werror -o "$dest/bin/sel_client" "$here/sel_client.c"
  # The NEEDED closure, from the build and the ABI's system library directories.
  local queue=("$dest/bin/cmpi_host" "$lib") f n d src
  while [ ${#queue[@]} -gt 0 ]; do
    f=${queue[0]}; queue=("${queue[@]:1}")
    for n in $(needed "$f"); do
      [ -e "$dest/lib/$n" ] && continue
      src=""
      for d in $(libdirs_of "$abi"); do [ -e "$d/$n" ] && { src="$d/$n"; break; }; done
      [ -n "$src" ] || die "NEEDED $n of $(basename "$f") not found for the $abi-bit guest"
      cp -L "$src" "$dest/lib/$n"
      queue+=("$dest/lib/$n")
    done
  done
  local interp
  interp=$(readelf -l "$dest/bin/cmpi_host" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
  [ -n "$interp" ] || die "cmpi_host ($abi-bit) has no program interpreter"
  mkdir -p "$payload$(dirname "$interp")"
  for d in $(libdirs_of "$abi") /lib64; do
    [ -e "$d/$(basename "$interp")" ] && { cp -L "$d/$(basename "$interp")" "$payload$interp"; break; }
  done
  [ -f "$payload$interp" ] || die "no $interp for the $abi-bit guest"
}
for abi in $abis; do add_abi "$abi"; done
# Debug information only slows the initramfs down; the copies are stripped, the builds kept.
find "$payload" -type f \( -name '*.so*' -o -path '*/bin/*' \) -exec strip --strip-debug {} +
cp "$here/guest/scenario.sh" "$root/tests/support/guest_checks.sh" "$payload/seltier/"
(cd "$payload" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/payload.cpio.gz"

# --- base initramfs: busybox as /init shell, the IPMI driver's modules ----------------
guest_base_initramfs "$cache" "$work/base-root" "$here/guest/init" "$work/base.cpio.gz" \
  ipmi_msghandler ipmi_devintf ipmi_si
cat "$work/base.cpio.gz" "$work/payload.cpio.gz" >"$work/initrd.cpio.gz"
log "initramfs $(($(stat -c %s "$work/initrd.cpio.gz") / 1024)) KiB; kernel $kver"

# --- booting ----------------------------------------------------------------------------
boot() { # boot <abi>: one guest on a fresh simulated BMC
  local abi=$1 out="$work/boot$1.log" t0 rc=0
  t0=$(date +%s%N)
  timeout "$boot_timeout" qemu-system-x86_64 -accel tcg -M pc -m 512 -smp 1 -no-reboot \
    -display none -monitor none -serial stdio -net none \
    -device ipmi-bmc-sim,id=bmc0 -device isa-ipmi-kcs,bmc=bmc0 \
    -kernel "$vmlinuz" -initrd "$work/initrd.cpio.gz" \
    -append "console=ttyS0 quiet panic=-1 SELTIER_ABI=$abi" </dev/null >"$out" 2>&1 || rc=$?
  echo "SELTIER-HOST: $abi-bit guest took $((($(date +%s%N) - t0) / 1000000)) ms, qemu status $rc" >>"$out"
}

results="$work/results"
: >"$results"
report() { # report <abi>: print the guest's checks, the console's reports; record the outcome
  local abi=$1 out="$work/boot$1.log" console_reports
  tr -d '\r' <"$out" | grep -E '^(SELTIER-(CHECK|RESULT|INFO|HOST):|    (stdout|stderr)\|)' |
    sed "s/^/  [$abi-bit] /" || true
  console_reports=$(tr -d '\r' <"$out" | grep -cxF '[cmpiIPMI_RecordLog.cpp] Global Init failure' || true)
  if [ "$console_reports" -eq "$expected_reports" ]; then
    echo "  [$abi-bit host] PASS console_log put $console_reports failure reports on the console"
  else
    echo "  [$abi-bit host] FAIL console_log put $console_reports failure reports on the console, expected $expected_reports"
  fi
  if tr -d '\r' <"$out" | grep -E '^SELTIER-RESULT: PASS [0-9]+/[0-9]+$' >/dev/null &&
     [ "$console_reports" -eq "$expected_reports" ]; then
    echo "PASS $abi-bit guest" >>"$results"
  else
    tr -d '\r' <"$out" | grep '^SELTIER-RESULT:' >/dev/null || {
      echo "  [$abi-bit] no SELTIER-RESULT sentinel (timeout or crash); last console lines:"
      tr -d '\r' <"$out" | tail -n 25 | sed 's/^/    | /'
    }
    echo "FAIL $abi-bit guest" >>"$results"
  fi
}

log "booting guests for: $abis (in parallel), $SECONDS s after the start"
t0=$SECONDS
pids=()
for abi in $abis; do
  boot "$abi" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done
for abi in $abis; do report "$abi" >"$work/report$abi"; cat "$work/report$abi"; done
sed 's/^/  /' "$results"
guests=$(wc -w <<<"$abis")
failed=$(grep -c '^FAIL' "$results" || true)
checks_passed=$(cat "$work"/report* | grep -cE '^  \[[0-9]+-bit( host)?\] (SELTIER-CHECK: )?PASS ' || true)
checks_failed=$(cat "$work"/report* | grep -cE '^  \[[0-9]+-bit( host)?\] (SELTIER-CHECK: )?FAIL |no SELTIER-RESULT sentinel' || true)
log "$((guests - failed)) of $guests guests passed in $((SECONDS - t0)) s (artefacts in $work)"
if [ "$(wc -l <"$results")" -ne "$guests" ] || [ "$failed" -ne 0 ]; then
  [ "$checks_failed" -gt 0 ] || checks_failed=1
  log "FAILED"
  echo "ipmi-tier: $checks_passed passed, $checks_failed failed"
  exit 1
fi
log "PASSED"
echo "ipmi-tier: $checks_passed passed, $checks_failed failed"
