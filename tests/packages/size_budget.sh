#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# The size budget of what ships: the library in the armhf runtime package (stripped, as
# cpack packs it) must be at most BUDGET bytes. Prints the figure, the budget and what
# is left, and fails above the budget or when the packaged file is not stripped (its
# size would then mean nothing).
#   size_budget.sh [PACKAGE_DIR]   (default build/packages/armhf, from scripts/package.sh)
set -euo pipefail
top_dir=$(cd "$(dirname "$0")/../.." && pwd)
budget=20480  # bytes: 20 KiB
dir=${1:-$top_dir/build/packages/armhf}
fail() { echo "size budget: FAIL: $*" >&2; exit 1; }
debs=("$dir"/ipmi-recordlog-provider_*_armhf.deb)
[[ -f ${debs[0]} && ${#debs[@]} -eq 1 ]] ||
  fail "expected one armhf runtime package in $dir (run scripts/package.sh armhf): ${debs[*]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "${debs[0]}" "$work"
libs=("$work"/usr/lib/arm-linux-gnueabihf/libcmpiIPMI_RecordLogProvider.so.*.*.*)
[[ -f ${libs[0]} && ! -L ${libs[0]} ]] || fail "$(basename "${debs[0]}") holds no library file"
lib=${libs[0]}
if arm-linux-gnueabihf-readelf -S -W "$lib" | grep -qE '\.symtab|\.debug_'; then
  fail "the packaged $(basename "$lib") is not stripped"
fi
size=$(stat -c %s "$lib")
figures="$(basename "$lib") in $(basename "${debs[0]}"), stripped: $size bytes; budget $budget bytes"
((size <= budget)) || fail "$figures: $((size - budget)) bytes over"
echo "size budget: $figures; $((budget - size)) bytes left"
