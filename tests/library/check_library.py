#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""Checks on the built firmware library file, in two parts:
  contents   its exact export list (the list below, which must also be exports.map's),
             what it needs at run time, and the RUNPATH of the library and of the
             files given with --binaries;
  load-time  that no code of ours runs when it is loaded.

usage: check_library.py --check contents|load-time --library LIB [--sel SEL_LIB]
                        [--exports-map MAP] [--readelf READELF] [--sanitize ON|OFF]
                        [--installed] [--binaries FILE...]
RUNPATH: in the build tree every entry must be an absolute directory or start with
$ORIGIN (an empty or relative entry is searched from the current directory);
installed files (--installed) must carry none at all.
Each part prints what it checked. Exit status 0: passed; 1: a check failed; 77: the
load-time part was skipped (sanitizer builds add module constructors of their own).
"""
import argparse
import os
import re
import subprocess
import sys

# The library's whole export list, in one place.
PROVIDER_EXPORTS = [
    "IPMI_RecordLogProvider_Create_InstanceMI",
    "IPMI_RecordLogProvider_Create_MethodMI",
    "IPMI_RecordLogProviderCleanup",
    "IPMI_RecordLogProviderEnumInstanceNames",
    "IPMI_RecordLogProviderEnumInstances",
    "IPMI_RecordLogProviderGetInstance",
    "IPMI_RecordLogProviderCreateInstance",
    "IPMI_RecordLogProviderModifyInstance",
    "IPMI_RecordLogProviderDeleteInstance",
    "IPMI_RecordLogProviderExecQuery",
    "IPMI_RecordLogProviderMethodCleanup",
    "IPMI_RecordLogProviderInvokeMethod",
    "makeRecordLogPath",
    "makeRecordLogInstance",
    "IPMI_RecordLogProvider_Operation",
]
ENVIRONMENT_EXPORTS = [
    "fw_getenv",
    "fw_printenv",
    "fw_setenv",
    "fw_setenv_batch",
    "default_environment",
    "default_environment_size",
]
EXPECTED_EXPORTS = set(PROVIDER_EXPORTS + ENVIRONMENT_EXPORTS)

SANITIZER_RUNTIME = re.compile(r"^lib(asan|ubsan|lsan|tsan)\.so(\.\d+)*$")
# Debian's gcc links without --as-needed when sanitizers are on, so the C++
# runtime that CMake names for C++ objects stays NEEDED there even unused.
SANITIZER_BUILD_EXTRAS = {"libstdc++.so.6", "libm.so.6"}
SKIP = 77

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def readelf(tool, *args):
    return subprocess.run([tool, "-W", *args], check=True, capture_output=True,
                          text=True).stdout


def dynamic_entries(tool, path):
    entries = []
    for line in readelf(tool, "-d", path).splitlines():
        m = re.match(r"\s*0x[0-9a-f]+\s+\((\w+)\)\s+(.*)$", line)
        if m:
            entries.append((m.group(1), m.group(2).strip()))
    return entries


def soname(tool, path):
    for tag, value in dynamic_entries(tool, path):
        if tag == "SONAME":
            return re.search(r"\[(.*)\]", value).group(1)
    return os.path.basename(path)


def symbols(tool, path, table_option):
    """(name, value, type, bind, section index) of every symbol in the table."""
    result = []
    for line in readelf(tool, table_option, path).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(":") and fields[0][:-1].isdigit():
            name = fields[7].split("@")[0]
            result.append((name, int(fields[1], 16), fields[3], fields[4], fields[6]))
    return result


def map_exports(path):
    text = re.sub(r"/\*.*?\*/", "", open(path).read(), flags=re.S)
    m = re.search(r"global:(.*?)local:", text, flags=re.S)
    return set(re.findall(r"([A-Za-z_]\w*)\s*;", m.group(1))) if m else set()


def check_exports(tool, lib, exports_map):
    listed = map_exports(exports_map)
    for name in sorted(EXPECTED_EXPORTS - listed):
        fail("exports.map lacks " + name)
    for name in sorted(listed - EXPECTED_EXPORTS):
        fail("exports.map exports %s, which this check does not expect" % name)
    defined = {name for name, _, kind, bind, ndx in symbols(tool, lib, "--dyn-syms")
               if ndx != "UND" and bind in ("GLOBAL", "WEAK") and kind != "SECTION" and name}
    for name in sorted(EXPECTED_EXPORTS - defined):
        fail("export missing: " + name)
    for name in sorted(defined - EXPECTED_EXPORTS):
        fail("unexpected export: " + name)
    print("exports: %d defined in the file, %d expected, %d in exports.map"
          % (len(defined), len(EXPECTED_EXPORTS), len(listed)))


def check_needed(tool, lib, sel, sanitize):
    needed = [re.search(r"\[(.*)\]", v).group(1)
              for tag, v in dynamic_entries(tool, lib) if tag == "NEEDED"]
    sel_name = soname(tool, sel)
    allowed = {"libc.so.6", sel_name, "libz.so.1"}
    # The C library's dynamic loader, which holds the stack protector's guard value on
    # 32-bit ARM (__stack_chk_guard): part of the C library, loaded in every process.
    imports = {name for name, _, _, _, ndx in symbols(tool, lib, "--dyn-syms") if ndx == "UND"}
    if "__stack_chk_guard" in imports:
        allowed |= {name for name in needed if re.match(r"^ld-linux[\w-]*\.so\.\d+$", name)}
    for name in needed:
        if name in allowed or (sanitize and (SANITIZER_RUNTIME.match(name)
                                             or name in SANITIZER_BUILD_EXTRAS)):
            continue
        fail("unexpected run-time dependency: " + name)
    for name in ("libc.so.6", sel_name):
        if name not in needed:
            fail("missing run-time dependency: " + name)
    print("NEEDED: " + ", ".join(needed))


def check_runpath(tool, path, installed):
    for tag, value in dynamic_entries(tool, path):
        if tag not in ("RUNPATH", "RPATH"):
            continue
        text = re.search(r"\[(.*)\]", value).group(1)
        if installed:
            fail("%s of an installed file: %s: %s" % (tag, path, text))
            continue
        for entry in text.split(":"):
            if not (entry.startswith("/") or entry.startswith("$ORIGIN")):
                fail("%s entry %r of %s is searched from the current directory" %
                     (tag, entry, path))


def section_headers(tool, lib):
    sections = {}
    for line in readelf(tool, "-S", lib).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)",
                     line)
        if m:
            sections[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16),
                                    int(m.group(4), 16))
    return sections


def relocated_word(tool, lib, address, pointer_size):
    """The value the loader stores at address: a RELA addend, or the word there."""
    for line in readelf(tool, "-r", lib).splitlines():
        fields = line.split()
        if len(fields) >= 3 and re.fullmatch(r"[0-9a-f]+", fields[0]) \
                and int(fields[0], 16) == address and "RELATIVE" in fields[2]:
            if len(fields) >= 4 and re.fullmatch(r"[0-9a-f]+", fields[-1]) and "RELA" in \
                    readelf(tool, "-r", lib):
                return int(fields[-1], 16)
    with open(lib, "rb") as f:
        sections = section_headers(tool, lib)
        addr, offset, _ = sections[".init_array"]
        f.seek(offset + (address - addr))
        return int.from_bytes(f.read(pointer_size), "little")


def check_no_load_time_code(tool, lib):
    all_symbols = symbols(tool, lib, "--syms")
    if not any(name for name, *_ in all_symbols if name == "frame_dummy"):
        fail("no symbol table with frame_dummy (stripped library?): cannot check .init_array")
        return
    for name, *_ in all_symbols:
        if name.startswith("_GLOBAL__sub_I_") or name.startswith("_GLOBAL__sub_D_"):
            fail("static constructor or destructor: " + name)

    sections = section_headers(tool, lib)
    if ".ctors" in sections or ".dtors" in sections:
        fail(".ctors/.dtors section present")
    if ".preinit_array" in sections:
        fail(".preinit_array present")
    pointer_size = 8 if "ELF64" in readelf(tool, "-h", lib) else 4
    if ".init_array" in sections:
        addr, _, size = sections[".init_array"]
        if size != pointer_size:
            fail(".init_array holds %d entries, expected frame_dummy's one" % (size // pointer_size))
        else:
            target = relocated_word(tool, lib, addr, pointer_size) & ~1  # Thumb bit on ARM
            names = [name for name, value, kind, *_ in all_symbols
                     if kind == "FUNC" and (value & ~1) == target]
            if "frame_dummy" not in names:
                fail(".init_array entry 0x%x is not frame_dummy (%s)" % (target, names))

    init = [v for tag, v in dynamic_entries(tool, lib) if tag == "INIT"]
    if init:
        target = int(init[0], 16) & ~1
        names = [name for name, value, kind, *_ in all_symbols
                 if kind == "FUNC" and (value & ~1) == target]
        if "_init" not in names:
            fail("DT_INIT points at %s, not the crt's _init" % names)
    if not failures:
        print("load-time code: no static constructors, .init_array %s, DT_INIT %s"
              % ("holds frame_dummy only" if ".init_array" in sections else "absent",
                 "is the crt's _init" if init else "absent"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", required=True, choices=("contents", "load-time"))
    parser.add_argument("--library", required=True)
    parser.add_argument("--sel")
    parser.add_argument("--exports-map")
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--sanitize", default="OFF")
    parser.add_argument("--installed", action="store_true")
    parser.add_argument("--binaries", nargs="*", default=[])
    args = parser.parse_args()
    sanitize = args.sanitize.upper() in ("ON", "1", "TRUE", "YES")

    if args.check == "contents":
        if not args.sel or not args.exports_map:
            parser.error("--check contents needs --sel and --exports-map")
        check_exports(args.readelf, args.library, args.exports_map)
        check_needed(args.readelf, args.library, args.sel, sanitize)
        files = [args.library] + args.binaries
        for path in files:
            check_runpath(args.readelf, path, args.installed)
        print("RUNPATH of %d files: %s" % (len(files), "none (installed files)" if args.installed
                                              else "no empty or relative entry"))
    elif sanitize:
        print("skipped: the sanitizer runtimes add module constructors of their own, so the "
              "load-time code check cannot run in a sanitizer build")
        return SKIP
    else:
        check_no_load_time_code(args.readelf, args.library)
    if failures:
        return 1
    print("library %s check passed" % args.check)
    return 0


if __name__ == "__main__":
    sys.exit(main())
