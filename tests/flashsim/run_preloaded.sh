#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# run_preloaded.sh FLASHSIM_RUN PROBE WORKDIR [EMULATOR...]
# Runs preload_probe under flashsim-run (LD_PRELOAD): a normal run, with the
# counters written at exit, then a run cut off by a power cut in its program step.
set -eu
run=$1 probe=$2 work=$3
shift 3
[ $# -gt 0 ] && export FLASHSIM_EMULATOR="$*"
rm -rf "$work" && mkdir -p "$work"
printf '/dev/mtd0 0x0 0x1000 0x1000\n' > "$work/fw_env.config"
cat > "$work/desc" <<DESC
map /etc/fw_env.config $work/fw_env.config
device /dev/mtd0 file=$work/mtd0.img type=3 size=0x2000 erase=0x1000
counters $work/counters
DESC
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$run" "$work/desc" -- "$probe" /dev/mtd0 /etc/fw_env.config) || fail "probe exited $?"
expected="type=3 size=8192 erasesize=4096
/dev/mtd0 0x0 0x1000 0x1000"
[ "$out" = "$expected" ] || fail "output: $out"
[ "$(head -c 6 "$work/mtd0.img" | od -An -c | tr -d ' ')" = "hello377" ] || fail "image not programmed"
grep -q '^/dev/mtd0 bytes_read=0 bytes_programmed=5 erases=1 .* MEMERASE=1 .*block_erases=1,0$' \
  "$work/counters" || fail "counters: $(cat "$work/counters")"

# The program step is cut after 2 bytes: the erase stays done, "he" is programmed.
printf '\0\0\0\0\0\0' | dd of="$work/mtd0.img" conv=notrunc 2>/dev/null
echo "powercut 1 partial=2" >> "$work/desc"
rm -f "$work/counters"
set +e
"$run" "$work/desc" -- "$probe" /dev/mtd0 /etc/fw_env.config >/dev/null
status=$?
set -e
[ "$status" = 86 ] || fail "power cut exit status $status"
[ "$(head -c 3 "$work/mtd0.img" | od -An -c | tr -d ' ')" = "he377" ] || fail "cut image wrong"
[ ! -e "$work/counters" ] || fail "a power cut must not write the counters"
echo "preloaded runs: 2 passed, 0 failed"
