#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Runs in the guest for the power-cut sweep: finds out what the last cut left, checks it,
# makes one further write, then writes generations until the host kills QEMU.
#
# Generation N is "fw_setenv gen N"; when N is a multiple of 4 it is instead a batch
# through "fw_setenv -s" that sets batch_a, batch_b, batch_pad (a 60000-character value
# that makes every write program the whole image) and gen, and sets or deletes batch_x.
# Whatever the history, the environment after generation N is the default environment
# followed by the entries model_list prints.
#
# From the kernel command line:
#   KTIER_LAYOUT  ast-pair | ast-split | ast-solo (see ast_layout in lib.sh)
#   KTIER_OLD     the last generation the previous boot reported complete, or "blank" for
#                 the first boot on erased copies
#   KTIER_NEW     the generation that was being written when the power was cut, or "none"
#   KTIER_LOOP    1: after the checks, write generations until the power is cut;
#                 0: the last boot of a chain, which ends with "KTIER-RESULT: ..."
# Console lines the host reads:
#   KTIER-ENVCHECK: exit N redundancy WORD   what fw_envcheck --json said before any write
#   KTIER-CUT: outcome old|new|defaults|other gen N|none
#   KTIER-CHECKS: PASS n/n | FAIL ...   the checks of this boot are done
#   KTIER-GEN: start N / KTIER-GEN: done N
# shellcheck disable=SC2016,SC2034,SC2317
# shellcheck source=./lib.sh
. /ktier/lib.sh

PAD_LEN=60000
LOOP_LIMIT=40
WARNING="Warning: Bad CRC, using default environment"

# The batch generation whose variables generation N carries.
batch_of() { echo $(($1 - $1 % 4)); }
# model_list N: the expected fw_printenv output after generation N, defaults included.
model_list() {
  cat $E/defaults
  awk -v n="$1" -v len=$PAD_LEN 'BEGIN {
    b = n - n % 4
    pad = sprintf("%07d:", b)
    while (length(pad) < len) pad = pad pad
    print "batch_a=a-" b
    print "batch_b=b-" b
    if ((b / 4) % 2 == 1) print "batch_x=x-" b
    print "batch_pad=" substr(pad, 1, len)
    print "gen=" n
  }'
}
# prepare_gen N: for a batch generation, its script in /tmp/batch.
prepare_gen() {
  [ $(($1 % 4)) -eq 0 ] || return 0
  awk -v n="$1" -v len=$PAD_LEN 'BEGIN {
    pad = sprintf("%07d:", n)
    while (length(pad) < len) pad = pad pad
    print "batch_a a-" n
    print "batch_b b-" n
    if ((n / 4) % 2 == 1) print "batch_x x-" n; else print "batch_x"
    print "batch_pad " substr(pad, 1, len)
    print "gen " n
  }' >/tmp/batch
}
# write_gen N: the write of generation N (prepare_gen first), status in $rc.
write_gen() {
  if [ $(($1 % 4)) -eq 0 ]; then run fw_setenv -s /tmp/batch; else run fw_setenv gen "$1"; fi
}
# The batch variables of the listing in /tmp/out all come from the batch of generation $1.
batch_consistent() {
  b=$(batch_of "$1")
  [ "$(sed -n 's/^batch_a=a-//p' /tmp/out)" = "$b" ] && [ "$(sed -n 's/^batch_b=b-//p' /tmp/out)" = "$b" ] &&
    [ "$(sed -n 's/^batch_pad=\([0-9]*\):.*/\1/p' /tmp/out)" = "$(printf '%07d' "$b")" ] &&
    if [ $((b / 4 % 2)) -eq 1 ]; then
      [ "$(sed -n 's/^batch_x=x-//p' /tmp/out)" = "$b" ]
    else
      ! grep -q '^batch_x=' /tmp/out
    fi
}

no_shim_check
ast_layout "$KTIER_LAYOUT" || finish

# --- what the last cut left --------------------------------------------------------------
# The health check first, before any command of ours has written: the host compares it with
# what the flash bytes predict.
run fw_envcheck
sed 's/^/KTIER-ENVCHECK-TEXT: /' /tmp/out
run fw_envcheck --json
echo "KTIER-ENVCHECK-JSON: $(cat /tmp/out)"
redundancy=$(sed -n 's/.*"redundancy":"\([a-z-]*\)".*/\1/p' /tmp/out)
echo "KTIER-ENVCHECK: exit $rc redundancy ${redundancy:-none}"
if [ "$KTIER_OLD" = blank ]; then
  want=defaults
  [ -z "$node1" ] && want=single-copy
  check "$L: on erased copies fw_envcheck warns (exit status 1) that the defaults are next" \
    eval '[ "$rc" -eq 1 ] && [ "$redundancy" = "$want" ] && grep -q "\"id\":\"defaults.next-write\",\"severity\":\"warning\"" /tmp/out'
fi
run fw_printenv
if [ "$KTIER_OLD" = blank ]; then
  check "$L: erased copies load as the default environment, with the CRC warning" \
    eval 'status_is 0 && stderr_is "$WARNING" && stdout_lists $E/defaults'
  found=blank gen=
else
  found=other gen=
  if status_is 0 && stderr_empty; then
    gen=$(sed -n 's/^gen=//p' /tmp/out)
    if [ -n "$gen" ] && model_list "$gen" >/tmp/want && stdout_lists /tmp/want; then
      if [ "$gen" = "$KTIER_OLD" ]; then found=old; elif [ "$gen" = "$KTIER_NEW" ]; then found=new; fi
    fi
  elif status_is 0 && stderr_is "$WARNING" && stdout_lists $E/defaults; then
    found=defaults
  fi
  echo "KTIER-CUT: outcome $found gen ${gen:-none}"
  if [ -n "$node1" ]; then
    check "$L: after the cut the environment loads with no warning as generation $KTIER_OLD or $KTIER_NEW" \
      eval 'case $found in old | new) true ;; *) false ;; esac'
  else
    check "$L: after the cut the environment is generation $KTIER_OLD, $KTIER_NEW or the defaults" \
      eval 'case $found in old | new | defaults) true ;; *) false ;; esac'
  fi
  if [ -n "$gen" ]; then
    check "$L: the batch variables all come from the batch of generation $(batch_of "$gen")" \
      batch_consistent "$gen"
  fi
fi

# --- one further write, read back ----------------------------------------------------------
case $found in
  old | new) next=$((gen + 1)) ;;
  blank) next=0 ;;
  defaults) # start again with a batch, past every generation written so far
    last=$KTIER_OLD
    [ "$KTIER_NEW" != none ] && [ "$KTIER_NEW" -gt "$last" ] && last=$KTIER_NEW
    next=$(((last / 4 + 1) * 4)) ;;
  *) finish ;;
esac
prepare_gen "$next"
write_gen "$next"
if [ "$found" = old ] || [ "$found" = new ]; then
  check "$L: a further write (generation $next) succeeds" eval 'status_is 0 && stderr_empty'
else
  check "$L: a further write (generation $next) succeeds, over the defaults" \
    eval 'status_is 0 && stderr_is "$WARNING"'
fi
run fw_printenv -n gen
check "$L: generation $next reads back" eval 'status_is 0 && stderr_empty && stdout_is "$next"'
echo "KTIER-GEN: done $next"
if [ "$fails" -eq 0 ]; then
  echo "KTIER-CHECKS: PASS $passes/$passes"
else
  echo "KTIER-CHECKS: FAIL $fails of $((passes + fails)) checks failed"
  finish
fi
[ "$KTIER_LOOP" = 1 ] || { no_watchdog_check; finish; }

# --- generations until the power is cut ------------------------------------------------------
n=$((next + 1))
while [ $n -le $((next + LOOP_LIMIT)) ]; do
  prepare_gen $n
  echo "KTIER-GEN: start $n"
  write_gen $n
  if [ "$rc" -ne 0 ] || [ -s /tmp/err ]; then
    fail "$L: the write of generation $n (status $rc)"
    finish
  fi
  echo "KTIER-GEN: done $n"
  n=$((n + 1))
done
fail "$L: $LOOP_LIMIT generations written and the power was never cut"
finish
