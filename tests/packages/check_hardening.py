#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""Hardening of ELF files, as Debian's hardening-check judges it, and of our flag list.

For every ELF file given (or found under a directory):
  RELRO            a GNU_RELRO segment;
  BIND_NOW         BIND_NOW in FLAGS or NOW in FLAGS_1 (with RELRO: full RELRO);
  PIE              an executable is position independent (ELF type DYN, PIE in
                   FLAGS_1); shared libraries are position independent anyway;
  stack protector  the file imports __stack_chk_fail. hardening-check fails a file
                   without it, but -fstack-protector-strong gives a canary only to the
                   functions with a local array or an address-taken local, so a small
                   program may have none (fw_printenv's main has none). Such a file
                   passes only when the build's compile commands (--compile-commands)
                   show that every object of its target was compiled with the flag;
                   otherwise it fails, as with hardening-check;
  fortify          the C library's checked functions: a file that imports one of its
                   __*_chk functions passes (the compiler leaves calls whose bounds it
                   can prove unchecked); one that imports only unchecked variants of
                   them fails; one that uses none of them passes as "unknown, no
                   protectable functions", as hardening-check reports it, since there
                   is nothing to fortify.
The fortifiable names come from the target's C library (--libc): every __NAME_chk it
exports makes NAME fortifiable.

--flags cmake/hardening.cmake also checks that the flag lists there hold every flag
that dpkg-buildflags adds for DEB_BUILD_MAINT_OPTIONS=hardening=+all (for
--host-arch), so they cannot fall behind Debian's defaults.

--self-test builds small programs with the host compiler, hardened and not, and
checks that each missing property is reported (so the check can fail).

usage: check_hardening.py [--readelf READELF] --libc LIBC [--compile-commands JSON]
                          [--flags FILE --host-arch ARCH] [--self-test] PATH...
Exit status 0: every file passed; 1: a check failed.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "library"))
import check_library as common  # noqa: E402


def elf_files(paths):
    for path in paths:
        if os.path.isdir(path):
            for top, _, names in os.walk(path):
                for name in sorted(names):
                    yield from elf_files([os.path.join(top, name)])
        elif os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield path


def fortifiable(tool, libc):
    names = set()
    for name, _, _, _, ndx in common.symbols(tool, libc, "--dyn-syms"):
        m = re.match(r"^__(\w+)_chk$", name)
        if m and ndx != "UND":
            names.add(m.group(1))
    if not names:
        raise SystemExit("no __*_chk functions in %s: not a C library?" % libc)
    return names


def canary_flags_of_target(commands, path):
    """Whether every object of the file's target (fw_printenv, or cmpiIPMI_RecordLogProvider
    for libcmpiIPMI_RecordLogProvider.so.1.0.0) was compiled with a stack protector; None
    when the compile commands have no object of it."""
    stem = re.sub(r"\.so(\.\d+)*$", "", os.path.basename(path))
    objects = []
    for entry in commands:
        m = re.search(r"\s-o\s+(\S+)", entry["command"])
        if m and re.search(r"(^|/)CMakeFiles/(lib)?%s\.dir/" % re.escape(stem.removeprefix("lib")),
                           m.group(1)):
            objects.append(entry["command"])
    if not objects:
        return None
    return all(re.search(r"\s-fstack-protector-(strong|all)\b", c) for c in objects)


def problems(tool, path, checked_names, commands=()):
    """The hardening properties the file lacks, and a note on its state."""
    missing = []
    notes = []
    header = common.readelf(tool, "-h", path)
    segments = common.readelf(tool, "-l", path)
    dynamic = dict(common.dynamic_entries(tool, path))
    imports = {name for name, _, _, bind, ndx in common.symbols(tool, path, "--dyn-syms")
               if ndx == "UND" and name}
    if "GNU_RELRO" not in segments:
        missing.append("RELRO")
    if "BIND_NOW" not in dynamic.get("FLAGS", "") and \
            not re.search(r"\bNOW\b", dynamic.get("FLAGS_1", "")):
        missing.append("BIND_NOW")
    is_program = "INTERP" in segments
    if re.search(r"Type:\s+EXEC", header):
        missing.append("PIE")
    elif is_program and "PIE" not in dynamic.get("FLAGS_1", ""):
        missing.append("PIE")
    if "__stack_chk_fail" in imports:
        notes.append("stack protector")
    else:
        if canary_flags_of_target(commands, path):
            notes.append("no function needs a canary (all its objects were compiled with "
                         "-fstack-protector-strong)")
        else:
            missing.append("stack protector")
    checked = sorted(n for n in imports if re.match(r"^__\w+_chk$", n) and
                     n[2:-4] in checked_names)
    unchecked = sorted(n for n in imports if n in checked_names)
    if checked:
        notes.append("fortified (%d checked, %d unchecked)" % (len(checked), len(unchecked)))
    elif unchecked:
        missing.append("fortify (only unchecked: %s)" % " ".join(unchecked))
    else:
        notes.append("fortify unknown: no protectable functions used")
    return missing, "; ".join(notes)


def check_files(tool, libc, paths, commands):
    names = fortifiable(tool, libc)
    files = [f for f in elf_files(paths)
             if not re.search(r"Type:\s+REL\b", common.readelf(tool, "-h", f))]
    if not files:
        common.fail("no ELF program or library under %s" % " ".join(paths))
    for path in files:
        missing, note = problems(tool, path, names, commands)
        if missing:
            common.fail("%s lacks %s" % (path, ", ".join(missing)))
        else:
            print("ok: %s: RELRO, BIND_NOW, PIE; %s" % (path, note))
    return len(files)


def dpkg_hardening_flags(host_arch):
    """The flags dpkg-buildflags adds with hardening=+all over hardening=-all."""
    added = set()
    for kind in ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS"):
        words = {}
        for options in ("hardening=+all", "hardening=-all"):
            env = dict(os.environ, DEB_BUILD_MAINT_OPTIONS=options, DEB_HOST_ARCH=host_arch)
            env.pop("DEB_CFLAGS_APPEND", None)
            out = subprocess.run(["dpkg-buildflags", "--get", kind], env=env, check=True,
                                 capture_output=True, text=True).stdout
            words[options] = set(out.split())
        added |= words["hardening=+all"] - words["hardening=-all"]
    return added


def our_flags(path):
    text = open(path).read()
    flags = set()
    for name in ("COMPILE_OPTIONS", "LINK_OPTIONS"):
        m = re.search(r"set\(RLP_HARDENING_%s([^)]*)\)" % name, text)
        flags |= set(m.group(1).split()) if m else set()
    m = re.search(r"set\(RLP_HARDENING_DEFINITIONS([^)]*)\)", text)
    flags |= {"-D" + d for d in m.group(1).split()} if m else set()
    return flags


def check_flags(path, host_arch):
    wanted = dpkg_hardening_flags(host_arch)
    ours = our_flags(path)
    # Debian's compiler builds position-independent executables by default: dpkg adds
    # no PIE flag, and CMake links ours as PIE (cmake/hardening.cmake).
    lacking = sorted(wanted - ours)
    if not wanted:
        common.fail("dpkg-buildflags added no hardening flag for %s" % host_arch)
    elif lacking:
        common.fail("%s lacks what dpkg-buildflags gives for %s: %s" %
                    (path, host_arch, " ".join(lacking)))
    else:
        print("ok: %s holds dpkg-buildflags' hardening for %s: %s" %
              (path, host_arch, " ".join(sorted(wanted))))


SELF_TEST_SOURCE = r"""
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) {
  char buffer[64];
  strcpy(buffer, argc > 1 ? argv[1] : "x");
  printf("%s\n", buffer);
  return 0;
}
"""

SELF_TEST_BUILDS = [
    # (name, compiler options, what must be reported missing)
    ("hardened", ["-O2", "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2", "-fPIE", "-pie",
                  "-Wl,-z,relro", "-Wl,-z,now"], []),
    ("without BIND_NOW", ["-O2", "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2", "-fPIE",
                          "-pie", "-Wl,-z,relro", "-Wl,-z,lazy"], ["BIND_NOW"]),
    ("without RELRO", ["-O2", "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2", "-fPIE", "-pie",
                       "-Wl,-z,norelro", "-Wl,-z,now"], ["RELRO"]),
    ("not PIE", ["-O2", "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2", "-fno-PIE",
                 "-no-pie", "-Wl,-z,relro", "-Wl,-z,now"], ["PIE"]),
    ("without canaries", ["-O2", "-fno-stack-protector", "-D_FORTIFY_SOURCE=2", "-fPIE", "-pie",
                          "-Wl,-z,relro", "-Wl,-z,now"], ["stack protector"]),
    ("not fortified", ["-O2", "-fstack-protector-strong", "-U_FORTIFY_SOURCE", "-fPIE", "-pie",
                       "-Wl,-z,relro", "-Wl,-z,now"], ["fortify"]),
]


def self_test(tool, libc, compiler):
    names = fortifiable(tool, libc)
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "probe.c")
        with open(source, "w") as f:
            f.write(SELF_TEST_SOURCE)
        for name, options, expected in SELF_TEST_BUILDS:
            binary = os.path.join(work, re.sub(r"\W", "_", name))
            subprocess.run([compiler, *options, "-o", binary, source], check=True)
            missing, _ = problems(tool, binary, names)
            found = [m.split(" (")[0] for m in missing]
            if found != expected:
                common.fail("self-test %s: reported %s, expected %s" % (name, found, expected))
            else:
                print("ok: self-test %s: %s" % (name, ", ".join(found) or "nothing missing"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--libc", required=True)
    parser.add_argument("--compile-commands")
    parser.add_argument("--flags")
    parser.add_argument("--host-arch")
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("--cc", default="cc")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    if args.self_test:
        self_test(args.readelf, args.libc, args.cc)
    if args.flags:
        check_flags(args.flags, args.host_arch or "amd64")
    commands = json.load(open(args.compile_commands)) if args.compile_commands else []
    count = check_files(args.readelf, args.libc, args.paths, commands) if args.paths else 0
    if common.failures:
        print("hardening: %d problem(s)" % len(common.failures))
        return 1
    print("hardening: %d ELF file(s) passed" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
