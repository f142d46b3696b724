#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Helpers shared by the guest scripts (sourced): the check protocol (guest_checks.sh),
# comparing a tool's output, and finding the MTD partitions.
# Every check prints one "KTIER-CHECK: PASS|FAIL ..." line.
# Checks are written as single-quoted expressions that check() evaluates later.
# shellcheck disable=SC2016,SC2034

CHECK_TAG=KTIER
# shellcheck source=../../support/guest_checks.sh
. /ktier/guest_checks.sh
status_is() { [ "$rc" -eq "$1" ]; }
stdout_is() { [ "$(cat /tmp/out)" = "$1" ] && [ "$(wc -l </tmp/out)" -eq 1 ]; }
stderr_is() { [ "$(cat /tmp/err)" = "$1" ] && [ "$(wc -l </tmp/err)" -eq 1 ]; }
stderr_empty() { [ ! -s /tmp/err ]; }
# stdout_lists <file>: stdout holds exactly the entries of the file, in order. A line of
# the file with a '*' is a pattern ('*' any text, the rest literal; the default addresses
# are the library's choice); every other line must match exactly. One awk pass: large
# variables make a shell loop over command substitutions slow under TCG.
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
mtd_by_name() { # the /dev node of the MTD partition with this name (builtins only: forks are slow under TCG)
  for d in /sys/class/mtd/mtd*; do
    case "$d" in *ro) continue ;; esac
    read -r name <"$d/name" && [ "$name" = "$1" ] && { echo "/dev/${d##*/}"; return 0; }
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

# wait_for <name>: waits for the drivers to register the partition (module probing may
# be deferred); its node in $node.
wait_for() {
  n=0
  until node=$(mtd_by_name "$1"); do
    [ $n -ge 100 ] && return 1
    sleep 0.1
    n=$((n + 1))
  done
}
# want_partitions <layout> <name...>: one check per partition.
want_partitions() {
  layout=$1
  shift
  for p in "$@"; do
    if wait_for "$p"; then
      pass "$layout: partition $p is $node"
    else
      fail "$layout: partition $p missing"
      return 1
    fi
  done
}

# config_line <node> <offset> <size> <erase> [<blocks>]: one line of the configuration
# file; without a block count the line has the four-field form.
config_line() {
  if [ -n "$5" ]; then
    printf '%s\t0x%x\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5"
  else
    printf '%s\t0x%x\t%s\t%s\n' "$1" "$2" "$3" "$4"
  fi
}
# write_config <node0> <offset0> <size> <erase> <blocks> [<node1> <offset1>]: the
# configuration file, with a comment naming the layout ($L).
write_config() {
  node0=$1 node1=$6
  mkdir -p /etc
  {
    echo "# $L, written by the kernel-tier guest"
    config_line "$1" "$2" "$3" "$4" "$5"
    [ -n "$6" ] && config_line "$6" "$7" "$3" "$4" "$5"
  } >/etc/fw_env.config
}

# The tools must meet the kernel's MTD devices directly: no preloaded shim, no simulator.
no_shim_check() {
  check "no preload and no flash simulator in the guest" eval \
    '[ -z "$LD_PRELOAD" ] && [ ! -e /etc/ld.so.preload ] && ! ls /lib /usr/lib 2>/dev/null | grep -qi flashsim'
}
# A process holding /dev/watchdog open would reset the board once it stops petting it.
no_watchdog_check() {
  check "no process holds /dev/watchdog open" eval \
    '! ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q "/dev/watchdog"'
}

# --- the AST2600 flash layouts (FMC flash, 64 MiB, 4 KiB erase sectors) -------------------
# ast_layout <layout>: finds and checks the layout's partitions and writes its
# configuration; sets L, node0/node1 (node1 empty with one copy) and flag0/flag1 (the flag
# byte's position on each copy's device). Returns 1 when a partition is missing.
#   ast-pair   the evb DTB's layout: two copies of 64 KiB in its environment partition
#              (128 KiB at 0xe0000, named $KTIER_ENV_PART from the DTB), 16
#              sectors each, given with the erase-sector size and a block count
#   ast-split  a DTB with env-a and env-b (64 KiB each) in its place, one copy in each,
#              given with a 64 KiB erase size (one erase request per copy)
#   ast-solo   one copy alone, the first half of the environment partition; the second half stays as it is
ast_layout() {
  case $1 in
    ast-pair | ast-solo)
      want_partitions "$1" "$KTIER_LOADER_PART" "$KTIER_ENV_PART" kernel rofs rwfs || return 1
      e=$(mtd_by_name "$KTIER_ENV_PART")
      check "$1: the environment partition is NOR, 128 KiB, 4 KiB erase sectors" eval 'partition_is $e nor 131072 4096'
      ;;
    ast-split)
      want_partitions "$1" "$KTIER_LOADER_PART" env-a env-b kernel rofs rwfs || return 1
      a=$(mtd_by_name env-a) b=$(mtd_by_name env-b)
      check "$1: env-a and env-b are NOR, 64 KiB, 4 KiB erase sectors" eval \
        'partition_is $a nor 65536 4096 && partition_is $b nor 65536 4096'
      ;;
    *)
      fail "unknown AST2600 layout '$1'"
      return 1
      ;;
  esac
  case $1 in
    ast-pair)
      L="ast-pair, two copies in the environment partition"
      write_config "$e" 0 0x10000 0x1000 0x10 "$e" 0x10000
      flag0=4 flag1=0x10004
      ;;
    ast-split)
      L="ast-split, one copy in env-a and one in env-b"
      write_config "$a" 0 0x10000 0x10000 "" "$b" 0
      flag0=4 flag1=4
      ;;
    ast-solo)
      L="ast-solo, one copy in the environment partition"
      write_config "$e" 0 0x10000 0x1000 0x10
      flag0=
      ;;
  esac
}

# --- the health check -------------------------------------------------------------------
# envcheck <label> <exit status> [<id>:<severity>...]: fw_envcheck, then fw_envcheck --json,
# on the configuration in place. Both must end with that exit status and write nothing on
# standard error, the document must give the matching status, and every finding named must
# be in both outputs with that severity. The human output goes to the log as KTIER-INFO
# lines, the document as one KTIER-ENVCHECK-JSON line (kept in the console log only).
envcheck() {
  label=$1 want=$2
  shift 2
  run fw_envcheck
  human_rc=$rc
  cp /tmp/out /tmp/envcheck.txt
  human_err=$(cat /tmp/err)
  sed "s/^/KTIER-INFO: fw_envcheck: /" /tmp/envcheck.txt
  run fw_envcheck --json
  echo "KTIER-ENVCHECK-JSON: $(cat /tmp/out)"
  case $want in 0) word=healthy ;; 1) word=warning ;; *) word=error ;; esac
  envcheck_ok=1
  { [ "$human_rc" -eq "$want" ] && [ "$rc" -eq "$want" ] && [ -z "$human_err" ] &&
    stderr_empty && grep -q "\"status\":\"$word\",\"exit_status\":$want," /tmp/out; } ||
    envcheck_ok=0
  for f in "$@"; do
    grep -q "\"id\":\"${f%%:*}\",\"severity\":\"${f#*:}\"" /tmp/out || envcheck_ok=0
    grep -q "^${f#*:} *${f%%:*}: " /tmp/envcheck.txt || envcheck_ok=0
  done
  check "$L: fw_envcheck $label: exit status $want${*:+, findings $*}" [ "$envcheck_ok" = 1 ]
}
