#!/usr/bin/env bash
# The environment tools on simulated flash: two copies on NOR, then two copies on
# NAND with a bad block. Usage: demo_bootenv.sh BUILD_DIR (a native build).
# Everything lives in a temporary directory; no real /etc or /dev is touched.
set -euo pipefail
build=$(cd "${1:?usage: demo_bootenv.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
run="$root/platform/flashsim/flashsim-run"
printenv_tool="$build/tools/fw_env/fw_printenv"
setenv_tool="$build/tools/fw_env/fw_setenv"
export FLASHSIM_LIB="${FLASHSIM_LIB:-$build/platform/flashsim/libflashsim.so}"
for needed in "$run" "$printenv_tool" "$setenv_tool" "$FLASHSIM_LIB"; do
  [[ -e $needed ]] || { echo "demo_bootenv.sh: $needed is missing (build first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

say() { printf '\n### %s\n' "$*"; }
# The flag byte of a copy: image offset 4 from the copy's start in its backing file.
flag_of() { od -A n -t u1 -j "$(($2 + 4))" -N 1 "$1" | tr -d ' '; }
# Runs a tool against a simulated world, its messages in line with its output.
on_flash() {
  local desc=$1 tool=$2
  shift 2
  printf '$ %s %s\n' "$(basename "$tool")" "$*"
  "$run" "$desc" -- "$tool" "$@" 2>&1 || printf '(exit status %d)\n' "$?"
}

# --- NOR: two 64 KiB partitions with 4 KiB erase blocks, one 4 KiB copy on each.
nor="$work/nor"
mkdir -p "$nor"
cat >"$nor/fw_env.config" <<'EOF'
# device    offset  size    erase size
/dev/mtd1   0x0     0x1000  0x1000
/dev/mtd2   0x0     0x1000  0x1000
EOF
cat >"$nor/flash.desc" <<EOF
map /etc/fw_env.config $nor/fw_env.config
device /dev/mtd1 file=$nor/mtd1.img type=3 size=0x10000 erase=0x1000 page=1
device /dev/mtd2 file=$nor/mtd2.img type=3 size=0x10000 erase=0x1000 page=1
EOF

say "NOR, two copies, both partitions erased: the defaults stand in"
cat "$nor/fw_env.config"
on_flash "$nor/flash.desc" "$printenv_tool"

say "Set a variable: the image goes to copy 1, copy 0 is marked obsolete"
on_flash "$nor/flash.desc" "$setenv_tool" bootdelay 5
on_flash "$nor/flash.desc" "$printenv_tool" bootdelay
echo "flag bytes: copy 0 = $(flag_of "$nor/mtd1.img" 0), copy 1 = $(flag_of "$nor/mtd2.img" 0)"

say "Set another: copy 1 was current, so copy 0 receives it"
on_flash "$nor/flash.desc" "$setenv_tool" bootcmd bootm 21400000 0x22000000
on_flash "$nor/flash.desc" "$printenv_tool" -n bootcmd
echo "flag bytes: copy 0 = $(flag_of "$nor/mtd1.img" 0), copy 1 = $(flag_of "$nor/mtd2.img" 0)"

say "serial# can be set once, never changed"
on_flash "$nor/flash.desc" "$setenv_tool" serial# 0001
on_flash "$nor/flash.desc" "$setenv_tool" serial# 0002
on_flash "$nor/flash.desc" "$printenv_tool" serial# nosuchvar bootdelay

# --- NAND: 16 KiB erase blocks, 512-byte pages; each copy may use 2 blocks, and the
# first block of the first partition is bad.
nand="$work/nand"
mkdir -p "$nand"
cat >"$nand/fw_env.config" <<'EOF'
# device    offset  size    erase size  blocks
/dev/mtd3   0x0     0x4000  0x4000      2
/dev/mtd4   0x0     0x4000  0x4000      2
EOF
cat >"$nand/flash.desc" <<EOF
map /etc/fw_env.config $nand/fw_env.config
device /dev/mtd3 file=$nand/mtd3.img type=4 size=0x10000 erase=0x4000 page=0x200 bad=0
device /dev/mtd4 file=$nand/mtd4.img type=4 size=0x10000 erase=0x4000 page=0x200
EOF

say "NAND, two copies, block 0 of /dev/mtd3 bad"
cat "$nand/fw_env.config"
on_flash "$nand/flash.desc" "$setenv_tool" ipaddr 192.168.0.42
on_flash "$nand/flash.desc" "$setenv_tool" ethaddr 02:00:00:00:00:01
on_flash "$nand/flash.desc" "$printenv_tool" ipaddr ethaddr
echo "counters: copy 0 = $(flag_of "$nand/mtd3.img" $((0x4000))) (in block 1, behind the bad block)," \
  "copy 1 = $(flag_of "$nand/mtd4.img" 0)"
echo "bad block 0 of /dev/mtd3 still erased:" \
  "$(od -A n -t x1 -N 8 "$nand/mtd3.img" | tr -s ' ')"
