#!/bin/sh
# Runs in the guest: checks that the MTD partitions are there, then drives fw_printenv and
# fw_setenv on them through a real /etc/fw_env.config. Every check prints one
# "KTIER-CHECK: PASS|FAIL ..." line; the last line is "KTIER-RESULT: PASS|FAIL n/total".
# KTIER_LAYOUT (nor|nand) and KTIER_BOOT (1|2) come from the kernel command line.
# Checks are written as single-quoted expressions that check() evaluates later.
# shellcheck disable=SC2016,SC2317,SC2034

passes=0
fails=0
pass() { passes=$((passes + 1)); echo "KTIER-CHECK: PASS $*"; }
fail() {
  fails=$((fails + 1))
  echo "KTIER-CHECK: FAIL $*"
  [ -f /tmp/out ] && sed 's/^/    stdout| /' /tmp/out
  [ -f /tmp/err ] && sed 's/^/    stderr| /' /tmp/err
}
check() { # check <description> <command...>: pass when the command succeeds
  what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
  total=$((passes + fails))
  if [ "$fails" -eq 0 ] && [ "$total" -gt 0 ]; then
    echo "KTIER-RESULT: PASS $passes/$total"
  else
    echo "KTIER-RESULT: FAIL $fails of $total checks failed"
  fi
  exit 0
}

# run <command...>: stdout to /tmp/out, stderr to /tmp/err, exit status in $rc.
run() {
  "$@" >/tmp/out 2>/tmp/err
  rc=$?
}
status_is() { [ "$rc" -eq "$1" ]; }
stdout_is() { [ "$(cat /tmp/out)" = "$1" ] && [ "$(wc -l </tmp/out)" -eq 1 ]; }
stderr_is() { [ "$(cat /tmp/err)" = "$1" ] && [ "$(wc -l </tmp/err)" -eq 1 ]; }
stderr_empty() { [ ! -s /tmp/err ]; }
# stdout_lists <file>: stdout holds exactly the entries of the file, in order. A line of
# the file with a '*' is a pattern ('*' any text, the rest literal; the default addresses
# are the library's choice); every other line must match exactly. One awk pass: the
# large NAND variable makes a shell loop over command substitutions slow under TCG.
stdout_lists() {
  awk 'NR == FNR { want[FNR] = $0; n = FNR; next }
       { got[FNR] = $0; m = FNR }
       END {
         if (m != n) exit 1
         for (i = 1; i <= n; i++) {
           w = want[i]
           if (index(w, "*")) {
             gsub(/[.]/, "[.]", w); gsub(/[*]/, ".*", w)
             if (got[i] !~ ("^" w "$")) exit 1
           } else if (got[i] != w) exit 1
         }
       }' "$1" /tmp/out
}
E=/ktier/expect # used inside the checks

# --- devices ----------------------------------------------------------------------------
mtd_by_name() { # the /dev node of the MTD partition with this name
  for d in /sys/class/mtd/mtd*; do
    case "$d" in *ro) continue ;; esac
    [ "$(cat "$d/name")" = "$1" ] && { echo "/dev/${d##*/}"; return 0; }
  done
  return 1
}
sysattr() { cat "/sys/class/mtd/${1##*/}/$2"; }
partition_is() { # partition_is <node> <type> <size> <erasesize> [bad blocks]
  [ -c "$1" ] && [ "$(sysattr "$1" type)" = "$2" ] && [ "$(sysattr "$1" size)" = "$3" ] &&
    [ "$(sysattr "$1" erasesize)" = "$4" ] && { [ -z "$5" ] || [ "$(sysattr "$1" bad_blocks)" = "$5" ]; }
}
mtd_info() { # one line per MTD device, for the log
  for d in /sys/class/mtd/mtd*; do
    case "$d" in *ro) continue ;; esac
    echo "KTIER-INFO: ${d##*/} \"$(cat "$d/name")\" type $(cat "$d/type") size $(cat "$d/size")" \
      "erasesize $(cat "$d/erasesize") writesize $(cat "$d/writesize") bad_blocks $(cat "$d/bad_blocks" 2>/dev/null)"
  done
}
byte_at() { dd if="$1" bs=1 skip=$(($2)) count=1 2>/dev/null | hexdump -v -e '1/1 "%u"'; }

# Wait for the drivers to register the partitions (module probing may be deferred).
wait_for() {
  n=0
  while ! mtd_by_name "$1" >/dev/null && [ $n -lt 100 ]; do
    sleep 0.1
    n=$((n + 1))
  done
  mtd_by_name "$1" >/dev/null
}

# --- the environment scenario, the same for every layout --------------------------------
# Set per layout: node0/node1 (node1 empty with one copy), flag0/flag1 (where each copy's
# flag byte lies on its device: image offset 4, past any bad block), and BIG=1 where the
# area is large enough for a variable that spans more than one erase block.
flags_are() { # flags_are <copy0> <copy1>
  [ "$(byte_at "$node0" "$flag0")" = "$1" ] && [ "$(byte_at "$node1" "$flag1")" = "$2" ]
}
flags_check() { # flags_check <label> <copy0> <copy1>
  [ -z "$node1" ] && return 0
  : >/tmp/out
  echo "flag bytes read: $(byte_at "$node0" "$flag0") $(byte_at "$node1" "$flag1")" >/tmp/err
  check "$L: $1: flag bytes on flash are $2 (copy 0) and $3 (copy 1)" flags_are "$2" "$3"
}
write_config() { # write_config <node0> <offset0> <size> <erase> <blocks> [<node1> <offset1>]
  node0=$1 node1=$6
  mkdir -p /etc
  {
    echo "# $L, written by the kernel-tier scenario"
    printf '%s\t0x%x\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5"
    [ -n "$6" ] && printf '%s\t0x%x\t%s\t%s\t%s\n' "$6" "$7" "$3" "$4" "$5"
  } >/etc/fw_env.config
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
  run fw_setenv bootcmd bootm 22000000
  check "$L: fw_setenv bootcmd bootm 22000000 succeeds" eval 'status_is 0 && stderr_empty'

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

  if [ -n "$BIG" ]; then
    # Two value parts of 70000 characters: the list then runs past the first erase block.
    run fw_setenv ktier_big "$(cat /ktier/big1)" "$(cat /ktier/big2)"
    check "$L: a 140 KB variable is set" eval 'status_is 0 && stderr_empty'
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
}

# --- layouts ----------------------------------------------------------------------------
nor() {
  for p in ktier-env-a ktier-env-b ktier-env-solo; do
    if wait_for $p; then pass "nor: partition $p is $(mtd_by_name $p)"; else fail "nor: partition $p missing"; fi
  done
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
  for i in 0 1; do
    if wait_for "NAND simulator partition $i"; then
      pass "nand: partition $i is $(mtd_by_name "NAND simulator partition $i")"
    else
      fail "nand: partition $i missing"
    fi
  done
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
  flag0=0x60004 flag1=4 BIG=-big
  if [ "$KTIER_BOOT" = 1 ]; then boot1 255 0 3 4; else boot2 3 4 5 4; fi

  check "nand: both partitions dumped to the host disk" eval \
    'dd if=$p0 of=/dev/vda bs=131072 count=8 2>/dev/null &&
     dd if=$p1 of=/dev/vda bs=131072 seek=8 count=8 2>/dev/null && sync'
}

# The tools must meet the kernel's MTD devices directly: no preloaded shim, no simulator.
check "no preload and no flash simulator in the guest" eval \
  '[ -z "$LD_PRELOAD" ] && [ ! -e /etc/ld.so.preload ] && ! ls /lib /usr/lib 2>/dev/null | grep -qi flashsim'
case "$KTIER_LAYOUT" in
  nor) nor ;;
  nand) nand ;;
  *) fail "unknown layout '$KTIER_LAYOUT'" ;;
esac
finish
