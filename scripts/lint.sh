#!/usr/bin/env bash
# Format check on every C/C++ source of ours; clang-tidy on the shipped libraries' sources.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c' | grep -v '^tests/fuzz/corpus/')
clang-format --dry-run --Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files clean"

build=build/lint
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRLP_BUILD_TESTS=OFF \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mapfile -t lib_sources < <(git ls-files 'provider/*.cpp' 'bootenv/*.cpp' 'sel/ipmi/*.cpp')
clang-tidy -p "$build" --quiet "${lib_sources[@]}" 2>&1 | grep -v '^[0-9]* warnings generated' || true
# clang-tidy exits non-zero on findings because every check is an error.
clang-tidy -p "$build" --quiet "${lib_sources[@]}" >/dev/null 2>&1
echo "clang-tidy: ${#lib_sources[@]} library sources clean"
