#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) into build/fuzz and runs each
# for a bounded time, starting from its committed seed corpus.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
# New inputs go to build/fuzz/corpus/<target>; a crash leaves its input in
# build/fuzz/crashes/<target>/ and fails the script. Copy such an input into
# tests/fuzz/regressions/<target>/ so that the normal test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build/fuzz
targets=(fuzz_config fuzz_printenv fuzz_getenv fuzz_setenv)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DRLP_SANITIZE=ON -DRLP_FUZZ=ON >/dev/null
ninja -C "$build" "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export RLP_TEST_TMP="$PWD/$build/tmp"
mkdir -p "$RLP_TEST_TMP"
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  log="$build/$target.log"
  printf '%-14s ' "$target"
  if "$build/tests/fuzz/$target" "$corpus" "tests/fuzz/corpus/$target" \
      -max_total_time="$seconds" -close_fd_mask=3 -timeout=10 -rss_limit_mb=1024 \
      -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1; then
    echo "ok, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs"
  else
    echo "FAILED, see $log and $crashes"
    status=1
  fi
done
exit $status
