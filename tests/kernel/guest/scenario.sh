#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Runs in the guest: checks that the MTD partitions are there, then drives fw_printenv and
# fw_setenv on them through a real /etc/fw_env.config. Every check prints one
# "KTIER-CHECK: PASS|FAIL ..." line; the last line is "KTIER-RESULT: PASS|FAIL n/total".
# KTIER_LAYOUT (nor|nand|ast-pair|ast-split|ast-solo) and KTIER_BOOT (1|2) come from the
# kernel command line.
# Checks are written as single-quoted expressions that check() evaluates later.
# shellcheck disable=SC2016,SC2317,SC2034
# shellcheck source=./lib.sh
. /ktier/lib.sh

# --- the environment scenario, the same for every layout --------------------------------
# Set per layout: node0/node1 (node1 empty with one copy), flag0/flag1 (where each copy's
# flag byte lies on its device: image offset 4, past any bad block), and, where the area
# holds a variable that spans more than one erase block, BIG (the suffix of the expected
# lists that include it: -big, -wide) and BIGLEN (the length of each of its two parts).
flags_are() { # flags_are <copy0> <copy1>
  [ "$(byte_at "$node0" "$flag0")" = "$1" ] && [ "$(byte_at "$node1" "$flag1")" = "$2" ]
}
flags_check() { # flags_check <label> <copy0> <copy1>
  [ -z "$node1" ] && return 0
  : >/tmp/out
  echo "flag bytes read: $(byte_at "$node0" "$flag0") $(byte_at "$node1" "$flag1")" >/tmp/err
  check "$L: $1: flag bytes on flash are $2 (copy 0) and $3 (copy 1)" flags_are "$2" "$3"
}
# boot1 <copy 0> <copy 1> <copy 0> <copy 1>: the flag bytes after the first write and at
# the end (ignored with one copy).
boot1() {
  run fw_printenv
  check "$L: first read warns of the bad CRC and lists the eleven defaults" \
    eval 'status_is 0 && stderr_is "Warning: Bad CRC, using default environment" && stdout_lists $E/defaults'
  run fw_printenv -n bootcmd
  check "$L: fw_printenv -n bootcmd prints the default value" \
    eval 'status_is 0 && stdout_is "bootm 21400000"'

  run fw_setenv ktier_var hello world
  check "$L: fw_setenv ktier_var hello world succeeds, loading the defaults" \
    eval 'status_is 0 && stderr_is "Warning: Bad CRC, using default environment"'
  run fw_printenv ktier_var
  check "$L: the new variable reads back, with no CRC warning" \
    eval 'status_is 0 && stderr_empty && stdout_is "ktier_var=hello world"'
  flags_check "after the first write" "$1" "$2"

  run fw_setenv bootdelay
  check "$L: fw_setenv bootdelay deletes it" eval 'status_is 0 && stderr_empty'
  run fw_printenv bootdelay
  check "$L: the deleted variable is not defined" \
    eval 'status_is 1 && stderr_is "## Error: \"bootdelay\" not defined" && [ ! -s /tmp/out ]'
  # Two changes in one write, from a script: bootcmd changed, ktier_batch added.
  printf '# two changes, one write\nbootcmd bootm 22000000\nktier_batch one  two\n' >/tmp/batch
  run fw_setenv -s /tmp/batch
  check "$L: fw_setenv -s changes bootcmd and adds ktier_batch in one write" \
    eval 'status_is 0 && stderr_empty'
  if [ -n "$node1" ]; then
    check "$L: the copies have erase blocks of their own: no warning that they share one" \
      eval '! grep -q "share an erase block" /tmp/err'
  fi

  run fw_setenv 'serial#' KT-0001
  check "$L: serial# can be set while it does not exist" eval 'status_is 0 && stderr_empty'
  run fw_setenv 'serial#' KT-9999
  check "$L: changing serial# is refused with status 1" \
    eval 'status_is 1 && stderr_is "Can'"'"'t overwrite \"serial#\""'
  run fw_setenv 'serial#'
  check "$L: deleting serial# is refused with status 1" \
    eval 'status_is 1 && stderr_is "Can'"'"'t overwrite \"serial#\""'
  run fw_printenv -n 'serial#'
  check "$L: serial# keeps its first value" eval 'status_is 0 && stdout_is KT-0001'
  run fw_printenv bootcmd ktier_batch
  check "$L: both changes of the script read back" \
    eval 'status_is 0 && stderr_empty && [ "$(cat /tmp/out)" = "$(printf "bootcmd=bootm 22000000\nktier_batch=one  two")" ]'

  # A script whose second change is refused writes nothing, not even its first change.
  printf 'ktier_batch three\nserial# KT-9999\n' >/tmp/batch
  run fw_setenv -s /tmp/batch
  check "$L: a script with a refused change fails with status 1 and writes nothing" \
    eval 'status_is 1 && [ "$(cat /tmp/err)" = "$(printf "Can'"'"'t overwrite \"serial#\"\nError: line 2 of /tmp/batch refused, nothing written")" ]'
  run fw_printenv -n ktier_batch
  check "$L: the refused script's first change did not reach flash" \
    eval 'status_is 0 && stdout_is "one  two"'

  if [ -n "$BIG" ]; then
    # Two value parts of BIGLEN characters: the list then runs past the first erase block.
    run fw_setenv ktier_big "$(head -c "$BIGLEN" /ktier/big1)" "$(head -c "$BIGLEN" /ktier/big2)"
    check "$L: a variable of two $BIGLEN-character parts is set" eval 'status_is 0 && stderr_empty'
  fi
  run fw_printenv
  check "$L: the whole environment reads back as written" \
    eval 'status_is 0 && stderr_empty && stdout_lists $E/boot1$BIG'
  flags_check "at the end of the first boot" "$3" "$4"
}

# boot2 <copy 0> <copy 1> <copy 0> <copy 1>: the flag bytes at the start and after the write
boot2() {
  run fw_printenv
  check "$L: after the power cycle the environment is intact, with no CRC warning" \
    eval 'status_is 0 && stderr_empty && stdout_lists $E/boot1$BIG'
  flags_check "after the power cycle" "$1" "$2"
  run fw_setenv 'serial#' KT-9999
  check "$L: serial# is still protected after the power cycle" \
    eval 'status_is 1 && stderr_is "Can'"'"'t overwrite \"serial#\""'
  run fw_setenv bootdelay 5
  check "$L: fw_setenv bootdelay 5 succeeds" eval 'status_is 0 && stderr_empty'
  run fw_printenv
  check "$L: the new variable is appended at the end" \
    eval 'status_is 0 && stderr_empty && stdout_lists $E/boot2$BIG'
  flags_check "after the write" "$3" "$4"
  # The health check on what the scenario left: nothing to warn of.
  if [ -n "$node1" ]; then
    envcheck "after the scenario" 0 copy.crc:ok redundancy.intact:ok config.copies-apart:ok
  else
    envcheck "after the scenario" 0 copy.crc:ok redundancy.single-copy:ok
  fi
}

# The health check on the AST2600 chip with three deliberately wrong configurations of the
# ast-pair layout's copies (copy 0 current, copy 1 the generation before); the flash must
# be the same after them.
ast_misconfigured() {
  sum=$(md5sum <"$node0")
  L="ast-pair, copy 0's offset one erase block off"
  write_config "$node0" 0x1000 0x10000 0x1000 0x10 "$node1" 0x10000
  envcheck "with copy 0 at 0x1000" 2 config.copies-overlap:error copy.crc-wrong:warning \
    copy.unknown-content:warning redundancy.degraded:warning
  L="ast-pair, erase size 0x10000 on the 4 KiB-sector partition"
  write_config "$node0" 0 0x10000 0x10000 0x10 "$node1" 0x10000
  envcheck "with erase size 0x10000" 1 config.erase-size:ok config.range-outside-device:warning \
    config.copies-share-erase-block:warning redundancy.intact:ok
  L="ast-pair, image size 0x1000 short"
  write_config "$node0" 0 0xf000 0x1000 0x10 "$node1" 0x10000
  envcheck "with image size 0xf000" 2 copy.other-size:error defaults.next-write:error
  L="ast-pair"
  check "$L: the wrong configurations changed nothing on flash" [ "$(md5sum <"$node0")" = "$sum" ]
}

# --- layouts ----------------------------------------------------------------------------
nor() {
  want_partitions nor ktier-env-a ktier-env-b ktier-env-solo
  mtd_info
  a=$(mtd_by_name ktier-env-a) b=$(mtd_by_name ktier-env-b) s=$(mtd_by_name ktier-env-solo)
  if [ -z "$a" ] || [ -z "$b" ] || [ -z "$s" ]; then finish; fi
  check "nor: the three partitions are NOR, 64 KiB, 4 KiB erase blocks" eval \
    'partition_is $a nor 65536 4096 && partition_is $b nor 65536 4096 && partition_is $s nor 65536 4096'

  # Two copies of 6 KiB at 0x1000 in their partitions, two erase blocks each: every write
  # reads back the block it shares with the bytes after the image.
  L="nor, two copies"
  write_config "$a" 0x1000 0x1800 0x1000 2 "$b" 0x1000
  flag0=0x1004 flag1=0x1004 BIG=
  if [ "$KTIER_BOOT" = 1 ]; then boot1 0 1 1 0; else boot2 1 0 0 1; fi

  # One copy filling exactly one erase block.
  L="nor, one copy"
  write_config "$s" 0 0x1000 0x1000 1
  BIG=
  if [ "$KTIER_BOOT" = 1 ]; then boot1; else boot2; fi
}

nand() {
  want_partitions nand "NAND simulator partition 0" "NAND simulator partition 1"
  mtd_info
  p0=$(mtd_by_name "NAND simulator partition 0") p1=$(mtd_by_name "NAND simulator partition 1")
  if [ -z "$p0" ] || [ -z "$p1" ]; then finish; fi
  check "nand: both partitions are NAND, 1 MiB, 128 KiB erase blocks, one bad block each" eval \
    'partition_is $p0 nand 1048576 131072 1 && partition_is $p1 nand 1048576 131072 1'
  [ -b /dev/vda ] || { fail "nand: no dump disk /dev/vda"; finish; }

  bad=" $(echo "$KTIER_BAD" | tr ',' ' ') "
  if [ "$KTIER_BOOT" = 1 ]; then
    # Guard bytes behind each image, in the last erase block it uses.
    check "nand: guard patterns written behind both copies" eval \
      'dd if=/ktier/guard.bin of=$p0 bs=2048 seek=$((0x90000 / 2048)) conv=notrunc 2>/dev/null &&
       dd if=/ktier/guard.bin of=$p1 bs=2048 seek=$((0x50000 / 2048)) conv=notrunc 2>/dev/null'
  else
    # nandsim starts erased: bring back the good blocks the last boot dumped.
    restored=0
    for i in 0 1; do
      node=$p0
      [ $i = 1 ] && node=$p1
      for b in 0 1 2 3 4 5 6 7; do
        case "$bad" in *" $((i * 8 + b)) "*) continue ;; esac
        dd if=/dev/vda of="$node" bs=131072 skip=$((i * 8 + b)) seek=$b count=1 conv=notrunc \
          2>/dev/null && restored=$((restored + 1))
      done
    done
    check "nand: the 14 good blocks restored from the last boot's dump" [ $restored -eq 14 ]
  fi

  # Two copies of 192 KiB, four erase blocks each. Copy 0 starts at block 2 of partition 0,
  # which is bad, so its image lies in blocks 3 and 4; copy 1 starts at block 0 of
  # partition 1, whose block 1 is bad, so its image lies in blocks 0 and 2. The 140 KB
  # variable puts list data behind the bad block of copy 1.
  L="nand, two copies"
  write_config "$p0" 0x40000 0x30000 0x20000 4 "$p1" 0
  flag0=0x60004 flag1=4 BIG=-big BIGLEN=70000
  if [ "$KTIER_BOOT" = 1 ]; then boot1 255 0 3 4; else boot2 3 4 5 4; fi

  check "nand: both partitions dumped to the host disk" eval \
    'dd if=$p0 of=/dev/vda bs=131072 count=8 2>/dev/null &&
     dd if=$p1 of=/dev/vda bs=131072 seek=8 count=8 2>/dev/null && sync'
}

# The AST2600 layouts (see ast_layout): with BIG, boot 1 makes five writes, so copy 1 is
# current at its end.
ast() {
  ast_layout "$KTIER_LAYOUT" || finish
  mtd_info
  BIG=-wide BIGLEN=20000
  if [ -z "$node1" ]; then
    if [ "$KTIER_BOOT" = 1 ]; then boot1; else boot2; fi
  elif [ "$KTIER_BOOT" = 1 ]; then
    boot1 0 1 0 1
  else
    boot2 0 1 1 0
    [ "$KTIER_LAYOUT" = ast-pair ] && ast_misconfigured
  fi
}

no_shim_check
case "$KTIER_LAYOUT" in
  nor) nor ;;
  nand) nand ;;
  ast-*) ast ;;
  *) fail "unknown layout '$KTIER_LAYOUT'" ;;
esac
no_watchdog_check
finish
