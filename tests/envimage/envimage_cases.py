#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""fw_envimage, one row per case: the command line, standard input and the files it finds,
then the exact exit status, standard output, standard error and the image file it leaves
(or that it leaves none). Expected images are built here from the layout (CRC-32 of the
variable area, little-endian; the flag byte with -r; NAME=VALUE entries each ended by NUL,
one more NUL, then the pad byte).

    envimage_cases.py --tool FW_ENVIMAGE --work DIR [--native] [-- EMULATOR...]

Rows that need the tool's own address space limited (an allocation that fails) run only
with --native: not under an emulator, not in a sanitizer build.
"""
import argparse
import dataclasses
import os
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import zlib


def image(entries, size, flag=None, pad=0):
    """The image fw_envimage writes for these NAME=VALUE entries."""
    area = b"".join(e.encode() + b"\0" for e in entries) + b"\0"
    header = 4 + (1 if flag is not None else 0)
    area += bytes([pad]) * (size - header - len(area))
    head = zlib.crc32(area).to_bytes(4, "little") + (bytes([flag]) if flag is not None else b"")
    return head + area


def crc_line(data, redundant=False):
    return "# CRC ok (0x%08x)\n" % zlib.crc32(data[5 if redundant else 4:])


ABSENT = object()  # the row's output file must not exist
SOCKET = object()  # in files: a socket bound there
BLOCK = object()  # in files: a block device node (only as root; the row is skipped otherwise)


@dataclasses.dataclass
class Case:
    name: str
    args: list
    rc: int
    out: str = ""
    err: object = ""  # exact (or a tuple of texts, any of them); see usage
    usage: str = None  # the message of a usage error (err is then ignored)
    stdin: bytes = b""
    # name -> bytes, None: a directory, an int: a sparse file of that size, SOCKET or BLOCK
    files: dict = dataclasses.field(default_factory=dict)
    result: object = None  # bytes of x.img afterwards, ABSENT, or None: not looked at
    file_limit: int = 0  # RLIMIT_FSIZE in bytes (writes past it fail with EFBIG)
    memory_limit: int = 0  # RLIMIT_AS in bytes: only with --native


ONE = image(["a=1", "b=2"], 32)
TWO = image(["a=1"], 32, flag=0)
BAD_CRC = b"\x00\x00\x00\x00" + ONE[4:]
OPEN_END = b"\0\0\0\0abc"  # a list that runs to the end of the area (and its CRC is wrong)
OPEN_END_GOOD_CRC = zlib.crc32(b"abc").to_bytes(4, "little") + b"abc"
LARGEST = 0x1000000
LARGEST_ZEROS_CRC = zlib.crc32(bytes(LARGEST - 4))


def cases(work):
    img = os.path.join(work, "x.img")
    src = os.path.join(work, "in.txt")
    one = os.path.join(work, "one.img")
    dirs = os.path.join(work, "adir")
    return [
        # The command line.
        Case("help", ["-h"], 0, out=None),
        Case("long help", ["--help"], 0, out=None),
        Case("no command", [], 1, err=None),
        Case("unknown command", ["make"], 1, usage="unknown command make (create, print or verify)"),
        Case("-s without its value", ["create", "-o", img, "-s"], 1, usage="-s needs a value"),
        Case("-f without its value", ["create", "-s", "16", "-r", "-f"], 1, usage="-f needs a value"),
        Case("-p without its value", ["create", "-s", "16", "-p"], 1, usage="-p needs a value"),
        Case("-o without its value", ["create", "-s", "16", "-o"], 1, usage="-o needs a value"),
        Case("an empty size", ["create", "-s", "", "-o", img], 1, usage='bad image size ""',
             result=ABSENT),
        Case("a negative zero size", ["print", "-s", "-0", one], 1, usage='bad image size "-0"',
             files={"one.img": ONE}),
        Case("a size past 32 bits", ["print", "-s", "0x100000000", one], 1,
             usage='image size "0x100000000" is larger than 0x1000000 (16 MiB)',
             files={"one.img": ONE}),
        Case("the largest 64-bit number as the size", ["print", "-s", "0xffffffffffffffff", one], 1,
             usage='image size "0xffffffffffffffff" is larger than 0x1000000 (16 MiB)',
             files={"one.img": ONE}),
        Case("a size past 64 bits", ["print", "-s", "0x10000000000000000", one], 1,
             usage='bad image size "0x10000000000000000"', files={"one.img": ONE}),
        Case("a size past 16 MiB", ["print", "-s", "0x1000001", one], 1,
             usage='image size "0x1000001" is larger than 0x1000000 (16 MiB)',
             files={"one.img": ONE}),
        # The largest size is taken, and then the file is too short for it.
        Case("the largest size is taken", ["print", "-s", "0x1000000", one], 1,
             err="Error: %s is too short: 32 bytes, the image needs 16777216\n" % one,
             files={"one.img": ONE}),
        Case("flag 255 is taken", ["create", "-s", "16", "-r", "-f", "255", "-o", img], 0,
             result=image([], 16, flag=255)),
        Case("flag 256 is not", ["create", "-s", "16", "-r", "-f", "256", "-o", img], 1,
             usage='bad flag byte "256"', result=ABSENT),
        Case("pad with a sign", ["create", "-s", "16", "-p", "-1", "-o", img], 1,
             usage='bad pad byte "-1"', result=ABSENT),
        Case("unknown option", ["create", "-x"], 1, usage="unknown option -x"),
        Case("two files", ["print", one, one], 1, usage="unexpected argument " + one,
             files={"one.img": ONE}),
        Case("no image to print", ["print"], 1, usage="no image file given"),
        Case("create without an output", ["create", "-s", "16"], 1,
             usage="create needs -s SIZE and -o IMAGE"),
        # create: what it writes.
        Case("one copy from standard input", ["create", "-s", "32", "-o", img], 0,
             stdin=b"a=1\nb=2\n", result=ONE),
        Case("two copies with flag 0", ["create", "-r", "-f", "0", "-s", "32", "-o", img, src], 0,
             files={"in.txt": b"a=1\n"}, result=TWO),
        Case("the flag byte defaults to 1", ["create", "-r", "-s", "16", "-o", img], 0,
             result=image([], 16, flag=1)),
        Case("the pad byte", ["create", "-s", "16", "-p", "0xAB", "-o", img], 0,
             stdin=b"a=1\n", result=image(["a=1"], 16, pad=0xAB)),
        Case("empty lines, comments and CRLF", ["create", "-s", "32", "-o", img], 0,
             stdin=b"\n# c=3\na=1\r\n\r\n\nb=2\r\n", result=ONE),
        Case("the last line without its newline", ["create", "-s", "32", "-o", img], 0,
             stdin=b"a=1\nb=2", result=ONE),
        Case("a later line replaces an earlier one", ["create", "-s", "32", "-o", img], 0,
             stdin=b"b=9\na=1\nb=2\n", result=ONE),
        Case("a shorter replacement leaves only padding behind the list",
             ["create", "-s", "32", "-p", "0xff", "-o", img], 0,
             stdin=b"a=1111111\nb=2\na=3\n", result=image(["b=2", "a=3"], 32, pad=0xFF)),
        Case("the smallest image of one copy", ["create", "-s", "5", "-o", img], 0,
             result=image([], 5)),
        Case("the smallest image of two copies", ["create", "-r", "-s", "6", "-o", img], 0,
             result=image([], 6, flag=1)),
        Case("one copy: one byte too small", ["create", "-s", "4", "-o", img], 1,
             err="Error: an image of 4 bytes cannot hold a variable list\n", result=ABSENT),
        Case("two copies: one byte too small", ["create", "-r", "-s", "5", "-o", img], 1,
             err="Error: an image of 5 bytes cannot hold a variable list\n", result=ABSENT),
        Case("a one-character line", ["create", "-s", "32", "-o", img], 1, stdin=b"a=1\nx\n",
             err="Error: standard input line 2: not NAME=VALUE\n", result=ABSENT),
        Case("a NUL byte in a line", ["create", "-s", "32", "-o", img, src], 1,
             files={"in.txt": b"a=1\nb=2\0c\n"},
             err="Error: %s line 2: holds a NUL byte\n" % src, result=ABSENT),
        Case("an input that cannot be opened", ["create", "-s", "32", "-o", img, src], 1,
             err="Error: cannot open %s: No such file or directory\n" % src, result=ABSENT),
        Case("an input that cannot be read", ["create", "-s", "32", "-o", img, dirs], 1,
             files={"adir": None},
             err="Error: cannot read %s: a directory, not a regular file\n" % dirs,
             result=ABSENT),
        Case("an output that cannot be created",
             ["create", "-s", "32", "-o", os.path.join(work, "none", "x.img")], 1,
             err="Error: cannot create %s: No such file or directory\n"
                 % os.path.join(work, "none", "x.img")),
        Case("an output that is a socket", ["create", "-s", "32", "-o", img], 1,
             files={"x.img": SOCKET},
             err="Error: cannot create %s: a socket, not a regular file\n" % img),
        Case("an output that is a block device", ["create", "-s", "32", "-o", img], 1,
             files={"x.img": BLOCK},
             err="Error: cannot create %s: a block device, not a regular file\n" % img),
        # The first write takes what the limit leaves, the next one is refused.
        Case("an output refused after its first byte", ["create", "-s", "16", "-o", img], 1,
             err="Error: cannot write %s: File too large\n" % img, result=ABSENT, file_limit=1),
        Case("an output refused at its close", ["create", "-s", "1000", "-o", img], 1,
             err="Error: cannot write %s: File too large\n" % img, result=ABSENT, file_limit=100),
        Case("an output refused while written", ["create", "-s", "65536", "-o", img], 1,
             err="Error: cannot write %s: File too large\n" % img, result=ABSENT, file_limit=100),
        # The largest image, with 8 MiB of address space: the program starts, its image does not fit.
        Case("an image that cannot be allocated", ["create", "-s", "0x1000000", "-o", img], 1,
             err="Error: cannot allocate 16777216 bytes\n", result=ABSENT,
             memory_limit=8 << 20),
        # print and verify.
        Case("print one copy", ["print", one], 0, out=crc_line(ONE) + "a=1\nb=2\n",
             files={"one.img": ONE}),
        Case("print two copies", ["print", "-r", one], 0,
             out=crc_line(TWO, True) + "# flag 0\na=1\n", files={"one.img": TWO}),
        Case("print a bad CRC", ["print", one], 0,
             out="# CRC bad (stored 0x00000000, computed 0x%08x)\na=1\nb=2\n" % zlib.crc32(ONE[4:]),
             files={"one.img": BAD_CRC}),
        Case("print an unterminated list", ["print", one], 1,
             out="# CRC bad (stored 0x00000000, computed 0x%08x)\n" % zlib.crc32(b"abc"),
             err="## Error: environment not terminated\n", files={"one.img": OPEN_END}),
        Case("verify a good image", ["verify", "-s", "32", one], 0, out=one + ": ok\n",
             files={"one.img": ONE}),
        Case("verify a bad CRC", ["verify", one], 1,
             out="%s: bad CRC (stored 0x00000000, computed 0x%08x)\n" % (one, zlib.crc32(ONE[4:])),
             files={"one.img": BAD_CRC}),
        Case("verify an unterminated list with a good CRC", ["verify", one], 1,
             err="## Error: environment not terminated\n", files={"one.img": OPEN_END_GOOD_CRC}),
        Case("the smallest image", ["verify", one], 0, out=one + ": ok\n",
             files={"one.img": image([], 5)}),
        Case("a file of one byte", ["verify", one], 1,
             err="Error: %s is too short: 1 bytes, the image needs 5\n" % one,
             files={"one.img": b"\0"}),
        Case("an image of the largest size without -s", ["verify", one], 1,
             out="%s: bad CRC (stored 0x00000000, computed 0x%08x)\n" % (one, LARGEST_ZEROS_CRC),
             files={"one.img": LARGEST}),
        Case("one byte short of the smallest", ["verify", one], 1,
             err="Error: %s is too short: 4 bytes, the image needs 5\n" % one,
             files={"one.img": image([], 5)[:4]}),
        Case("two copies: one byte short", ["verify", "-r", one], 1,
             err="Error: %s is too short: 5 bytes, the image needs 6\n" % one,
             files={"one.img": image([], 5)}),
        Case("a size below the header", ["verify", "-s", "3", one], 1,
             err="Error: %s is too short: 3 bytes, the image needs 5\n" % one,
             files={"one.img": ONE}),
        Case("an empty file", ["verify", one], 1,
             err="Error: %s is too short: 0 bytes, the image needs 5\n" % one,
             files={"one.img": b""}),
        Case("a file shorter than the size", ["verify", "-s", "64", one], 1,
             err="Error: %s is too short: 32 bytes, the image needs 64\n" % one,
             files={"one.img": ONE}),
        Case("an image that cannot be opened", ["verify", one], 1,
             err="Error: cannot open %s: No such file or directory\n" % one),
        Case("an image that cannot be read", ["verify", "-s", "16", dirs], 1, files={"adir": None},
             err="Error: cannot read %s: a directory, not a regular file\n" % dirs),
        # A pipe is not an image file.
        Case("a pipe as the image", ["verify", "/proc/self/fd/0"], 1, stdin=ONE,
             err="Error: cannot read /proc/self/fd/0: a FIFO, not a regular file\n"),
        # The largest size asks for no more memory than the file holds.
        Case("the largest size within little memory", ["verify", "-s", "0x1000000", one], 1,
             files={"one.img": ONE},
             err="Error: %s is too short: 32 bytes, the image needs 16777216\n" % one,
             memory_limit=1 << 30),
        Case("an image that cannot be allocated to be read", ["verify", one], 1,
             files={"one.img": LARGEST}, err="Error: cannot allocate 16777216 bytes\n",
             memory_limit=8 << 20),
    ]


def limits(case):
    def apply():
        if case.file_limit:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails instead
            resource.setrlimit(resource.RLIMIT_FSIZE, (case.file_limit, case.file_limit))
        if case.memory_limit:
            resource.setrlimit(resource.RLIMIT_AS, (case.memory_limit, case.memory_limit))
    return apply


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--native", action="store_true")
    parser.add_argument("emulator", nargs="*")
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    command = args.emulator + [args.tool]
    helped = subprocess.run(command + ["--help"], capture_output=True, text=True).stdout
    synopsis = "".join(helped.splitlines(keepends=True)[:3])
    failures, passed, skipped = [], 0, 0
    for case in cases(work):
        if case.memory_limit and not args.native:
            skipped += 1
            continue
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        if BLOCK in case.files.values() and os.geteuid() != 0:
            skipped += 1  # only root makes a device node
            continue
        for name, data in case.files.items():
            path = os.path.join(work, name)
            if data is None:
                os.mkdir(path)
            elif data is SOCKET:
                with socket.socket(socket.AF_UNIX) as s:
                    s.bind(path)
            elif data is BLOCK:
                os.mknod(path, 0o600 | stat.S_IFBLK, os.makedev(0, 0))  # no such device
            elif isinstance(data, int):
                with open(path, "wb") as f:
                    f.truncate(data)
            else:
                with open(path, "wb") as f:
                    f.write(data)
        run = subprocess.run(command + case.args, input=case.stdin, capture_output=True,
                             preexec_fn=limits(case))
        out, err = run.stdout.decode(errors="replace"), run.stderr.decode(errors="replace")
        problems = []
        if run.returncode != case.rc:
            problems.append("exit status %d, not %d" % (run.returncode, case.rc))
        if case.name.endswith("help"):
            if not out.startswith(synopsis) or err:
                problems.append("help: %r / %r" % (out, err))
        elif case.name == "no command":
            if out or err != "fw_envimage: no command given\n" + helped:
                problems.append("stderr %r" % err)
        else:
            if out != case.out:
                problems.append("stdout %r, not %r" % (out, case.out))
            want_err = case.err if case.usage is None else "fw_envimage: %s\n%s" % (case.usage,
                                                                                     synopsis)
            if err not in (want_err if isinstance(want_err, tuple) else (want_err,)):
                problems.append("stderr %r, not %r" % (err, want_err))
        x = os.path.join(work, "x.img")
        if case.result is ABSENT and os.path.exists(x):
            problems.append("left %s behind" % x)
        elif isinstance(case.result, bytes):
            got = open(x, "rb").read() if os.path.exists(x) else None
            if got != case.result:
                problems.append("image %r, not %r" % (got, case.result))
        if problems:
            failures.append("%s: %s" % (case.name, "; ".join(problems)))
        else:
            passed += 1
    for failure in failures:
        print("FAIL " + failure)
    print("envimage cases: %d passed, %d failed, %d skipped" % (passed, len(failures), skipped))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
