#!/usr/bin/env bash
# The whole test suite, as CI runs it: lint, a native build with AddressSanitizer
# and UndefinedBehaviorSanitizer, and the 32-bit ARM cross build under qemu-arm.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

step() { printf '\n=== %s ===\n' "$*"; }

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
