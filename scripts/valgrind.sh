#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# The environment and provider tests under valgrind memcheck, on a native build without
# sanitizers (preset "native", build/native). Fails on any memory error or leak.
#   scripts/valgrind.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
if [[ "$build" == build/native ]]; then
  cmake --preset native >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRLP_WERROR=ON >/dev/null
fi

# Every GoogleTest executable of the tree: the simulator, the environment module, the provider,
# the SEL library over the IPMI driver.
executables=(
  tests/flashsim/flashsim_test
  tests/bootenv/bootenv_config_test
  tests/bootenv/bootenv_blocks_test
  tests/bootenv/bootenv_list_test
  tests/fw_env/fw_env_commands_test
  tests/fw_env/fw_env_transfer_test
  tests/fw_env/fw_env_load_record_test
  tests/batch/fw_env_batch_test
  tests/lock/fw_env_lock_test
  tests/flashwork/flashwork_test
  tests/powercut/powercut_test
  tests/faults/faults_test
  tests/faults/script_alloc_test
  tests/faults/fw_setenv_script_test
  tests/provider/provider_test
  tests/provider/provider_debug_log_test
  tests/provider/cmpi_abi_test
  tests/ipmi_sel/ipmi_sel_test
)
# and the replay of every fuzz target's corpus and regressions (the targets CMake declares).
while read -r target; do executables+=("tests/fuzz/${target}_replay"); done <"$build/fuzz_targets.txt"
targets=()
for exe in "${executables[@]}"; do targets+=("$(basename "$exe")"); done
cmake --build "$build" --target "${targets[@]}"

export RLP_TEST_TMP="$PWD/$build/test-tmp"
mkdir -p "$RLP_TEST_TMP"
logs="$build/valgrind"
mkdir -p "$logs"
status=0
for exe in "${executables[@]}"; do
  name=$(basename "$exe")
  args=()
  case "$name" in
    fuzz_*_replay)
      target=${name%_replay}
      args=("tests/fuzz/corpus/$target" "tests/fuzz/regressions/$target")
      ;;
  esac
  printf '%-28s ' "$name"
  start=$(date +%s)
  # Errors in forked children (power-cut and allocation runs) count too: a child that
  # reports one exits with 97, which its test sees as a failure.
  if valgrind --quiet --error-exitcode=97 --leak-check=full \
      --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible \
      --track-fds=no --log-file="$logs/$name.%p.log" \
      "$build/$exe" "${args[@]}" >"$logs/$name.out" 2>&1; then
    echo "ok ($(($(date +%s) - start)) s)"
  else
    echo "FAILED (see $logs/$name.*)"
    status=1
  fi
done
# fw_envcheck through its table of cases, each run of the tool under memcheck: a report
# makes the run exit 97, which its row sees as a wrong exit status.
printf '%-28s ' fw_envcheck_cases
start=$(date +%s)
cmake --build "$build" --target fw_envcheck flashsim >"$logs/fw_envcheck_build.out"
# One row runs the tool as an unprivileged user, whose log must be written too.
mkdir -p -m 1777 "$logs/fw_envcheck"
if python3 tests/envcheck/envcheck_cases.py --tool "$build/tools/fw_envcheck/fw_envcheck" \
    --flashsim-run "$build/platform/flashsim/flashsim-run" \
    --schema tools/fw_envcheck/fw_envcheck.schema.json --work "$RLP_TEST_TMP/envcheck-valgrind" \
    --wrapper "valgrind --quiet --error-exitcode=97 --leak-check=full
               --errors-for-leak-kinds=definite,indirect,possible
               --show-leak-kinds=definite,indirect,possible --log-file=$PWD/$logs/fw_envcheck/%p.log" \
    >"$logs/fw_envcheck_cases.out" 2>&1; then
  echo "ok ($(($(date +%s) - start)) s)"
else
  echo "FAILED (see $logs/fw_envcheck_cases.out and $logs/fw_envcheck/)"
  status=1
fi
# Any report at all, in any process, fails the run.
if grep -l -E 'ERROR SUMMARY: [1-9]|definitely lost|Invalid (read|write)' "$logs"/*.log \
    "$logs"/fw_envcheck/*.log 2>/dev/null; then
  status=1
fi
exit $status
