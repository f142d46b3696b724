#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# run_envimage.sh FLASHSIM_RUN FW_ENVIMAGE FW_PRINTENV FW_SETENV WORKDIR [EMULATOR...]
# Images made by fw_envimage are read by fw_printenv exactly; images that fw_setenv wrote
# (also in script mode) are printed by fw_envimage exactly; the tool's errors.
set -eu
run=$1 img=$2 printenv=$3 setenv=$4 work=$5
shift 5
emu=""
if [ $# -gt 0 ]; then
  emu="$*"
  export FLASHSIM_EMULATOR="$emu"
fi
rm -rf "$work" && mkdir -p "$work"
passed=0
fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { passed=$((passed + 1)); }
tool() { $emu "$img" "$@"; }  # shellcheck disable=SC2086

world() {  # world NAME CONFIG-LINES: a description with mtd0 and mtd1 backed by NAME-*.img
  printf '%s' "$2" > "$work/$1.config"
  cat > "$work/$1.desc" <<DESC
map /etc/fw_env.config $work/$1.config
device /dev/mtd0 file=$work/$1-mtd0.img type=3 size=0x4000 erase=0x1000
device /dev/mtd1 file=$work/$1-mtd1.img type=3 size=0x4000 erase=0x1000
DESC
}

cat > "$work/vars.txt" <<'TEXT'
# production defaults
bootcmd=bootm 21400000
bootargs=
ethaddr=02:00:00:00:00:01
mtdparts=spi0.0:256k(loader),64k(env)=x
note=  two  blanks  kept  
serial#=ABC123
TEXT
grep -v '^#' "$work/vars.txt" > "$work/expected.txt"

# 1. One copy: the tool's image, on flash as it is, is what fw_printenv prints.
tool create -s 0x1000 -o "$work/one-mtd0.img" "$work/vars.txt" || fail "create one copy"
[ "$(wc -c < "$work/one-mtd0.img")" -eq 4096 ] || fail "image size"
world one "/dev/mtd0 0x0 0x1000 0x1000
"
"$run" "$work/one.desc" -- "$printenv" > "$work/out.txt" 2> "$work/err.txt" || fail "printenv one copy"
cmp -s "$work/out.txt" "$work/expected.txt" || fail "one copy printed: $(cat "$work/out.txt")"
[ ! -s "$work/err.txt" ] || fail "one copy warned: $(cat "$work/err.txt")"
ok

# 2. Two copies: copy 0 active (flag 1), copy 1 obsolete (flag 0) with other contents.
tool create -r -s 0x1000 -o "$work/two-mtd0.img" - < "$work/vars.txt" || fail "create copy 0"
printf 'old=1\n' | tool create -r -f 0 -s 0x1000 -o "$work/two-mtd1.img" || fail "create copy 1"
world two "/dev/mtd0 0x0 0x1000 0x1000
/dev/mtd1 0x0 0x1000 0x1000
"
"$run" "$work/two.desc" -- "$printenv" > "$work/out.txt" 2> "$work/err.txt" || fail "printenv pair"
cmp -s "$work/out.txt" "$work/expected.txt" || fail "pair printed: $(cat "$work/out.txt")"
[ ! -s "$work/err.txt" ] || fail "pair warned: $(cat "$work/err.txt")"
ok

# 3. fw_setenv in script mode writes copy 1 once; the tool prints it exactly, verify passes.
cat > "$work/script.txt" <<'SCRIPT'
# comment
bootargs console=ttyS0,115200  root=/dev/mtdblock3
   ethaddr
newvar	tab separated

bootcmd run x
SCRIPT
"$run" "$work/two.desc" -- "$setenv" -s "$work/script.txt" 2> "$work/err.txt" || fail "setenv -s: $(cat "$work/err.txt")"
"$run" "$work/two.desc" -- "$printenv" > "$work/printed.txt" || fail "printenv after script"
{
  printf '# flag 1\n'
  cat <<'LIST'
mtdparts=spi0.0:256k(loader),64k(env)=x
note=  two  blanks  kept  
serial#=ABC123
bootargs=console=ttyS0,115200  root=/dev/mtdblock3
newvar=tab separated
bootcmd=run x
LIST
} > "$work/want.txt"
tool print -r -s 0x1000 "$work/two-mtd1.img" > "$work/out.txt" || fail "print copy 1"
head -n 1 "$work/out.txt" | grep -q '^# CRC ok (0x[0-9a-f]\{8\})$' || fail "CRC line: $(head -n 1 "$work/out.txt")"
tail -n +2 "$work/out.txt" | cmp -s - "$work/want.txt" || fail "copy 1 printed: $(cat "$work/out.txt")"
tail -n +2 "$work/want.txt" | cmp -s - "$work/printed.txt" || fail "printenv after script: $(cat "$work/printed.txt")"
tool verify -r -s 0x1000 "$work/two-mtd1.img" > /dev/null || fail "verify copy 1"
# The partition file as a whole is 16 KiB: without -s the image is all of it, and the CRC fails.
if tool verify -r "$work/two-mtd1.img" > "$work/out.txt"; then fail "whole partition verified"; fi
grep -q 'bad CRC' "$work/out.txt" || fail "whole partition: $(cat "$work/out.txt")"
ok

# 4. A refused line in a script writes nothing and names the line.
cp "$work/two-mtd0.img" "$work/mtd0.before"; cp "$work/two-mtd1.img" "$work/mtd1.before"
printf 'a 1\nserial#\nb 2\n' > "$work/bad-script.txt"
if "$run" "$work/two.desc" -- "$setenv" -s "$work/bad-script.txt" 2> "$work/err.txt"; then
  fail "refused script succeeded"
fi
[ "$(cat "$work/err.txt")" = "Can't overwrite \"serial#\"
Error: line 2 of $work/bad-script.txt refused, nothing written" ] || fail "script refusal: $(cat "$work/err.txt")"
cmp -s "$work/two-mtd0.img" "$work/mtd0.before" && cmp -s "$work/two-mtd1.img" "$work/mtd1.before" ||
  fail "refused script changed flash"
ok

# 5. Padding: 0x00 by default, or the chosen byte, after the list's closing NUL.
printf 'a=1\n' | tool create -s 16 -o "$work/pad0.img" || fail "create pad 0"
printf 'a=1\n' | tool create -s 16 -p 0xff -o "$work/padff.img" || fail "create pad ff"
[ "$(od -An -tx1 -j4 "$work/pad0.img" | tr -d ' \n')" = "613d31000000000000000000" ] || fail "pad 0"
[ "$(od -An -tx1 -j4 "$work/padff.img" | tr -d ' \n')" = "613d310000ffffffffffffff" ] || fail "pad ff"
tool verify -s 16 "$work/padff.img" > /dev/null || fail "verify padded"
ok

# 6. Errors: one line each, exit status 1.
expect_error() {  # expect_error MESSAGE-PATTERN ARGS...
  pattern=$1
  shift
  if tool "$@" > /dev/null 2> "$work/err.txt"; then fail "succeeded: $*"; fi
  [ "$(wc -l < "$work/err.txt")" -eq 1 ] || fail "not one line for $*: $(cat "$work/err.txt")"
  grep -q "$pattern" "$work/err.txt" || fail "message for $*: $(cat "$work/err.txt")"
}
# A wrong command line: the program and what was wrong, then the synopsis.
expect_usage_error() {  # expect_usage_error MESSAGE-PATTERN ARGS...
  pattern=$1
  shift
  if tool "$@" > /dev/null 2> "$work/err.txt"; then fail "succeeded: $*"; fi
  head -n 1 "$work/err.txt" | grep -q "^fw_envimage: $pattern" ||
    fail "usage message for $*: $(cat "$work/err.txt")"
  sed -n 2p "$work/err.txt" | grep -q '^Usage: fw_envimage create' ||
    fail "no usage after the message for $*: $(cat "$work/err.txt")"
}
# 8 bytes: header 4, "a=1" 4, closing NUL 1: one too many.
printf 'a=1\n' > "$work/a.txt"
expect_error '^Error: .* line 1: a does not fit in an image of 8 bytes$' create -s 8 -o "$work/x.img" "$work/a.txt"
tool create -s 9 -o "$work/x.img" "$work/a.txt" || fail "exact fit refused"
printf 'a=1\nno equals\n' > "$work/bad.txt"
expect_error '^Error: .* line 2: not NAME=VALUE$' create -s 64 -o "$work/x.img" "$work/bad.txt"
printf '=1\n' > "$work/noname.txt"
expect_error 'line 1: not NAME=VALUE$' create -s 64 -o "$work/x.img" "$work/noname.txt"
printf 'serial#=1\nserial#=2\n' > "$work/serial.txt"
expect_error 'line 2: serial# may be set only once$' create -s 64 -o "$work/x.img" "$work/serial.txt"
[ ! -e "$work/x.img" ] || [ "$(wc -c < "$work/x.img")" -eq 9 ] || fail "failed create wrote an image"
expect_usage_error '-f needs -r' create -f 0 -s 64 -o "$work/x.img" "$work/a.txt"
expect_error 'too short: 16 bytes, the image needs 4096$' print -s 0x1000 "$work/pad0.img"
head -c 4 "$work/pad0.img" > "$work/tiny.img"
expect_error 'too short' verify "$work/tiny.img"
expect_usage_error 'bad image size "12x"$' create -s 12x -o "$work/x.img" "$work/a.txt"
cp "$work/one-mtd0.img" "$work/corrupt.img"
printf 'X' | dd of="$work/corrupt.img" bs=1 seek=100 conv=notrunc 2> /dev/null
if tool verify "$work/corrupt.img" > "$work/out.txt"; then fail "corrupt image verified"; fi
grep -q "^$work/corrupt.img: bad CRC (stored 0x[0-9a-f]*, computed 0x[0-9a-f]*)$" "$work/out.txt" ||
  fail "corrupt verify: $(cat "$work/out.txt")"
tool print "$work/corrupt.img" | head -n 1 | grep -q '^# CRC bad' || fail "corrupt print"
# A list that runs to the end of the area.
printf '\0\0\0\0abc' > "$work/unterminated.img"
if tool print "$work/unterminated.img" > /dev/null 2> "$work/err.txt"; then fail "unterminated printed"; fi
grep -qx '## Error: environment not terminated' "$work/err.txt" || fail "unterminated: $(cat "$work/err.txt")"
ok

echo "envimage: $passed passed, 0 failed"
