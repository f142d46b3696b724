#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# The demo: builds the library, the tools and the stand-ins natively (preset "demo"),
# then shows each command as a user would type it in build/demo/try, followed by its
# output. The folder stays afterwards, so the commands can be typed again there.
# Nothing touches the real /etc, /nv or /dev: the environment tools run under the flash
# simulator (flashsim-run), the provider against the SEL stand-in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh demo

build=build/demo
started=$(date +%s)
mkdir -p "$build"
if ! { cmake --preset demo && cmake --build --preset demo; } >"$build/build.log" 2>&1; then
  echo "demo.sh: the build failed; last lines of $build/build.log:" >&2
  tail -n 25 "$build/build.log" >&2
  exit 1
fi
echo "demo.sh: built the library, the tools and the stand-ins in $build ($(($(date +%s) - started)) s)"

try=$build/try
rm -rf "$try"
mkdir -p "$try"
# What the simulator serves: two NOR partitions with 4 KiB erase blocks, and two NAND
# partitions with 16 KiB blocks and 512-byte pages, the first block of /dev/mtd3 bad.
# Host paths are relative to the folder the command runs in.
cat >"$try/nor.world" <<'EOF'
map /etc/fw_env.config nor.config
device /dev/mtd1 file=mtd1.img type=3 size=0x10000 erase=0x1000
device /dev/mtd2 file=mtd2.img type=3 size=0x10000 erase=0x1000
EOF
cat >"$try/nor.config" <<'EOF'
# device    offset  env size  erase size
/dev/mtd1   0x0     0x1000    0x1000
/dev/mtd2   0x0     0x1000    0x1000
EOF
cat >"$try/nand.world" <<'EOF'
map /etc/fw_env.config nand.config
device /dev/mtd3 file=mtd3.img type=4 size=0x10000 erase=0x4000 page=0x200 bad=0
device /dev/mtd4 file=mtd4.img type=4 size=0x10000 erase=0x4000 page=0x200
EOF
cat >"$try/nand.config" <<'EOF'
# device    offset  env size  erase size  blocks
/dev/mtd3   0x0     0x4000    0x4000      2
/dev/mtd4   0x0     0x4000    0x4000      2
EOF
cat >"$try/network.txt" <<'EOF'
ipaddr   10.0.0.2
serverip 10.0.0.1
bootargs console=ttyS0,115200
EOF

commands=0 refused=0 unexpected=0
say() {
  printf '\n# %s\n' "$1"
  shift
  [ $# -eq 0 ] || printf '# %s\n' "$@"
}
# shown STATUS COMMAND: shows the command, runs exactly that text in this shell (messages
# in line with the output), and checks its exit status.
shown() {
  local want=$1 status=0
  printf '$ %s\n' "$2"
  eval "$2" 2>&1 || status=$?
  commands=$((commands + 1))
  [ "$want" -eq 0 ] || refused=$((refused + 1))
  if [ "$status" -ne "$want" ]; then
    printf 'demo.sh: exit status %d, expected %d\n' "$status" "$want"
    unexpected=$((unexpected + 1))
  elif [ "$status" -ne 0 ]; then
    printf '(exit status %d)\n' "$status"
  fi
}

say "Setup: the folder, the tools on PATH, and the SEL stand-in's state folder." \
  "The demo wrote the *.world and *.config files there; cat shows them below."
shown 0 "cd $try"
shown 0 'export PATH=$PWD/../tools/fw_env:$PWD/../tools/cmpi_host:$PWD/../platform/flashsim:$PATH'
shown 0 'export RLP_SEL_STATE_DIR=$PWD/sel; mkdir -p -m 700 sel'

say "1. The record-log provider, loaded by cmpi_host as an object manager would." \
  "The SEL stand-in holds 42 of at most 3639 records."
shown 0 "printf 'max_records=3639\ncurrent_records=42\n' > sel/state"
shown 0 'cmpi_host ../libcmpiIPMI_RecordLogProvider.so instances'
say "Every method call prints the provider's two trace lines, \"Check point 1 \" and" \
  "\"check point 2 \" (each ends in a blank); they belong to its output."
shown 0 'cmpi_host ../libcmpiIPMI_RecordLogProvider.so invoke clearlog'
shown 0 'cmpi_host ../libcmpiIPMI_RecordLogProvider.so instances | grep Current'

say "2. The environment on two NOR partitions. flashsim-run WORLD -- COMMAND runs the" \
  "command against the simulated flash, /etc/fw_env.config mapped to nor.config."
shown 0 'cat nor.world nor.config'
shown 0 'flashsim-run nor.world -- fw_printenv'
say "Both copies were erased, so the defaults stand in. A write goes to copy 1 and" \
  "marks copy 0 obsolete: the flag bytes (offset 4) of copy 0 and copy 1."
shown 0 'flashsim-run nor.world -- fw_setenv bootdelay 5'
shown 0 'flashsim-run nor.world -- fw_printenv bootdelay'
shown 0 'od -A n -t u1 -j 4 -N 1 mtd1.img; od -A n -t u1 -j 4 -N 1 mtd2.img'
say "serial# can be set once, then never changed."
shown 0 'flashsim-run nor.world -- fw_setenv serial# 0001'
shown 1 'flashsim-run nor.world -- fw_setenv serial# 0002'

say "3. NAND, two copies, the first block of /dev/mtd3 bad: a script of changes" \
  "written as one batch (all or nothing), then read back."
shown 0 'cat network.txt'
shown 0 'flashsim-run nand.world -- fw_setenv -s network.txt'
shown 0 'flashsim-run nand.world -- fw_printenv ipaddr serverip bootargs'

echo
if [ "$unexpected" -ne 0 ]; then
  echo "demo: $unexpected of $commands commands did not end as expected (see above)"
  exit 1
fi
echo "demo: $commands commands, each ended as expected ($refused refused on purpose);" \
  "type them again in $try (docs/tools.md)"
