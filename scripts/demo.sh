#!/usr/bin/env bash
# Demonstration on the built-in stand-ins: the record-log provider through a
# CMPI host against the simulated SEL, then the boot-loader environment on
# simulated NOR and NAND flash. Everything lives in a temporary directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset native >/dev/null
cmake --build --preset native >/dev/null
build=build/native
bash scripts/demo_provider.sh "$build"
bash scripts/demo_bootenv.sh "$build"
