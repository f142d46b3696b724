#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""Reads environment copies straight from a flash image, independently of the library.

Image layout of one copy: CRC-32 (little-endian) of the variable area at offset 0; with
two copies a flag byte at 4 and the variable area from 5, with one copy the area from 4;
the area holds NUL-terminated name=value entries and a closing NUL. On NAND the copy's
bytes skip the bad erase blocks of its range.

  check_image.py guard                  the guard pattern (64 KiB) on standard output
  check_image.py expect NAME            an expected variable list of the kernel scenario
  check_image.py big-part a|A           one value part of the large variables
  check_image.py nor-image PATH         a 2 MiB erased NOR image with guard patterns
  check_image.py chip-image PATH SIZE --blank START:LENGTH...
                                        a flash chip image: the chip pattern everywhere
                                        except the blank (0xFF) ranges
  check_image.py image PATH [options]   check copies and guard regions in an image
      --erase SIZE                      erase-block size
      --bad BLOCK                       a bad erase block (index in the image), repeatable
      --copy START:SIZE:FLAG:EXPECTED   a copy at byte START of the image, SIZE bytes long;
                                        FLAG the expected flag byte, or '-' for one copy;
                                        EXPECTED a file of entries, one a line (fnmatch)
      --guard START:LENGTH              bytes that must still hold the guard pattern
      --chip-except START:LENGTH        every byte outside these ranges (repeatable) must
                                        still hold the chip pattern
"""
import argparse
import fnmatch
import struct
import sys
import zlib

GUARD_SIZE = 0x10000

# Guard regions in the NOR image: (position, length) around the copies; they must
# survive every write the library makes. run.sh's nor_check checks the same regions.
NOR_SIZE = 2 * 1024 * 1024
NOR_GUARDS = [(0x100000, 0x1000), (0x102800, 0x1800), (0x110000, 0x1000),
              (0x112800, 0x1800), (0x121000, 0x1000)]

DEFAULTS = ["bootargs=", "bootcmd=bootm 21400000", "bootdelay=3", "baudrate=115200",
            "ethaddr=00:00:00:00:00:00", "ipaddr=*.*.*.*", "serverip=*.*.*.*",
            "gatewayip=*.*.*.*", "netmask=255.255.255.0", 'bootfile="all.bin"', "eeprom=n"]


def expected(name):
    """The variable lists the guest scenario leaves behind (see guest/scenario.sh)."""
    before_serial = [e for e in DEFAULTS if not e.startswith(("bootdelay=", "bootcmd="))]
    before_serial += ["ktier_var=hello world", "bootcmd=bootm 22000000", "ktier_batch=one  two"]
    boot1 = before_serial + ["serial#=KT-0001"]
    boot2 = boot1 + ["bootdelay=5"]
    big = "ktier_big=" + big_part("a") + " " + big_part("A")
    wide = "ktier_big=" + big_part("a")[:WIDE_PART] + " " + big_part("A")[:WIDE_PART]
    return {"defaults": DEFAULTS, "before-serial": before_serial, "boot1": boot1,
            "boot2": boot2, "boot1-big": boot1 + [big], "boot2-big": boot1 + [big, "bootdelay=5"],
            "boot1-wide": boot1 + [wide], "boot2-wide": boot1 + [wide, "bootdelay=5"]}[name]


# The large variable of the NAND layout has two parts of 70000 characters; on the
# AST2600 layouts (64 KiB images) it has two parts of WIDE_PART characters.
WIDE_PART = 20000


def big_part(first):
    """One 70000-character value part of the large variables."""
    return "".join(chr(ord(first) + i % 26) for i in range(70000))


# The power-cut sweep's generations (see guest/powercut.sh): after generation n the
# environment is the default environment followed by these entries.
PAD_LEN = 60000


def batch_of(n):
    return n - n % 4


def generation_entries(n):
    b = batch_of(n)
    pad = (f"{b:07d}:" * (PAD_LEN // 8 + 1))[:PAD_LEN]
    out = [f"batch_a=a-{b}", f"batch_b=b-{b}"]
    if (b // 4) % 2 == 1:
        out.append(f"batch_x=x-{b}")
    return out + [f"batch_pad={pad}", f"gen={n}"]


def guard():
    state, out = 0x2545F491, bytearray()
    for _ in range(GUARD_SIZE):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((state >> 16) & 0xFF)
    return bytes(out)


def chip_pattern(size):
    """What a whole flash chip holds before the tier runs: the guard pattern in every
    64 KiB block, each block stamped with its own offset, so that data moved from one
    place to another shows as well as an erase (0xFF) or a program (bits cleared)."""
    g = guard()
    return b"".join(struct.pack("<4sI", b"KTCH", off) + g[8:]
                    for off in range(0, size, GUARD_SIZE))[:size]


def chip_image(size, blanks):
    img = bytearray(chip_pattern(size))
    for start, length in blanks:
        img[start:start + length] = b"\xff" * length
    return img


def check_chip(image, except_ranges):
    """Every byte of the image outside the given (start, length) ranges still holds the
    chip pattern: (True or False, one line of text)."""
    want = chip_pattern(len(image))
    spans, pos = [], 0
    for start, length in sorted(except_ranges):
        spans.append((pos, start))
        pos = start + length
    spans.append((pos, len(image)))
    for lo, hi in spans:
        if image[lo:hi] != want[lo:hi]:
            first = next(i for i in range(lo, hi) if image[i] != want[i])
            return False, f"FAIL chip outside the copies changed, first at 0x{first:x}"
    kept = sum(hi - lo for lo, hi in spans)
    return True, f"PASS chip outside the copies untouched ({kept} bytes)"


def entries_match(got, want):
    """The entries equal the expected ones; an expected entry with '*' is a pattern."""
    return len(got) == len(want) and all(
        fnmatch.fnmatchcase(g, w) if "*" in w else g == w for g, w in zip(got, want))


def copy_bytes(image, start, size, erase, bad):
    """The SIZE bytes of a copy starting at START, skipping bad erase blocks."""
    out = bytearray()
    pos = start
    while len(out) < size:
        block = pos // erase
        if block in bad:
            pos = (block + 1) * erase + pos % erase
            continue
        end = min((block + 1) * erase, pos + size - len(out))
        if end > len(image):
            raise ValueError("copy runs past the end of the image")
        out += image[pos:end]
        pos = (block + 1) * erase
    return bytes(out)


def entries(area):
    """The name=value entries of a variable area, or raise if it is not terminated."""
    out, pos = [], 0
    while True:
        if pos >= len(area):
            raise ValueError("variable list not terminated")
        if area[pos] == 0:
            return out
        end = area.find(b"\0", pos)
        if end < 0:
            raise ValueError("variable list not terminated")
        out.append(area[pos:end].decode("latin-1"))
        pos = end + 1


def check_copy(image, layout, erase, bad):
    start, size, flag, expect_file = layout.split(":", 3)
    start, size = int(start, 0), int(size, 0)
    data = copy_bytes(image, start, size, erase, bad)
    problems = []
    stored_crc = struct.unpack_from("<I", data, 0)[0]
    area = data[4:] if flag == "-" else data[5:]
    crc = zlib.crc32(area) & 0xFFFFFFFF
    if crc != stored_crc:
        problems.append(f"CRC {stored_crc:08x} stored, {crc:08x} computed")
    if flag != "-" and data[4] != int(flag, 0):
        problems.append(f"flag byte {data[4]}, expected {int(flag, 0)}")
    with open(expect_file, encoding="latin-1") as f:
        want = f.read().splitlines()
    try:
        got = entries(area)
        if not entries_match(got, want):
            problems.append(f"variables {got}, expected {want}")
    except ValueError as e:
        problems.append(str(e))
    where = f"copy at 0x{start:x}"
    if problems:
        print(f"FAIL {where}: " + "; ".join(problems))
        return False
    flag_text = "no flag" if flag == "-" else f"flag {data[4]}"
    print(f"PASS {where}: CRC {crc:08x} ok, {flag_text}, {len(got)} variables as expected")
    return True


def check_guard(image, layout):
    start, length = (int(x, 0) for x in layout.split(":"))
    if image[start:start + length] == guard()[:length]:
        print(f"PASS guard 0x{start:x}+0x{length:x} untouched")
        return True
    print(f"FAIL guard 0x{start:x}+0x{length:x} changed")
    return False


def span(text):
    """START:LENGTH, each in any base Python reads (0x...)."""
    start, length = (int(x, 0) for x in text.split(":"))
    return start, length


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    sub.add_parser("guard")
    e = sub.add_parser("expect")
    e.add_argument("name")
    b = sub.add_parser("big-part")
    b.add_argument("first", choices=["a", "A"])
    n = sub.add_parser("nor-image")
    n.add_argument("path")
    ci = sub.add_parser("chip-image")
    ci.add_argument("path")
    ci.add_argument("size", type=lambda v: int(v, 0))
    ci.add_argument("--blank", type=span, action="append", default=[])
    c = sub.add_parser("image")
    c.add_argument("path")
    c.add_argument("--erase", type=lambda v: int(v, 0), required=True)
    c.add_argument("--bad", type=int, action="append", default=[])
    c.add_argument("--copy", action="append", default=[])
    c.add_argument("--guard", action="append", default=[])
    c.add_argument("--chip-except", type=span, action="append", default=None)
    a = p.parse_args()

    if a.cmd == "guard":
        sys.stdout.buffer.write(guard())
        return 0
    if a.cmd == "expect":
        print("\n".join(expected(a.name)))
        return 0
    if a.cmd == "big-part":
        sys.stdout.write(big_part(a.first))
        return 0
    if a.cmd == "nor-image":
        img = bytearray(b"\xff" * NOR_SIZE)
        for start, length in NOR_GUARDS:
            img[start:start + length] = guard()[:length]
        with open(a.path, "wb") as f:
            f.write(img)
        return 0
    if a.cmd == "chip-image":
        with open(a.path, "wb") as f:
            f.write(chip_image(a.size, a.blank))
        return 0
    with open(a.path, "rb") as f:
        image = f.read()
    ok = True
    for layout in a.copy:
        ok &= check_copy(image, layout, a.erase, set(a.bad))
    for layout in a.guard:
        ok &= check_guard(image, layout)
    if a.chip_except is not None:
        chip_ok, text = check_chip(image, a.chip_except)
        print(text)
        ok &= chip_ok
    for block in a.bad:
        chunk = image[block * a.erase:(block + 1) * a.erase]
        if chunk == b"\xff" * a.erase:
            print(f"PASS bad block {block} never written")
        else:
            print(f"FAIL bad block {block} holds data")
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
