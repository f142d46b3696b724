#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# The README demo against the SEL stand-in: enumerate, "clearlog", enumerate again.
# usage: cmpi_host_demo.sh CMPI_HOST PROVIDER_LIBRARY STATE_DIR
# RLP_EMULATOR (words) runs the tool when it is built for another machine.
set -euo pipefail
host=$1 library=$2 state=$3
run() { ${RLP_EMULATOR:-} "$host" "$library" "$@"; }
run_in() { ${RLP_EMULATOR:-} "$host" -n "$1" "$library" "${@:2}"; }
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$state" && mkdir -p -m 700 "$state"
export RLP_SEL_STATE_DIR=$state
printf 'max_records=-1\ncurrent_records=42\nlog_enabled=0x10002\n' > "$state/state"

out=$(run names)
grep -qxF 'path root/cimv2:IPMI_RecordLog.InstanceID="IPMI:IPMI BMC SEL Log"' <<<"$out" \
  || fail "names: $out"

out=$(run_in root/interop instances)
grep -qxF 'instance root/interop:IPMI_RecordLog' <<<"$out" || fail "instances: $out"
grep -qxF '  MaxNumberOfRecords (uint32) = 4294967295' <<<"$out" || fail "max: $out"
grep -qxF '  CurrentNumberOfRecords (uint32) = 42' <<<"$out" || fail "current: $out"
grep -qxF '  EnabledState (uint16) = 2' <<<"$out" || fail "enabled: $out"
grep -qxF 'status 0 CMPI_RC_OK' <<<"$out" || fail "status: $out"

out=$(run invoke ClearLog)
[ "$out" = $'Check point 1 \ncheck point 2 \ndone\nstatus 0 CMPI_RC_OK' ] || fail "clearlog: $out"

out=$(run get 'IPMI:IPMI BMC SEL Log')
grep -qxF '  CurrentNumberOfRecords (uint32) = 0' <<<"$out" || fail "after clearlog: $out"

set +e
out=$(run invoke resetlog); rc=$?
set -e
[ "$rc" -eq 1 ] || fail "unknown method exit status $rc"
grep -qxF 'status 1 CMPI_RC_ERR_FAILED "Method failure"' <<<"$out" || fail "unknown method: $out"
# The whole output, to the last newline.
run names > "$state/out"
printf '%s\n' 'path root/cimv2:IPMI_RecordLog.InstanceID="IPMI:IPMI BMC SEL Log"' done \
  'status 0 CMPI_RC_OK' | cmp -s - "$state/out" || fail "names output: $(cat "$state/out")"

# A provider name without factories: no request is made, exit status 2.
no_factory() {  # no_factory MESSAGE COMMAND...
  set +e
  ${RLP_EMULATOR:-} "$host" -p Other "$library" "${@:2}" > "$state/out" 2> "$state/err"
  rc=$?
  set -e
  [ "$rc" -eq 2 ] || fail "-p Other $2: exit status $rc"
  [ "$(cat "$state/err")" = "cmpi_host: $1" ] || fail "-p Other $2: $(cat "$state/err")"
  [ ! -s "$state/out" ] || fail "-p Other $2 printed: $(cat "$state/out")"
}
no_factory "no instance interface from Other_Create_InstanceMI" names
no_factory "no method interface from Other_Create_MethodMI" invoke ClearLog
echo "demo passed"
