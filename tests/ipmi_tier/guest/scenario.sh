#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Runs in the guest: the provider, loaded by cmpi_host with the SEL library over the
# Linux IPMI driver, against QEMU's simulated BMC. sel_client (the tier's own IPMI
# client) sets up each case and reads back what the provider did. Every check prints
# one "SELTIER-CHECK: PASS|FAIL ..." line; the last line is
# "SELTIER-RESULT: PASS n/total" or "SELTIER-RESULT: FAIL ...". Figures read from the
# BMC are printed as "SELTIER-INFO:" lines.
# SELTIER_ABI (64 or 32) picks the build: /abi64 (x86-64) or /abi32 (i386).
# shellcheck disable=SC2016,SC2317

CHECK_TAG=SELTIER
# shellcheck source=../../support/guest_checks.sh
. /seltier/guest_checks.sh
info() { echo "SELTIER-INFO: $*"; }

root=/abi${SELTIER_ABI:-64}
export LD_LIBRARY_PATH=$root/lib
provider=$root/lib/libcmpiIPMI_RecordLogProvider.so
report='[cmpiIPMI_RecordLog.cpp] Global Init failure'

host() { run "$root/bin/cmpi_host" "$provider" "$@"; }
client() { run "$root/bin/sel_client" "$@"; }
status_is() { [ "$rc" -eq "$1" ]; }
last_line_is() { [ "$(tail -n 1 /tmp/out)" = "$1" ]; }
stdout_is() { [ "$(cat /tmp/out)" = "$1" ]; }
stderr_is() { [ "$(cat /tmp/err)" = "$1" ]; }
stderr_empty() { [ ! -s /tmp/err ]; }
# prop <name>: the value cmpi_host printed for the property
prop() { sed -n "s/^  $1 ([a-z0-9]*) = //p" /tmp/out; }
# field <name>: a name=value field of sel_client's output
field() { tr ' ' '\n' </tmp/out | sed -n "s/^$1=//p"; }
# logging_bit_is <8|0>: the System Event Logging bit of the enables sel_client printed
logging_bit_is() {
  enables=$(field enables)
  [ -n "$enables" ] && [ $((enables & 8)) -eq "$1" ]
}
figures_are() { # figures_are <max> <current> <enabled>
  status_is 0 && [ "$(prop MaxNumberOfRecords)" = "$1" ] &&
    [ "$(prop CurrentNumberOfRecords)" = "$2" ] && [ "$(prop EnabledState)" = "$3" ] &&
    last_line_is 'status 0 CMPI_RC_OK' && stderr_empty
}
instance_failed() {
  status_is 1 && last_line_is 'status 1 CMPI_RC_ERR_FAILED "Could not construct object instance"' &&
    stderr_is "$report" && ! grep -q '^instance' /tmp/out
}
method_failed() {
  status_is 1 && stdout_is "$(printf 'Check point 1 \ncheck point 2 \nstatus 1 CMPI_RC_ERR_FAILED "Method failure"')" &&
    stderr_is "$report"
}
cleared() {
  status_is 0 && stdout_is "$(printf 'Check point 1 \ncheck point 2 \ndone\nstatus 0 CMPI_RC_OK')" &&
    stderr_empty
}
uptime_cs() { awk '{ split($1, t, "."); print t[1] * 100 + t[2] }' /proc/uptime; }

info "scenario starts at $(cut -d' ' -f1 /proc/uptime) s of guest uptime"
info "ABI $root: $(head -c 5 "$root/bin/cmpi_host" | od -An -tx1 | awk '{ print ($5 == "02") ? "ELF64" : "ELF32" }')"

# --- without the IPMI driver: no device node ------------------------------------------
check "no /dev/ipmi0 before the driver is loaded" [ ! -e /dev/ipmi0 ]
host names
check "instance names need no SEL" \
  grep -qxF 'path root/cimv2:IPMI_RecordLog.InstanceID="IPMI:IPMI BMC SEL Log"' /tmp/out
host instances
check "no device: the failure report and \"Could not construct object instance\"" instance_failed
host invoke clearlog
check "no device: clearlog gives the failure report and \"Method failure\"" method_failed

# --- the driver -----------------------------------------------------------------------
for m in ipmi_msghandler ipmi_devintf ipmi_si; do modprobe "$m" || echo "SELTIER-INFO: modprobe $m failed"; done
waited=0
while [ ! -c /dev/ipmi0 ] && [ "$waited" -lt 150 ]; do sleep 0.1; waited=$((waited + 1)); done
check "/dev/ipmi0 appears (after $((waited * 100)) ms of waiting)" [ -c /dev/ipmi0 ]

# --- the blank SEL --------------------------------------------------------------------
client info
info "blank SEL, Get SEL Info: $(cat /tmp/out)"
entries0=$(field entries)
free0=$(field free)
check "the test client reads Get SEL Info" eval '[ "$rc" -eq 0 ] && [ -n "$entries0" ] && [ -n "$free0" ]'
max=$((${entries0:--1} + ${free0:--1} / 16))
info "MaxNumberOfRecords expected from the BMC's figures: $entries0 + $free0 / 16 = $max"
client enables
info "Get BMC Global Enables: $(cat /tmp/out)"
check "System Event Logging is on after the driver's setup" logging_bit_is 8
check "the SEL is blank" [ "$entries0" -eq 0 ]
host instances
info "provider on the blank SEL: $(grep -E 'Records|EnabledState' /tmp/out | tr -s ' ' | tr '\n' ';')"
check "blank SEL: MaxNumberOfRecords $max, CurrentNumberOfRecords 0, EnabledState 2" \
  figures_are "$max" 0 2

# --- records added by the test client -------------------------------------------------
client add 5
check "the test client adds 5 records" [ "$(field added)" = 5 ]
host instances
check "5 records: CurrentNumberOfRecords 5, the maximum unchanged" figures_are "$max" 5 2
host get 'IPMI:IPMI BMC SEL Log'
check "get instance: the same figures" figures_are "$max" 5 2

# --- clearlog ---------------------------------------------------------------------------
host invoke clearlog
check "clearlog: status 0 and the two trace lines" cleared
client info
info "after clearlog, Get SEL Info: $(cat /tmp/out)"
check "clearlog: Get SEL Info reads 0 entries and the free space of the blank SEL" \
  eval '[ "$(field entries)" = 0 ] && [ "$(field free)" = "$free0" ]'
host instances
check "after clearlog: CurrentNumberOfRecords 0" figures_are "$max" 0 2

# --- the logging switch -----------------------------------------------------------------
client logging off
info "logging off, Get BMC Global Enables: $(cat /tmp/out)"
check "the test client turns System Event Logging off" logging_bit_is 0
host instances
check "logging off: EnabledState 3" figures_are "$max" 0 3
client logging on
check "the test client turns System Event Logging on" logging_bit_is 8
host instances
check "logging on: EnabledState 2" figures_are "$max" 0 2

# --- a full SEL -------------------------------------------------------------------------
client fill
info "filling the SEL: $(cat /tmp/out)"
check "the test client fills the SEL with $max records until \"out of space\"" \
  eval '[ "$(field added)" = "$max" ] && [ "$(field full_code)" = 0xC4 ]'
client info
info "full SEL, Get SEL Info: $(cat /tmp/out)"
host instances
check "full SEL: CurrentNumberOfRecords = MaxNumberOfRecords = $max" figures_are "$max" "$max" 2
start=$(uptime_cs)
host invoke clearlog
took=$(($(uptime_cs) - start))
check "clearlog empties the full SEL" cleared
client info
check "after clearing the full SEL: 0 entries, free space back to $free0" \
  eval '[ "$(field entries)" = 0 ] && [ "$(field free)" = "$free0" ]'
info "clearlog of a full SEL: about ${took}0 ms including cmpi_host's start"

# --- time of one request ----------------------------------------------------------------
start=$(uptime_cs)
i=0
while [ $i -lt 20 ]; do host instances; i=$((i + 1)); done
info "10 enumerations (each a cmpi_host run): about $(($(uptime_cs) - start))0 ms"
check "the last of them still reads the blank SEL" figures_are "$max" 0 2

# --- other devices ----------------------------------------------------------------------
export RLP_IPMI_DEVICE=/dev/ipmi7
host instances
check "RLP_IPMI_DEVICE names a missing node: the failure report" instance_failed
host invoke clearlog
check "RLP_IPMI_DEVICE names a missing node: \"Method failure\"" method_failed
export RLP_IPMI_DEVICE=/dev/null
host instances
check "RLP_IPMI_DEVICE names a device that is not IPMI: the failure report" instance_failed
host invoke clearlog
check "RLP_IPMI_DEVICE names a device that is not IPMI: \"Method failure\"" method_failed
export RLP_IPMI_DEVICE=/dev/ipmi0
host instances
check "RLP_IPMI_DEVICE=/dev/ipmi0: the SEL again" figures_are "$max" 0 2
unset RLP_IPMI_DEVICE

info "scenario ends at $(cut -d' ' -f1 /proc/uptime) s of guest uptime"
finish
