#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# A parent project that adds this one with add_subdirectory (subdirectory/CMakeLists.txt,
# with CTest and a test of its own): it builds the library and links the consumer program
# to its target, and it gets none of our tests: RLP_BUILD_TESTS follows
# PROJECT_IS_TOP_LEVEL, so no test of ours is registered and no GoogleTest is built.
# The program then runs on simulated flash and fw_printenv of the same build reads back
# what it stored.
#   subdirectory.sh WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../install/installed_tree.sh"
work=${1:?usage: subdirectory.sh WORK_DIR}
rm -rf "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd)
build=$work/build
cmake -S "$here/subdirectory" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DRLP_SOURCE_DIR=$(cd "$here/../.." && pwd)" >"$work/configure.log" 2>&1 ||
  die "configure: $(tail -n 20 "$work/configure.log")"

setting=$(sed -n 's/^RLP_BUILD_TESTS:BOOL=//p' "$build/CMakeCache.txt")
[[ $setting == OFF ]] || die "RLP_BUILD_TESTS is '$setting' in a project added as a subdirectory"
listed=$(ctest --test-dir "$build" -N)
[[ $(sed -n 's/^Total Tests: //p' <<<"$listed") == 1 && $listed == *parent_links_the_library* ]] ||
  die "the parent's tests are not its own one: $listed"
if grep -Eo '^[^:]*(gtest|gmock|_test)[^:]*:' <(cmake --build "$build" --target help); then
  die "test targets of ours in the parent's build (above)"
fi

cmake --build "$build" --target fw_env_consumer fw_printenv flashsim >"$work/build.log" 2>&1 ||
  die "build: $(tail -n 20 "$work/build.log")"
target_of "$build/ipmi_recordlog_provider"
run_library_path=""
desc=$(nor_world "$work/flash")
out=$(on_flash "$desc" "$build/fw_env_consumer" 2>&1) || die "the consumer failed: $out"
[[ $out == *"consumer: ok" ]] || die "the consumer printed: $out"
out=$(on_flash "$desc" "$build/ipmi_recordlog_provider/tools/fw_env/fw_printenv" consumer 2>&1) ||
  die "fw_printenv after the consumer: $out"
[[ $out == "consumer=built with add_subdirectory" ]] || die "fw_printenv after the consumer printed: $out"
echo "consumer with add_subdirectory: no tests of ours ($setting), the program ran: ok"
