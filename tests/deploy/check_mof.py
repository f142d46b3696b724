#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""The object-manager files agree: every qualifier that the class MOF uses is declared in
the qualifier MOF shipped for object managers without the CIM schema, with a type that
fits how it is used (Key takes no value; Version and Description take a string).

usage: check_mof.py CLASS_MOF QUALIFIER_MOF
"""
import re
import sys


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def used_qualifiers(text):
    """Name -> set of kinds of value ("string" or "none") of every qualifier in [...] lists."""
    used = {}
    for block in re.findall(r"\[([^\]]*)\]", text):
        for match in re.finditer(r"(?:^|,)\s*([A-Za-z_]\w*)\s*(\(\s*(\"(?:[^\"\\]|\\.)*\"\s*)+\))?",
                                 block):
            used.setdefault(match.group(1).lower(), set()).add(
                "string" if match.group(2) else "none")
    return used


def declared_qualifiers(text):
    """Name -> declared type of every "Qualifier NAME : TYPE" declaration."""
    return {name.lower(): kind.lower()
            for name, kind in re.findall(r"\bQualifier\s+(\w+)\s*:\s*(\w+)", text)}


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    with open(sys.argv[1]) as f:
        used = used_qualifiers(strip_comments(f.read()))
    with open(sys.argv[2]) as f:
        declared = declared_qualifiers(strip_comments(f.read()))
    problems = []
    for name, kinds in sorted(used.items()):
        if name not in declared:
            problems.append("qualifier %s is used but not declared" % name)
        elif "string" in kinds and declared[name] != "string":
            problems.append("qualifier %s takes a string but is declared %s" % (name, declared[name]))
        elif "none" in kinds and declared[name] != "boolean":
            problems.append("qualifier %s is used without a value but is declared %s" %
                            (name, declared[name]))
    for problem in problems:
        print("FAIL: " + problem)
    if not used:
        problems.append("no qualifiers found")
        print("FAIL: no qualifiers found in " + sys.argv[1])
    if not problems:
        print("qualifiers used and declared: " + ", ".join(sorted(used)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
