#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""Runs a page's example as a reader types it from the project root, and compares what it
prints with the output the page shows.

The example is the first ```sh block after the heading, the output the fenced block that
follows it. The example's first line must be the build of PRESET; the rest runs in one bash
(stopping at the first command that fails) in a scratch folder that stands for the project
root, where BUILD_DIR is build/PRESET, the build that line makes. Standard error goes with
standard output, as a terminal shows both.

usage: page_example.py PAGE HEADING PRESET BUILD_DIR
"""
import os
import re
import subprocess
import sys
import tempfile


def example(text, heading):
    """((commands, expected output), None) under HEADING, or (None, why there are none)."""
    m = re.search(r"^#+\s+%s\s*$" % re.escape(heading), text, flags=re.M)
    if not m:
        return None, "no heading '%s'" % heading
    blocks = re.findall(r"^```(\w*)\n(.*?)^```$", text[m.end():], flags=re.S | re.M)
    for i, (language, body) in enumerate(blocks[:-1]):
        if language == "sh":
            return (body, blocks[i + 1][1]), None
    return None, "no ```sh block followed by its output under '%s'" % heading


def run(page, heading, preset, build_dir):
    """(exit status, what to print)."""
    with open(page, encoding="utf-8") as f:
        found, why = example(f.read(), heading)
    if found is None:
        return 1, "%s: %s" % (page, why)
    commands, expected = found
    build_line = "cmake --preset %s && cmake --build --preset %s" % (preset, preset)
    lines = commands.split("\n")
    if lines[0].strip() != build_line:
        return 1, "%s: the example does not start with '%s'" % (page, build_line)
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "build"))
        os.symlink(os.path.abspath(build_dir), os.path.join(root, "build", preset))
        done = subprocess.run(["bash", "-e", "-c", "\n".join(lines[1:])], cwd=root,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=120)
    if done.returncode != 0:
        return 1, "%s: the example failed (exit status %d):\n%s" % (page, done.returncode,
                                                                  done.stdout)
    if done.stdout != expected:
        return 1, "%s: the example printed\n%s\nwhere the page shows\n%s" % (
            page, done.stdout, expected)
    return 0, "%s: the example under '%s' printed what the page shows" % (page, heading)


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    status, text = run(*sys.argv[1:])
    print(text)
    return status


if __name__ == "__main__":
    sys.exit(main())
