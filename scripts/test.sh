#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

# The whole test suite, as CI runs it:
#   1. the docs and manual pages against the code: exports, tools, scripts, presets,
#      options, paths, links, the tools' options, files, lock and exit statuses;
#   2. format check and clang-tidy on the shipped libraries' sources;
#   3. licensing: reuse lint (every file's copyright and license);
#   4. native build with AddressSanitizer + UndefinedBehaviorSanitizer, all tests, then
#      the hostile-environment tests again as an unprivileged user (as root only);
#   5. native build with ThreadSanitizer, only the thread tests and what they need;
#   6. 32-bit ARM cross build, all tests under qemu-arm;
#   7. native release build, the environment and provider tests under valgrind memcheck,
#      and the check that the benchmark's floors and counters measure what they claim;
#   8. brief libFuzzer runs of every fuzz target from its corpus (with ASan + UBSan);
#   9. Debian packages for amd64 and armhf (scripts/package.sh);
#  10. the size budget: the stripped armhf library of the runtime package;
#  11. the installed tree (cmake --install of the release presets into a scratch root)
#      runs its tools, natively and under qemu-arm;
#  12. the consumer project builds against the installed tree (CMake package, pkg-config)
#      and runs, natively and cross for armhf; a parent project that adds this one with
#      add_subdirectory gets the library and no tests of ours;
#  13. the packages: lintian, installed with dpkg into throwaway roots, tools run there;
#  14. the library and tools as the armhf packages install them, on real kernel MTD drivers
#      under qemu-system-arm (the AST2600 BMC SoC among the boards), and power cuts during
#      writes on it;
#  15. the provider on a real SEL: QEMU's simulated BMC under qemu-system-x86_64, read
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

step "licensing: reuse lint"
reuse lint

step "native build, ASan + UBSan"
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan

step "hostile-environment tests as an unprivileged user (ASan build)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  python3 tests/hostile/run_unprivileged.py build/asan

step "native build, ThreadSanitizer, the thread tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan
rm -f build/tsan/tsan-report.*
if ! ctest --preset tsan; then
  cat build/tsan/tsan-report.* 2>/dev/null || true  # the reports, written outside the tests' capture
  exit 1
fi

step "armhf cross build, tests under qemu-arm"
cmake --preset armhf >/dev/null
cmake --build --preset armhf
ctest --preset armhf

step "valgrind memcheck"
bash scripts/valgrind.sh

step "benchmark floors and counting check (no timing is compared)"
cmake --preset native >/dev/null
cmake --build --preset native --target fw_env_floors
ctest --preset native -R '^PerfFloorsCheck$'

step "fuzzing, ${FUZZ_SECONDS:-10} s per target from its corpus"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-10}"

step "Debian packages, amd64 and armhf"
bash scripts/package.sh amd64 armhf

step "size budget: the stripped armhf library"
bash tests/packages/size_budget.sh

step "installed tree: native (/usr/local), armhf under qemu-arm (/opt/bmc)"
for preset in native-release armhf-release; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" >/dev/null
done
bash tests/install/check_install.sh build/native-release build/install-test/native /usr/local
bash tests/install/check_install.sh build/armhf-release build/install-test/armhf /opt/bmc

step "consumer project against the installed tree, native and armhf; a parent project with add_subdirectory"
bash tests/consumer/run.sh build/native-release build/consumer-test/native
bash tests/consumer/run.sh build/armhf-release build/consumer-test/armhf
bash tests/consumer/subdirectory.sh build/consumer-test/subdirectory

step "packages: lintian, dpkg into throwaway roots, tools run from them"
bash tests/packages/check_packages.sh amd64
bash tests/packages/check_packages.sh armhf
bash tests/packages/check_sel_variants.sh build/sel-variants-test

step "real kernel MTD drivers under qemu-system-arm, running what the armhf packages install"
bash tests/kernel/run.sh build/armhf build/packages/armhf/root

step "real SEL: simulated BMC under qemu-system-x86_64, x86-64 and i386 builds"
for preset in ipmi ipmi-i386; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
bash tests/ipmi_tier/run.sh build/ipmi build/ipmi-i386

step "all passed"
