#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""fw_envimage with every kind of neighbour at its three paths: the TEXT that create reads
(or standard input), the IMAGE that print and verify read, and the IMAGE that create
writes (-o). Each row: the exact message and exit status (and output), a time limit (a
hang is killed and fails the row), the memory it costs over an ordinary run, and every
entry of the row's directory unchanged but the image a successful create writes, which
must hold exactly the expected bytes. Run as root it runs every row as root and as an
unprivileged user.

usage: envimage_paths_test.py FW_ENVIMAGE WORKDIR [EMULATOR...]
"""

import os
import sys
import zlib
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tool_paths as hs  # noqa: E402

LIMIT = 0x1000000  # the largest image, and the most text create reads
SIZE = 0x400
# The text bound, an image and the buffer's growth, with room for the sanitizers.
MEMORY_KIB = 64 * 1024

TEXT = b"a=1\nb=two words\n"
ENTRIES = [b"a=1", b"b=two words"]
USAGE = ("Usage: fw_envimage create -s SIZE [-r [-f FLAG]] [-p PAD] -o IMAGE [TEXT]\n"
         "       fw_envimage print [-r] [-s SIZE] IMAGE\n"
         "       fw_envimage verify [-r] [-s SIZE] IMAGE\n")


def image_with(entries, size=SIZE):
    return hs.image_with(entries, size)


def printed(image):
    """What print shows of a good image of ENTRIES."""
    return f"# CRC ok (0x{zlib.crc32(image[4:]):08x})\n" + "".join(
        e.decode() + "\n" for e in ENTRIES)


def text_of(size):
    """A text of exactly `size` bytes ending in TEXT, made when its row runs."""
    return lambda: hs.padded_text(size, TEXT)


def not_regular(kind):
    return "Error: cannot read {arg}: " + kind + ", not a regular file\n"


def not_created(kind):
    return "Error: cannot create {arg}: " + kind + ", not a regular file\n"


def too_large(what):
    return "Error: " + what + " is larger than 16777216 bytes\n"


GOOD = image_with(ENTRIES)
EMPTY = image_with([])
PRINTED = printed(GOOD)
ZEROS_CRC = zlib.crc32(bytes(SIZE - 4))  # of an area of zeros


@dataclass
class Row:
    name: str
    kind: str  # an input kind of tool_paths.INPUTS, or an output kind below
    content: object  # bytes, or a function that makes them
    status: int
    err: str  # {arg}: the path given
    out: str = ""  # standard output ({arg} filled in)
    written: bytes | None = None  # what create leaves at -o
    args: tuple = ()  # more arguments before the path
    as_root: bool = True
    verify: tuple | None = None  # (status, output) of verify where they differ from print's


# create -s 0x400 -o out/env.img TEXT
TEXT_ROWS = [
    Row("regular file", "file", TEXT, 0, "", written=GOOD),
    Row("symbolic link to a file elsewhere", "symlink to a file elsewhere", TEXT, 0, "",
        written=GOOD),
    Row("standard input from a pipe", "stdin pipe", TEXT, 0, "", written=GOOD),
    Row("standard input from a file", "stdin file", TEXT, 0, "", written=GOOD),
    Row("standard input a FIFO without a writer", "stdin FIFO without a writer", b"", 0, "",
        written=EMPTY),
    Row("text of exactly the limit", "file", text_of(LIMIT), 0, "", written=GOOD),
    Row("missing", "missing", b"", 1, "Error: cannot open {arg}: No such file or directory\n"),
    Row("unreadable", "unreadable", TEXT, 1, "Error: cannot open {arg}: Permission denied\n",
        as_root=False),
    Row("directory", "directory", b"", 1, not_regular("a directory")),
    Row("FIFO without a writer", "FIFO without a writer", b"", 1, not_regular("a FIFO")),
    Row("FIFO with a writer", "FIFO with a writer", TEXT, 1, not_regular("a FIFO")),
    Row("endless FIFO writer", "FIFO, endless writer", b"a=1\n", 1, not_regular("a FIFO")),
    Row("process substitution (a pipe's /dev/fd path)", "pipe path", TEXT, 1,
        not_regular("a FIFO")),
    Row("/dev/zero", "/dev/zero", b"", 1, not_regular("a character device")),
    Row("/dev/null", "/dev/null", b"", 1, not_regular("a character device")),
    Row("symbolic link to /dev/zero", "symlink to /dev/zero", b"", 1,
        not_regular("a character device")),
    Row("NUL byte in line 2", "file", b"a=1\nb\0=2\n", 1, "Error: {arg} line 2: holds a NUL byte\n"),
    Row("one byte past the limit", "file", text_of(LIMIT + 1), 1, too_large("{arg}")),
    Row("sparse file of 1 GiB", "sparse file", str(1 << 30).encode(), 1, too_large("{arg}")),
    Row("standard input from a huge file", "stdin file", text_of(LIMIT + 1), 1,
        too_large("standard input")),
    Row("standard input from /dev/zero", "stdin /dev/zero", b"", 1,
        too_large("standard input")),
    Row("endless standard input (yes |)", "stdin pipe, endless", b"a=1\n", 1,
        too_large("standard input")),
    Row("standard input a directory", "stdin directory", b"", 1,
        "Error: cannot read standard input: Is a directory\n"),
]

# print IMAGE and verify IMAGE: each row runs through both.
IMAGE_ROWS = [
    Row("regular file", "file", GOOD, 0, "", out=PRINTED, verify=(0, "{arg}: ok\n")),
    Row("symbolic link to a file elsewhere", "symlink to a file elsewhere", GOOD, 0, "",
        out=PRINTED, verify=(0, "{arg}: ok\n")),
    Row("missing", "missing", b"", 1, "Error: cannot open {arg}: No such file or directory\n"),
    Row("unreadable", "unreadable", GOOD, 1, "Error: cannot open {arg}: Permission denied\n",
        as_root=False),
    Row("directory", "directory", b"", 1, not_regular("a directory")),
    Row("FIFO without a writer", "FIFO without a writer", b"", 1, not_regular("a FIFO")),
    Row("FIFO with a writer", "FIFO with a writer", GOOD, 1, not_regular("a FIFO")),
    Row("process substitution (a pipe's /dev/fd path)", "pipe path", GOOD, 1,
        not_regular("a FIFO")),
    Row("/dev/zero", "/dev/zero", b"", 1, not_regular("a character device")),
    Row("symbolic link to /dev/zero", "symlink to /dev/zero", b"", 1,
        not_regular("a character device")),
    Row("sparse file of 1 GiB without -s", "sparse file", str(1 << 30).encode(), 1,
        "Error: {arg} is larger than 16777216 bytes, the largest image: give -s SIZE\n"),
    # A partition dump: only the image at its start is read.
    Row("sparse file of 1 GiB with -s", "sparse file", str(1 << 30).encode(), 0, "",
        out=f"# CRC bad (stored 0x00000000, computed 0x{ZEROS_CRC:08x})\n",
        args=("-s", f"{SIZE:#x}"),
        verify=(1, f"{{arg}}: bad CRC (stored 0x00000000, computed 0x{ZEROS_CRC:08x})\n")),
    Row("file shorter than -s", "file", GOOD, 1,
        "Error: {arg} is too short: 1024 bytes, the image needs 16777216\n",
        args=("-s", f"{LIMIT:#x}")),
]

# create -s SIZE -o OUTPUT in/vars.txt; the kinds of neighbour at the output are below.
OUTPUT_ROWS = [
    Row("new file", "new", b"", 0, "", written=GOOD),
    Row("existing file", "existing file", b"old contents", 0, "", written=GOOD),
    Row("symbolic link to someone else's file", "symlink to a file elsewhere",
        b"someone else's", 1, not_created("a symbolic link")),
    Row("dangling symbolic link", "dangling symlink", b"", 1,
        not_created("a symbolic link")),
    Row("symbolic link to /dev/zero", "symlink to /dev/zero", b"", 1,
        not_created("a symbolic link")),
    Row("FIFO without a reader", "FIFO", b"", 1,
        not_created("a FIFO")),
    Row("FIFO with a reader", "FIFO with a reader", b"", 1,
        not_created("a FIFO")),
    Row("directory", "directory", b"", 1,
        not_created("a directory")),
    Row("character device", "device", b"", 1,
        not_created("a character device")),
    Row("unwritable file", "unwritable file", b"old contents", 1,
        "Error: cannot create {arg}: Permission denied\n", as_root=False),
    Row("missing directory", "missing directory", b"", 1,
        "Error: cannot create {arg}: No such file or directory\n"),
    Row("image of the largest size", "new", b"", 0, "", written=image_with(ENTRIES, LIMIT),
        args=("-s", f"{LIMIT:#x}")),
    Row("one byte past the largest size", "new", b"", 1,
        f'fw_envimage: image size "{LIMIT + 1:#x}" is larger than 0x1000000 (16 MiB)\n' + USAGE,
        args=("-s", f"{LIMIT + 1:#x}")),
    Row("4 GiB less one", "new", b"", 1,
        'fw_envimage: image size "0xffffffff" is larger than 0x1000000 (16 MiB)\n' + USAGE,
        args=("-s", "0xffffffff")),
]


@dataclass
class Output:
    path: str
    finish: list = field(default_factory=list)


def prepare_output(kind, path, elsewhere, content, who):
    """Puts an output neighbour of `kind` at `path`."""
    out = Output(path)
    if kind == "existing file" or kind == "unwritable file":
        with open(path, "wb") as f:
            f.write(content)
        hs.give(path, who)
        if kind == "unwritable file":
            os.chmod(path, 0o444)
    elif kind == "symlink to a file elsewhere":
        target = os.path.join(elsewhere, "victim")
        with open(target, "wb") as f:
            f.write(content)
        hs.give(target, who)
        os.symlink(target, path)
    elif kind == "dangling symlink":
        os.symlink(os.path.join(elsewhere, "nothing-yet"), path)
    elif kind == "symlink to /dev/zero":
        os.symlink("/dev/zero", path)
    elif kind in ("FIFO", "FIFO with a reader"):
        hs.make_fifo(path)
        hs.give(path, who)
        if kind == "FIFO with a reader":
            reader = hs.FifoReader(path)
            out.finish.append(lambda: (lambda got: f"{len(got)} bytes written into the FIFO"
                                       if got else None)(reader.close()))
    elif kind == "directory":
        os.mkdir(path)
        hs.give(path, who)
    elif kind == "device":
        out.path = hs.make_device(path, who)
    elif kind == "missing directory":
        out.path = os.path.join(os.path.dirname(path), "not-there", "env.img")
    else:
        assert kind == "new", kind
    return out


class Table:
    def __init__(self, argv):
        self.envimage, self.work = map(os.path.abspath, argv[:2])
        self.emulator = argv[2:]
        self.limit_seconds = 120.0 if self.emulator else 20.0
        self.tally = hs.Tally("envimage_paths")
        self.baseline = {}

    def tool(self, *args):
        return self.emulator + [self.envimage] + list(args)

    def row_dir(self, who, group, row, command=""):
        path = os.path.join(self.work, who.name, group, hs.slug(row.name + " " + command))
        hs.fresh_dir(path, who)
        for sub in ("in", "elsewhere", "out"):
            os.mkdir(os.path.join(path, sub))
        hs.give(path, who)
        return path

    def check(self, name, row, who, scratch, row_dir, before, argv, prepared, arg, out_path,
              want_out=""):
        result = hs.run(argv, who, scratch, stdin=prepared.stdin, pass_fds=prepared.pass_fds,
                        limit_seconds=self.limit_seconds, feed=prepared.feed)
        problems = prepared.end()
        after = hs.snapshot(row_dir)
        baseline = self.baseline.setdefault(who.name, result.peak_kib)
        growth = result.peak_kib - baseline
        hs.check_common(result, row.status, row.err.format(arg=arg), MEMORY_KIB, growth,
                        problems)
        if result.out.decode(errors="replace") != want_out:
            problems.append(f"standard output {result.out.decode(errors='replace')!r}, "
                            f"expected {want_out!r}")
        out_rel = os.path.relpath(out_path, row_dir) if out_path else None
        want_changed = [out_rel] if row.written is not None else []
        if hs.changed(before, after) != want_changed:
            problems.append(f"changed {hs.changed(before, after)}, expected {want_changed}")
        if row.written is not None and os.path.isfile(out_path):
            with open(out_path, "rb") as f:
                got = f.read()
            if got != row.written:
                problems.append(f"{out_rel} holds {len(got)} bytes, not the expected image")
        self.tally.row(name, problems, result, growth)

    def text_row(self, row, who, scratch):
        row_dir = self.row_dir(who, "text", row)
        prepared = hs.prepare_input(row.kind, os.path.join(row_dir, "in", "vars.txt"),
                                    os.path.join(row_dir, "elsewhere"), row.content, who)
        out_path = os.path.join(row_dir, "out", "env.img")
        before = hs.snapshot(row_dir)
        # Standard input: "-" once, no TEXT at all the other times.
        text = [] if prepared.arg == "-" and row.kind != "stdin file" else [prepared.arg]
        argv = self.tool("create", "-s", f"{SIZE:#x}", "-o", out_path, *text)
        self.check(f"TEXT {row.name} [{who.name}]", row, who, scratch, row_dir, before, argv,
                   prepared, prepared.arg, out_path)

    def image_row(self, row, who, scratch, command):
        row_dir = self.row_dir(who, "image", row, command)
        prepared = hs.prepare_input(row.kind, os.path.join(row_dir, "in", "env.img"),
                                    os.path.join(row_dir, "elsewhere"), row.content, who)
        before = hs.snapshot(row_dir)
        argv = self.tool(command, *row.args, prepared.arg)
        if command == "verify" and row.verify is not None:
            status, out = row.verify
            row = Row(row.name, row.kind, row.content, status, row.err, out, args=row.args)
        self.check(f"IMAGE {command} {row.name} [{who.name}]", row, who, scratch, row_dir,
                   before, argv, prepared, prepared.arg, None, row.out.format(arg=prepared.arg))

    def output_row(self, row, who, scratch):
        row_dir = self.row_dir(who, "output", row)
        text = os.path.join(row_dir, "in", "vars.txt")
        with open(text, "wb") as f:
            f.write(TEXT)
        hs.give(text, who)
        out = prepare_output(row.kind, os.path.join(row_dir, "out", "env.img"),
                             os.path.join(row_dir, "elsewhere"), row.content, who)
        before = hs.snapshot(row_dir)
        argv = self.tool("create", *(row.args or ("-s", f"{SIZE:#x}")), "-o", out.path, text)
        prepared = hs.Prepared(out.path, finish=out.finish)
        self.check(f"-o {row.name} [{who.name}]", row, who, scratch, row_dir, before, argv,
                   prepared, out.path, out.path if out.path.startswith(row_dir) else None)

    def run(self):
        scratch = os.path.join(self.work, "scratch")
        hs.fresh_dir(scratch, hs.Identity("driver"))
        for who in hs.identities():
            work = [(row, lambda r=row: self.text_row(r, who, scratch), "TEXT")
                    for row in TEXT_ROWS]
            for command in ("print", "verify"):
                work += [(row, lambda r=row, c=command: self.image_row(r, who, scratch, c),
                          f"IMAGE {command}") for row in IMAGE_ROWS]
            work += [(row, lambda r=row: self.output_row(r, who, scratch), "-o")
                     for row in OUTPUT_ROWS]
            for row, run_row, group in work:
                if who.is_root and not row.as_root:
                    self.tally.skip(f"{group} {row.name} [{who.name}]", "root reads and "
                                    "writes every file")
                    continue
                run_row()
        return self.tally.finish()


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(Table(sys.argv[1:]).run())
