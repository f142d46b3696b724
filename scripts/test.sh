#!/usr/bin/env bash
# The whole test suite, as CI runs it:
#   1. the docs against the code: exports, tools, scripts, presets, options, paths, links;
#   2. format check and clang-tidy on the shipped libraries' sources;
#   3. native build with AddressSanitizer + UndefinedBehaviorSanitizer, all tests;
#   4. 32-bit ARM cross build, all tests under qemu-arm;
#   5. native release build, the environment and provider tests under valgrind memcheck;
#   6. short libFuzzer runs of every fuzz target (with ASan + UBSan);
#   7. the armhf library and tools on real kernel MTD drivers under qemu-system-arm;
#   8. the provider on a real SEL: QEMU's simulated BMC under qemu-system-x86_64, read
#      through the IPMI SEL library by an x86-64 and an i386 build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
start=$(date +%s)
step() { printf '\n=== %s (at %ss) ===\n' "$*" "$(($(date +%s) - start))"; }

step "docs against the code"
python3 scripts/check_docs.py

step "format and static analysis"
bash scripts/lint.sh

step "native build, ASan + UBSan"
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan

step "armhf cross build, tests under qemu-arm"
cmake --preset armhf >/dev/null
cmake --build --preset armhf
ctest --preset armhf

if [[ -f scripts/valgrind.sh ]]; then
  step "valgrind memcheck"
  bash scripts/valgrind.sh
fi

if [[ -f scripts/fuzz.sh ]]; then
  step "fuzzing, ${FUZZ_SECONDS:-60} s per target"
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
fi

step "real kernel MTD drivers under qemu-system-arm"
bash tests/kernel/run.sh build/armhf

step "real SEL: simulated BMC under qemu-system-x86_64, x86-64 and i386 builds"
for preset in ipmi ipmi-i386; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
bash tests/ipmi_tier/run.sh build/ipmi build/ipmi-i386

step "all passed"
