#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# The tools' command lines outside normal use: --version, help, and wrong command lines,
# which must name the program and say what was wrong before the usage text.
# usage: usage.sh PROJECT VERSION FW_PRINTENV FW_SETENV FW_ENVIMAGE CMPI_HOST FW_ENVCHECK
# RLP_EMULATOR (words) runs the tools when they are built for another machine.
set -euo pipefail
project=$1 version=$2
declare -A path=([fw_printenv]=$(realpath "$3") [fw_setenv]=$(realpath "$4")
                [fw_envimage]=$(realpath "$5") [cmpi_host]=$(realpath "$6")
                [fw_envcheck]=$(realpath "$7"))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # nothing here: a tool that reads a file it should not fails to find it

failures=0 cases=0
# tool | exit status | stream | first line (ERE) | second line (ERE, or -) | arguments
while IFS='|' read -r tool status stream first second args; do
  tool=${tool%% *}
  [[ -z $tool || $tool == \#* ]] && continue
  cases=$((cases + 1))
  read -ra argv <<<"$args"
  set +e
  ${RLP_EMULATOR:-} "${path[$tool]}" "${argv[@]}" >out 2>err
  got=$?
  set -e
  other=$([[ $stream == out ]] && echo err || echo out)
  line1=$(sed -n 1p "$stream") line2=$(sed -n 2p "$stream")
  problem=""
  [[ $got == "$status" ]] || problem="exit status $got, expected $status"
  [[ -z $problem && ! $line1 =~ $first ]] && problem="first line '$line1'"
  [[ -z $problem && $second != - && ! $line2 =~ $second ]] && problem="second line '$line2'"
  [[ -z $problem && -s $other ]] && problem="unexpected output on std$other: $(cat "$other")"
  if [[ -n $problem ]]; then
    echo "FAIL: $tool $args: $problem"
    failures=$((failures + 1))
  fi
done <<TABLE
fw_printenv|0|out|^fw_printenv \($project\) $version\$|-|--version
fw_setenv  |0|out|^fw_setenv \($project\) $version\$|-|--version
fw_envimage|0|out|^fw_envimage \($project\) $version\$|-|--version
cmpi_host  |0|out|^cmpi_host \($project\) $version\$|-|--version
fw_envcheck|0|out|^fw_envcheck \($project\) $version\$|-|--version
fw_envcheck|0|out|^Usage: fw_envcheck \[--json\]\$|-|--help
fw_envcheck|0|out|^Usage: fw_envcheck \[--json\]\$|-|-h
cmpi_host  |0|out|^usage: cmpi_host |-|--help
cmpi_host  |0|out|^usage: cmpi_host |-|-h
fw_envimage|0|out|^Usage: fw_envimage create|-|--help
fw_envimage|0|out|^Usage: fw_envimage create|-|-h
fw_printenv|0|out|^Usage: fw_printenv \[NAME...\]\$|^       fw_printenv -n NAME\$|--help
fw_printenv|0|out|^Usage: fw_printenv \[NAME...\]\$|^       fw_printenv -n NAME\$|-h
fw_setenv  |0|out|^Usage: fw_setenv NAME|-|--help
fw_setenv  |0|out|^Usage: fw_setenv NAME|-|-h
# wrong command lines: the program's name and what was wrong, then the usage
fw_setenv  |1|err|^fw_setenv: no variable name given\$|^Usage: fw_setenv NAME|
fw_setenv  |1|err|^fw_setenv: -s takes exactly one SCRIPT|^Usage: fw_setenv NAME|-s
fw_setenv  |1|err|^fw_setenv: -s takes exactly one SCRIPT|^Usage: fw_setenv NAME|-s a.txt b.txt
fw_envimage|1|err|^fw_envimage: no command given\$|^Usage: fw_envimage create|
fw_envimage|1|err|^fw_envimage: unknown command dump |^Usage: fw_envimage create|dump x.img
fw_envimage|1|err|^fw_envimage: unknown option -x\$|^Usage: fw_envimage create|print -x x.img
fw_envimage|1|err|^fw_envimage: -s needs a value\$|^Usage: fw_envimage create|create -o x.img -s
fw_envimage|1|err|^fw_envimage: unexpected argument b.img\$|^Usage: fw_envimage create|print a.img b.img
fw_envimage|1|err|^fw_envimage: bad pad byte "256"\$|^Usage: fw_envimage create|create -s 64 -p 256 -o x.img
fw_envimage|1|err|^fw_envimage: create needs -s SIZE and -o IMAGE\$|^Usage: fw_envimage create|create -o x.img
fw_envimage|1|err|^fw_envimage: no image file given\$|^Usage: fw_envimage create|verify -r
fw_envcheck|64|err|^fw_envcheck: unknown option -x\$|^Usage: fw_envcheck |-x
fw_envcheck|64|err|^fw_envcheck: --json given twice\$|^Usage: fw_envcheck |--json --json
fw_envcheck|64|err|^fw_envcheck: --help is an option only as the only argument\$|^Usage: fw_envcheck |--json --help
fw_envcheck|64|err|^fw_envcheck: -h is an option only as the only argument\$|^Usage: fw_envcheck |--json -h
fw_envcheck|64|err|^fw_envcheck: --version is an option only as the only argument\$|^Usage: fw_envcheck |--version --json
fw_envcheck|64|err|^fw_envcheck: unexpected argument /dev/mtd1\$|^Usage: fw_envcheck |/dev/mtd1
cmpi_host  |2|err|^cmpi_host: no LIBRARY and COMMAND given\$|^usage: cmpi_host |
cmpi_host  |2|err|^cmpi_host: no COMMAND given after lib.so\$|^usage: cmpi_host |lib.so
cmpi_host  |2|err|^cmpi_host: unknown command list\$|^usage: cmpi_host |lib.so list
cmpi_host  |2|err|^cmpi_host: get needs an argument\$|^usage: cmpi_host |lib.so get
cmpi_host  |2|err|^cmpi_host: too many arguments for names\$|^usage: cmpi_host |lib.so names x
cmpi_host  |2|err|^cmpi_host: unknown option -x\$|^usage: cmpi_host |-x lib.so names
cmpi_host  |2|err|^cmpi_host: unknown option --all\$|^usage: cmpi_host |--all lib.so names
cmpi_host  |2|err|^cmpi_host: option -n needs a value\$|^usage: cmpi_host |-n
# a request that cannot be made: what failed, no usage
cmpi_host  |2|err|^cmpi_host: cannot load ./none.so: ./none.so: cannot open shared object file|-|./none.so names
TABLE
echo "tool command lines: $((cases - failures)) of $cases passed"
[[ $failures -eq 0 ]]
