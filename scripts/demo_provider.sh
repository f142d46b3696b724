#!/usr/bin/env bash
# The record-log provider loaded by the command-line CMPI host, against the SEL
# stand-in: enumerate, clear the log with "clearlog", enumerate again.
# Usage: demo_provider.sh BUILD_DIR (a native build). State lives in a temporary directory.
set -euo pipefail
build=$(cd "${1:?usage: demo_provider.sh BUILD_DIR}" && pwd)
host="$build/tools/cmpi_host/cmpi_host"
library="$build/libcmpiIPMI_RecordLogProvider.so"
for needed in "$host" "$library"; do
  [[ -e $needed ]] || { echo "demo_provider.sh: $needed is missing (build first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export RLP_SEL_STATE_DIR="$work/sel"
mkdir -p "$RLP_SEL_STATE_DIR"
# A SEL that can hold 3639 records and holds 42, logging enabled.
printf 'max_records=3639\ncurrent_records=42\nlog_enabled=2\n' > "$RLP_SEL_STATE_DIR/state"

say() { printf '\n### %s\n' "$*"; }
host_run() {
  printf '$ cmpi_host libcmpiIPMI_RecordLogProvider.so %s\n' "$*"
  "$host" "$library" "$@" || printf '(exit status %d)\n' "$?"
}

say "Record-log provider: the instance names"
host_run names
say "The instance, with the SEL's figures"
host_run instances
say "Clear the SEL with the method \"clearlog\""
host_run invoke clearlog
say "Enumerate again: 0 records"
host_run instances
say "Any other method name fails"
host_run invoke resetlog
