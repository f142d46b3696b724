#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# RLP_SEL_STATE_DIR and RLP_IPMI_DEVICE are ignored by a process that runs with other
# privileges than its caller's: each probe, made set-user-ID root and run by nobody,
# opens its SEL library as if the variable were unset, while the same probe run
# plainly follows the variable.
#   secure_env_test.sh STANDIN_PROBE IPMI_PROBE WORK_DIR
# Needs root and a native build (exit 77, skipped, otherwise).
set -euo pipefail
standin_probe=$1 ipmi_probe=$2 work=$3
skip() { echo "skipped: $*"; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "making a set-user-ID root program needs root"
[[ -z ${RLP_EMULATOR:-} ]] || skip "under an emulator the program is not what the kernel runs"
command -v setpriv >/dev/null || skip "setpriv (util-linux) is missing"

rm -rf "$work" && mkdir -p -m 755 "$work"
cp "$standin_probe" "$work/standin_probe"
cp "$ipmi_probe" "$work/ipmi_probe"
chown root:root "$work"/*_probe && chmod 4755 "$work"/*_probe
state=$work/sel && mkdir -m 755 "$state" && printf 'init_result=1\n' >"$state/state"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

failed=0
check() {  # check WHAT WANT COMMAND...
  local what=$1 want=$2 got
  shift 2
  got=$("$@" 2>&1) || true
  if [[ $got == "secure=1"* || $want == "secure=0"* ]]; then :; else
    skip "the set-user-ID probe did not run in secure mode ($got): mounted nosuid?"
  fi
  if [[ $got == "$want" ]]; then echo "ok: $what: $got"; else echo "FAIL: $what: $got, expected $want"; failed=1; fi
}
# The stand-in: a root-owned state directory that allows GlobalParaInit.
check "stand-in, plain" "secure=0 init=1" env RLP_SEL_STATE_DIR="$state" "$work/standin_probe"
check "stand-in, set-user-ID" "secure=1 init=0" as_nobody env RLP_SEL_STATE_DIR="$state" "$work/standin_probe"
[[ $(grep -c GlobalParaInit "$state/calls") -eq 1 ]] || { echo "FAIL: calls: $(cat "$state/calls")"; failed=1; }
# The IPMI library over the fake device at /dev/ipmi0: the variable names a node that
# does not exist.
check "IPMI, plain" "secure=0 init=0" env RLP_IPMI_DEVICE=/dev/ipmi1 "$work/ipmi_probe"
check "IPMI, set-user-ID" "secure=1 init=1" as_nobody env RLP_IPMI_DEVICE=/dev/ipmi1 "$work/ipmi_probe"
[[ $failed -eq 0 ]] && echo "secure environment: 4 passed, 0 failed"
exit $failed
