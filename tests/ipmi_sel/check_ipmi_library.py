#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""Checks on the built SEL library over the Linux IPMI driver: its export list is
exactly the eight SEL management functions (and so is its exports.map), it needs
libc only at run time, and every system call it imports that reaches the IPMI
device or the clock is one the fake device answers (else the fault tests would
miss it). The load-time code check is tests/library/check_library.py's own.

usage: check_ipmi_library.py --library LIB --exports-map MAP --fake FAKE_LIB
                             [--readelf READELF] [--sanitize ON|OFF]
Exit status 0: passed; 1: a check failed.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "library"))
import check_library as common  # noqa: E402

EXPORTS = {
    "GlobalParaInit",
    "GlobalParaFin",
    "UtilSelGetMaxNumberRecord",
    "UtilSelGetCurrentNumberRecord",
    "UtilSelGetLogEnabled",
    "UtilSelClrAll",
    "UtilChannelAccessAble",
    "console_log",
}
# Imports that talk to a device or wait: each must be answered by the fake.
SYSTEM_CALL = re.compile(
    r"^(__)?(open|openat|close|fstat|ioctl|poll|ppoll|select|pselect|epoll_\w+|read|write|"
    r"clock_gettime|clock_nanosleep|nanosleep|usleep|sleep|gettimeofday|time)"
    r"(64)?(_2|_chk|_time64)?$")


def imported(tool, path):
    return {name for name, _, _, bind, ndx in common.symbols(tool, path, "--dyn-syms")
            if ndx == "UND" and bind in ("GLOBAL", "WEAK") and name}


def defined(tool, path):
    return {name for name, _, kind, bind, ndx in common.symbols(tool, path, "--dyn-syms")
            if ndx != "UND" and bind in ("GLOBAL", "WEAK") and kind != "SECTION" and name}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--exports-map", required=True)
    parser.add_argument("--fake", required=True)
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--sanitize", default="OFF")
    args = parser.parse_args()
    sanitize = args.sanitize.upper() in ("ON", "1", "TRUE", "YES")
    tool, lib = args.readelf, args.library

    listed = common.map_exports(args.exports_map)
    for name in sorted(EXPORTS - listed):
        common.fail("exports.map lacks " + name)
    for name in sorted(listed - EXPORTS):
        common.fail("exports.map exports %s, which this check does not expect" % name)
    exports = defined(tool, lib)
    for name in sorted(EXPORTS - exports):
        common.fail("export missing: " + name)
    for name in sorted(exports - EXPORTS):
        common.fail("unexpected export: " + name)

    needed = [re.search(r"\[(.*)\]", v).group(1)
              for tag, v in common.dynamic_entries(tool, lib) if tag == "NEEDED"]
    for name in needed:
        if name != "libc.so.6" and not (sanitize and (common.SANITIZER_RUNTIME.match(name) or
                                                     name in common.SANITIZER_BUILD_EXTRAS)):
            common.fail("unexpected run-time dependency: " + name)
    if "libc.so.6" not in needed:
        common.fail("missing run-time dependency: libc.so.6")
    print("NEEDED: " + ", ".join(needed))

    calls = sorted(name for name in imported(tool, lib) if SYSTEM_CALL.match(name))
    answered = defined(tool, args.fake)
    for name in calls:
        if name not in answered:
            common.fail("imported but not answered by the fake device: " + name)
    for name in ("ioctl", "poll", "clock_gettime"):
        if not any(re.match(r"^(__)?%s" % name, call) for call in calls):
            common.fail("no import of %s read from the library" % name)
    print("device and clock imports, all answered by the fake: " + " ".join(calls))

    if common.failures:
        return 1
    print("IPMI SEL library checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
