#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Sourced by the guest scripts of the tiers that boot Linux under QEMU: the check protocol
# the host reads back from the console. The sourcing script sets CHECK_TAG first (KTIER,
# SELTIER). Every check prints one "<TAG>-CHECK: PASS|FAIL <what>" line, a failure followed
# by the captured output; the boot's last line is "<TAG>-RESULT: PASS n/n" or
# "<TAG>-RESULT: FAIL ...".
# shellcheck disable=SC2034

passes=0
fails=0
pass() { passes=$((passes + 1)); echo "$CHECK_TAG-CHECK: PASS $*"; }
fail() {
  fails=$((fails + 1))
  echo "$CHECK_TAG-CHECK: FAIL $*"
  [ -f /tmp/out ] && head -c 2000 /tmp/out | sed 's/^/    stdout| /'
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
    echo "$CHECK_TAG-RESULT: PASS $passes/$total"
  else
    echo "$CHECK_TAG-RESULT: FAIL $fails of $total checks failed"
  fi
  exit 0
}

# run <command...>: stdout to /tmp/out, stderr to /tmp/err, exit status in $rc.
run() {
  "$@" >/tmp/out 2>/tmp/err
  rc=$?
}
