#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Format check on every C/C++ source of ours; one form for an ignored result; clang-tidy (its
# checks and the naming style, .clang-tidy) on the libraries' sources and the tools'.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c' | grep -v '^tests/fuzz/corpus/')
clang-format --dry-run --Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files clean"

# An ignored result is written (void)call(...), in C and C++ alike.
if grep -n 'static_cast<void>(' "${sources[@]}"; then
  echo "lint: write an ignored result as (void)call(...), not static_cast<void>(...)" >&2
  exit 1
fi
echo "ignored results: (void) throughout"

build=build/lint
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRLP_BUILD_TESTS=OFF \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mapfile -t lib_sources < <(git ls-files 'provider/*.cpp' 'bootenv/*.cpp' 'sel/*.cpp' 'sel/*.c' \
                                        'tools/*.cpp')
# One file per run: this clang-tidy's analyzer carries va_list state from one file into the
# next and then reports va_start'ed lists as uninitialised. Every check is an error, so a
# finding makes its run, and xargs, exit non-zero.
status=0
printf '%s\0' "${lib_sources[@]}" |
  xargs -0 -P 6 -n 1 clang-tidy -p "$build" --quiet >"$build/clang-tidy.log" 2>&1 || status=$?
grep -v '^[0-9]* warnings\( and [0-9]* errors\)\? generated\|^Error while processing\|warnings treated as errors$' \
  "$build/clang-tidy.log" || true
if [ "$status" -ne 0 ]; then
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "clang-tidy: ${#lib_sources[@]} sources of the libraries and the tools clean"
