#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# Builds the libFuzzer targets with clang (ASan + UBSan) into build/fuzz and runs them,
# several at a time (FUZZ_JOBS, default: the number of cores), each from its committed
# minimised corpus in tests/fuzz/corpus/<target>/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#       brief run (CI): SECONDS per target (default 10); new inputs stay in
#       build/fuzz/corpus/<target>, the committed corpus is not changed
#   scripts/fuzz.sh --long SECONDS [TARGET...]
#       long run: SECONDS per target, then every input that reached new code is merged
#       into the committed corpus (libFuzzer -merge=1), which keeps what it found
#   scripts/fuzz.sh --minimise [TARGET...]
#       rebuilds each committed corpus as the smallest set of its inputs that reaches the
#       same code (-merge=1 into a fresh directory)
#   scripts/fuzz.sh --coverage [TARGET...]
#       replays each committed corpus and its regressions in a build with source coverage
#       (build/fuzz-coverage) and prints the line and branch coverage of the code under
#       test (every source outside tests/)
# Merges count edges, not hit counts (-use_counters=0): that keeps the corpora small, and a
# run finds the hit counts again within seconds.
# The targets are the ones tests/fuzz/CMakeLists.txt declares (all by default). A
# failing input is left in build/fuzz/crashes/<target>/ and fails the script; copy it
# into tests/fuzz/regressions/<target>/ so that the normal test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=brief
seconds=10
case "${1:-}" in
  --long) mode=long; seconds=${2:?--long needs SECONDS}; shift 2 ;;
  --minimise) mode=minimise; shift ;;
  --coverage) mode=coverage; shift ;;
  [0-9]*) seconds=$1; shift ;;
esac
build=build/fuzz

if [[ $mode == coverage ]]; then
  build=build/fuzz-coverage
  flags="-fprofile-instr-generate -fcoverage-mapping"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  if (($# > 0)); then targets=("$@"); else mapfile -t targets <"$build/fuzz_targets.txt"; fi
  ninja -C "$build" "${targets[@]/%/_replay}" >/dev/null
  export RLP_TEST_TMP="$PWD/$build/tmp"
  mkdir -p "$RLP_TEST_TMP"
  for target in "${targets[@]}"; do
    exe="$build/tests/fuzz/${target}_replay" profile="$build/$target.profdata"
    LLVM_PROFILE_FILE="$build/$target.profraw" "$exe" "tests/fuzz/corpus/$target" \
      "tests/fuzz/regressions/$target" >/dev/null 2>&1
    llvm-profdata-14 merge -sparse "$build/$target.profraw" -o "$profile"
    echo "== $target"
    llvm-cov-14 report "$exe" -instr-profile="$profile" -ignore-filename-regex='/tests/|^/usr/' |
      awk 'NR == 1 || /^-/ || $1 ~ /^(TOTAL|[a-z])/'
  done
  exit 0
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DRLP_SANITIZE=ON -DRLP_FUZZ=ON >/dev/null
if (($# > 0)); then targets=("$@"); else mapfile -t targets <"$build/fuzz_targets.txt"; fi
ninja -C "$build" "${targets[@]}" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export RLP_TEST_TMP="$PWD/$build/tmp"
mkdir -p "$RLP_TEST_TMP"
jobs=${FUZZ_JOBS:-$(nproc)}

# One target: prints one line, and fails when the target found a failing input.
run_one() {
  local target=$1 exe="$build/tests/fuzz/$1" tree="tests/fuzz/corpus/$1"
  local corpus="$build/corpus/$1" crashes="$build/crashes/$1" log="$build/$1.log"
  mkdir -p "$corpus" "$crashes" "$tree"
  # A long run's corpus and the sanitizers' quarantine take some hundred MB more.
  local rss=1024; [[ $mode == long ]] && rss=2048
  local common=(-close_fd_mask=3 -timeout=10 -rss_limit_mb=$rss -artifact_prefix="$crashes/")
  if [[ $mode == minimise ]]; then
    local fresh="$build/minimised/$target"
    rm -rf "$fresh" && mkdir -p "$fresh"
    if "$exe" -merge=1 -use_counters=0 "${common[@]}" "$fresh" "$tree" >"$log" 2>&1; then
      # The fresh set is a subset, named by content (SHA-1): keep the kept inputs' names.
      local before file sum; before=$(find "$tree" -type f | wc -l)
      for file in "$tree"/*; do
        sum=$(sha1sum <"$file" | cut -d' ' -f1)
        if [[ -e $fresh/$sum ]]; then rm "$fresh/$sum"; else rm "$file"; fi
      done
      cp "$fresh"/* "$tree"/ 2>/dev/null || true
      printf '%-14s ok, corpus %d -> %d inputs\n' "$target" "$before" "$(find "$tree" -type f | wc -l)"
      return 0
    fi
  elif "$exe" "${common[@]}" "$corpus" "$tree" -max_total_time="$seconds" \
      -print_final_stats=1 >"$log" 2>&1; then
    local runs cov
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
    if [[ $mode == long ]]; then
      local before; before=$(find "$tree" -type f | wc -l)
      "$exe" -merge=1 -use_counters=0 "${common[@]}" "$tree" "$corpus" >>"$log" 2>&1 || {
        printf '%-14s FAILED while merging, see %s\n' "$target" "$log"; return 1; }
      printf '%-14s ok, %s runs in %s s (%s), corpus %d -> %d inputs\n' "$target" "$runs" \
        "$seconds" "$cov" "$before" "$(find "$tree" -type f | wc -l)"
    else
      printf '%-14s ok, %s runs in %s s (%s)\n' "$target" "$runs" "$seconds" "$cov"
    fi
    return 0
  fi
  printf '%-14s FAILED, see %s and %s\n' "$target" "$log" "$crashes"
  return 1
}

rm -f "$build"/failed.*
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  { run_one "$target" || touch "$build/failed.$target"; } &
done
wait
! compgen -G "$build/failed.*" >/dev/null
