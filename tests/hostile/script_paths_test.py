#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""fw_setenv -s SCRIPT and -s - with every kind of neighbour at the script's path or on
standard input: each row's exact message and exit status, a time limit (a hang is killed
and fails the row), the memory it costs over an ordinary script, the flash file byte for
byte (changed only by the rows that write, to the listing expected) and nothing else in the
row's directory touched. Run as root it runs every row as root and as an unprivileged user.

usage: script_paths_test.py FLASHSIM_RUN FW_SETENV FW_PRINTENV WORKDIR [EMULATOR...]
"""

import os
import sys
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tool_paths as hs  # noqa: E402

LIMIT = 1 << 20  # the most a script may hold
DEV_SIZE = 0x4000
ERASE = 0x1000
IMAGE = 0x400
# Memory a refused or accepted script may cost over an ordinary one: the bound, and a change
# record and line number per change (512 Ki changes at most: 12 MiB on a 64-bit host), with
# room for the sanitizers' bookkeeping.
MEMORY_KIB = 24 * 1024

SCRIPT = b"b 2\n"
WRITTEN = "a=0\nb=2\n"  # the listing after SCRIPT
TOO_LARGE = "Error: {shown} is larger than 1048576 bytes, nothing written\n"


def exact_text(size):
    """A script of `size` bytes whose one change, last, is SCRIPT's."""
    return hs.padded_text(size, SCRIPT)


@dataclass
class Row:
    name: str
    input: str  # a kind of tool_paths.INPUTS
    content: object  # bytes, or a function that makes them
    status: int
    err: str  # {arg}: the argument given, {shown}: the name the messages give
    listing: str | None = None  # after the row: None for flash untouched
    as_root: bool = True  # False: skipped as root, who can read every file


NUL_MESSAGE = "Error: line {line} of {shown} holds a NUL byte, nothing written\n"

ROWS = [
    # Ordinary scripts through each way in: they write, as before.
    Row("regular file", "file", SCRIPT, 0, "", WRITTEN),
    Row("symbolic link to a file elsewhere", "symlink to a file elsewhere", SCRIPT, 0, "",
        WRITTEN),
    Row("process substitution (a pipe's /dev/fd path)", "pipe path", SCRIPT, 0, "", WRITTEN),
    Row("standard input from a pipe", "stdin pipe", SCRIPT, 0, "", WRITTEN),
    Row("standard input from a file", "stdin file", SCRIPT, 0, "", WRITTEN),
    Row("FIFO with a writer", "FIFO with a writer", SCRIPT, 0, "", WRITTEN),
    Row("script of exactly the limit", "file", exact_text(LIMIT), 0, "", WRITTEN),
    # The most changes a script can hold, each a record beside the text: the costliest one.
    Row("1 MiB of one-letter deletes", "file", lambda: b"a\n" * (LIMIT // 2), 0, "", ""),
    # Inputs that end at once: an empty script writes nothing.
    Row("FIFO without a writer", "FIFO without a writer", b"", 0, ""),
    Row("standard input a FIFO without a writer", "stdin FIFO without a writer", b"", 0, ""),
    Row("/dev/null", "/dev/null", b"", 0, ""),
    # Refused, nothing written.
    Row("missing", "missing", b"", 1, "Cannot open script {arg}: No such file or directory\n"),
    Row("unreadable", "unreadable", SCRIPT, 1, "Cannot open script {arg}: Permission denied\n",
        as_root=False),
    Row("directory", "directory", b"", 1, "Cannot read script {arg}: Is a directory\n"),
    Row("standard input a directory", "stdin directory", b"", 1,
        "Cannot read script -: Is a directory\n"),
    Row("a script of one NUL byte", "file", b"\0", 1, NUL_MESSAGE.replace("{line}", "1")),
    Row("NUL byte in line 2", "file", b"b 2\nbootcmd\0 new value\n", 1,
        NUL_MESSAGE.replace("{line}", "2")),
    Row("/dev/zero", "/dev/zero", b"", 1, NUL_MESSAGE.replace("{line}", "1")),
    Row("symbolic link to /dev/zero", "symlink to /dev/zero", b"", 1,
        NUL_MESSAGE.replace("{line}", "1")),
    Row("standard input from /dev/zero", "stdin /dev/zero", b"", 1,
        NUL_MESSAGE.replace("{line}", "1")),
    Row("one byte past the limit", "file", exact_text(LIMIT + 1), 1, TOO_LARGE),
    Row("huge file of changes (8 MiB)", "file", lambda: b"a 1\n" * (2 * hs.MIB), 1, TOO_LARGE),
    Row("sparse file of 1 GiB", "sparse file", str(1 << 30).encode(), 1, TOO_LARGE),
    # Refused by its size before a byte of it is read (its zeros would be NUL bytes).
    Row("standard input from a sparse file of 1 GiB", "stdin sparse file", str(1 << 30).encode(),
        1, TOO_LARGE),
    Row("standard input from a huge file", "stdin file", lambda: b"a 1\n" * (2 * hs.MIB), 1,
        TOO_LARGE),
    Row("endless FIFO writer", "FIFO, endless writer", b"a 1\n", 1, TOO_LARGE),
    Row("endless process substitution", "pipe path, endless", b"a 1\n", 1, TOO_LARGE),
    Row("endless standard input (yes |)", "stdin pipe, endless", b"y\n", 1, TOO_LARGE),
]


class Table:
    def __init__(self, argv):
        self.flashsim_run, self.setenv, self.printenv, self.work = map(os.path.abspath, argv[:4])
        self.env = dict(os.environ)
        if argv[4:]:
            self.env["FLASHSIM_EMULATOR"] = " ".join(argv[4:])
        self.limit_seconds = 120.0 if argv[4:] else 20.0
        self.tally = hs.Tally("script_paths")

    def world(self, row_dir):
        flash = os.path.join(row_dir, "flash")
        os.mkdir(flash)
        with open(os.path.join(flash, "fw_env.config"), "w") as f:
            f.write(f"/dev/mtd0 0x0 {IMAGE:#x} {ERASE:#x}\n")
        with open(os.path.join(flash, "mtd0.img"), "wb") as f:
            f.write(hs.image_with([b"a=0"], IMAGE) + b"\xff" * (DEV_SIZE - IMAGE))
        desc = os.path.join(flash, "world.desc")
        with open(desc, "w") as f:
            f.write(f"map /etc/fw_env.config {flash}/fw_env.config\n"
                    f"device /dev/mtd0 file={flash}/mtd0.img type=3 size={DEV_SIZE:#x} "
                    f"erase={ERASE:#x}\n")
        return desc

    def run_row(self, row, who, scratch, baseline_kib):
        row_dir = os.path.join(self.work, who.name, hs.slug(row.name))
        hs.fresh_dir(row_dir, who)
        for sub in ("in", "elsewhere"):
            os.mkdir(os.path.join(row_dir, sub))
        desc = self.world(row_dir)
        hs.give(row_dir, who)
        prepared = hs.prepare_input(row.input, os.path.join(row_dir, "in", "script"),
                                    os.path.join(row_dir, "elsewhere"), row.content, who)
        before = hs.snapshot(row_dir)
        result = hs.run([self.flashsim_run, desc, "--", self.setenv, "-s", prepared.arg], who,
                        scratch, stdin=prepared.stdin, pass_fds=prepared.pass_fds,
                        env=self.env, limit_seconds=self.limit_seconds, feed=prepared.feed)
        problems = prepared.end()
        after = hs.snapshot(row_dir)
        growth = result.peak_kib - (baseline_kib if baseline_kib is not None else
                                    result.peak_kib)
        shown = "standard input" if prepared.arg == "-" else prepared.arg
        hs.check_common(result, row.status, row.err.format(arg=prepared.arg, shown=shown),
                        MEMORY_KIB, growth, problems)
        if result.out:
            problems.append(f"standard output {result.out!r}")
        want_changed = ["flash/mtd0.img"] if row.listing is not None else []
        if hs.changed(before, after) != want_changed:
            problems.append(f"changed {hs.changed(before, after)}, expected {want_changed}")
        if row.listing is not None:
            listing = hs.run([self.flashsim_run, desc, "--", self.printenv], who, scratch,
                             env=self.env, limit_seconds=self.limit_seconds)
            if listing.out.decode() != row.listing or listing.status != 0:
                problems.append(f"flash holds {listing.out.decode()!r} (status "
                                f"{listing.status}), expected {row.listing!r}")
        return result, growth, problems

    def run(self):
        scratch = os.path.join(self.work, "scratch")
        hs.fresh_dir(scratch, hs.Identity("driver"))
        for who in hs.identities():
            baseline = None
            for row in ROWS:
                name = f"{row.name} [{who.name}]"
                if who.is_root and not row.as_root:
                    self.tally.skip(name, "root reads every file")
                    continue
                result, growth, problems = self.run_row(row, who, scratch, baseline)
                if baseline is None:
                    baseline = result.peak_kib  # the ordinary script comes first
                self.tally.row(name, problems, result, growth)
        return self.tally.finish()


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    sys.exit(Table(sys.argv[1:]).run())
