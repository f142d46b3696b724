#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""fw_envcheck case by case on simulated flash: each row a configuration and flash bytes that
give one finding (or a few that belong together), run once for the lines a person reads and
once with --json. Every row checks the exit status, the findings that must be there and that
no other warning or error is, the JSON document against the schema, the human lines against
the JSON findings one for one, the flash byte for byte unchanged and the simulator's
counters free of any write, erase or lock ioctl.

usage: envcheck_cases.py --tool FW_ENVCHECK --flashsim-run RUN --schema SCHEMA --work DIR
                         [--wrapper COMMAND] [-- EMULATOR...]
--wrapper runs the tool under COMMAND (words), e.g. valgrind with its options.
"""

import argparse
import fcntl
import json
import os
import shutil
import struct
import subprocess
import sys
import zlib
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import json_schema  # noqa: E402

NOR, NAND = 3, 4
TYPE_WORDS = {NOR: "nor", NAND: "nand"}
SUMMARIES = {0: ("healthy", "the environment is healthy"),
             1: ("warning", "usable, but degraded or risky"),
             2: ("error", "unusable or misconfigured")}
RANGE_PROBLEMS = {"config.image-outside-device", "config.range-outside-device",
                  "config.range-too-small"}
CONTENT_FINDINGS = {"environment": "copy.crc", "erased": "copy.erased",
                    "other-size": "copy.other-size", "unknown": "copy.unknown-content"}
NOBODY = 65534
KIB = 1024
DEFAULTS = ["bootargs=", "bootcmd=bootm 21400000", "bootdelay=3", "baudrate=115200",
            "ethaddr=00:00:00:00:00:00", "ipaddr=192.168.0.100", "serverip=192.168.0.1",
            "gatewayip=192.168.0.1", "netmask=255.255.255.0", 'bootfile="all.bin"', "eeprom=n"]
BOARD = DEFAULTS + ["board=ast2600", "serial#=KT-0001"]


def image(size, entries=BOARD, flag=None, pad=0x00, crc=None, terminated=True):
    """An environment image: CRC word, the flag byte when given, the list, then pad bytes."""
    header = 4 + (0 if flag is None else 1)
    area = b"".join(e.encode() + b"\0" for e in entries) + (b"\0" if terminated else b"")
    if not terminated:  # the last entry runs to the end of the area
        area = area[:-1] + b"x" * (size - header - len(area) + 1)
    area += bytes([pad]) * (size - header - len(area))
    word = zlib.crc32(area) if crc is None else crc
    return struct.pack("<I", word) + (b"" if flag is None else bytes([flag])) + area


def list_of(entries, area):
    """The list figures of a terminated list of these entries in an area of this size."""
    used = sum(len(e) + 1 for e in entries) + 1
    return {"terminated": True, "entries": len(entries), "bytes_used": used,
            "bytes_free": area - used}


def erased(size):
    return b"\xff" * size


def noise(size, seed=7):
    out, x = bytearray(), seed
    for _ in range(size):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(x >> 16 & 0xFF)
    return bytes(out)


@dataclass
class Dev:
    node: str
    type: int
    size: int
    erase: int
    page: int = 1
    bad: tuple = ()
    extra: str = ""


@dataclass
class Row:
    name: str
    devices: list
    config: str | None  # None: no configuration file
    contents: list = field(default_factory=list)  # (node, offset, bytes)
    status: int = 0
    expect: list = field(default_factory=list)  # (id, severity, copy or None)
    verdict: dict = field(default_factory=dict)  # fields of the JSON verdict
    cost: dict = field(default_factory=dict)  # counter totals over the devices
    lock: int | None = None  # a lock another process holds on the first node's flash file
    directives: str = ""
    # Root may write any node: as root the row runs the tool as this user, who then owns the
    # row's files (as another user the row runs as that user).
    as_user: int | None = None
    check: object = None  # more checks on the JSON document: returns a problem or None


AST = [Dev("/dev/mtd1", NOR, 0x20000, 0x1000)]  # the AST2600's environment partition
AST_PAIR = "/dev/mtd1 0x0 0x10000 0x1000 0x10\n/dev/mtd1 0x10000 0x10000 0x1000 0x10\n"
AST_SOLO = "/dev/mtd1 0x0 0x10000 0x1000 0x10\n"
NAND2 = [Dev("/dev/mtd3", NAND, 0x100000, 0x20000, 0x800, (1,)),
         Dev("/dev/mtd4", NAND, 0x100000, 0x20000, 0x800)]
NAND_PAIR = "/dev/mtd3 0x0 0x20000 0x20000 3\n/dev/mtd4 0x0 0x20000 0x20000 3\n"
# Bytes a JSON string must escape (and the highest control byte), none of them a blank.
ODD_NODE = '/dev/mtd"\\\x01\x1f7'


def pair(f0, f1, size=0x10000, e0=BOARD, e1=DEFAULTS + ["board=ast2600"]):
    return [("/dev/mtd1", 0, image(size, e0, flag=f0)),
            ("/dev/mtd1", 0x10000, image(size, e1, flag=f1))]


def other_size_named(size, flag_byte, index=0):
    def check(doc):
        got = doc["copies"][index]["other_size"]
        want = {"image_size": size, "flag_byte": flag_byte}
        return None if got == want else f"other_size {got}, expected {want}"
    return check


def sizes_tried(top):
    def check(doc):
        text = [f["text"] for f in doc["findings"] if f["id"] == "copy.unknown-content"][0]
        return None if f"(0x400 to {top:#x})" in text else f"sizes tried: {text}"
    return check


ROWS = [
    Row("healthy AST2600 pair, copy 0 current", AST, AST_PAIR, pair(1, 0), 0,
        [("device.info", "ok", 0), ("config.erase-size", "ok", 0), ("config.range", "ok", 1),
         ("device.writable", "ok", 0), ("config.copies-apart", "ok", None),
         ("copy.crc", "ok", 0), ("copy.crc", "ok", 1), ("copy.flag", "ok", 0),
         ("copy.list", "ok", 0), ("load.current", "ok", 0), ("redundancy.intact", "ok", 1)],
        {"current_copy": 0, "reason": "by-flags", "flag_rule": "active-obsolete",
         "flag_scheme": "active-obsolete", "redundancy": "intact"},
        # one read of each copy and the load's MEMGETINFO calls, as fw_printenv
        {"bytes_read": 0x20000, "MEMGETINFO": 2, "read": 2, "MEMGETBADBLOCK": 0},
        check=lambda d: None if d["copies"][0]["list"] == list_of(BOARD, 0x10000 - 5)
        else f"list {d['copies'][0]['list']}, expected {list_of(BOARD, 0x10000 - 5)}"),
    Row("healthy pair, copy 1 current", AST, AST_PAIR, pair(0, 1), 0,
        [("load.current", "ok", 1), ("redundancy.intact", "ok", 0)],
        {"current_copy": 1, "flag_rule": "obsolete-active"}),
    Row("one copy, valid", AST, AST_SOLO, [("/dev/mtd1", 0, image(0x10000))], 0,
        [("copy.crc", "ok", 0), ("redundancy.single-copy", "ok", None)],
        {"current_copy": 0, "reason": "single-valid", "redundancy": "single-copy"},
        {"bytes_read": 0x10000, "MEMGETINFO": 1}),
    Row("NAND pair, counters 5 and 4, a bad block in copy 0's range", NAND2, NAND_PAIR,
        [("/dev/mtd3", 0, image(0x20000, flag=5)),
         ("/dev/mtd4", 0, image(0x20000, DEFAULTS, flag=4))], 0,
        [("device.bad-blocks", "ok", 0), ("device.bad-blocks", "ok", 1),
         ("redundancy.intact", "ok", 1)],
        {"current_copy": 0, "flag_rule": "counter-0-not-older", "flag_scheme": "counter"},
        # the load tests the first block of each copy, the report all three of each range
        {"bytes_read": 0x40000, "MEMGETINFO": 2, "MEMGETBADBLOCK": 8},
        check=lambda d: None if d["copies"][0]["bad_blocks"] == [0x20000]
        and d["copies"][0]["spare_blocks"] == 1 else f"bad blocks {d['copies'][0]}"),
    Row("NAND: two bad blocks in the range, one good block to spare",
        [Dev("/dev/mtd3", NAND, 0x100000, 0x20000, 0x800, (1, 2))],
        "/dev/mtd3 0x0 0x20000 0x20000 4\n", [("/dev/mtd3", 0, image(0x20000))], 0,
        [("device.bad-blocks", "ok", 0), ("redundancy.single-copy", "ok", None)],
        check=lambda d: None if d["copies"][0]["bad_blocks"] == [0x20000, 0x40000]
        and d["copies"][0]["spare_blocks"] == 1 and any(
            "2 bad blocks in the reserved range (0x20000,0x40000); 2 good" in f["text"]
            for f in d["findings"]) else f"bad blocks {d['copies'][0]}"),
    Row("NAND counter wraps: 255 and 0", NAND2, NAND_PAIR,
        [("/dev/mtd3", 0, image(0x20000, DEFAULTS, flag=255)),
         ("/dev/mtd4", 0, image(0x20000, flag=0))], 0,
        [("load.current", "ok", 1), ("redundancy.intact", "ok", 0)],
        {"current_copy": 1, "flag_rule": "counter-wrap-to-1"}),
    # the configuration and the nodes
    Row("no configuration file", AST, None, [], 2, [("config.unreadable", "error", None)],
        check=lambda d: None if d["findings"][0]["hint"].startswith("write /etc/fw_env.config: ")
        else "no hint how to write the file"),
    Row("a copy past 2^31 is refused with its line", AST,
        "# board\n/dev/mtd1 0x7fff0000 0x20000 0x1000 0x20\n", [], 2,
        [("config.unreadable", "error", None)],
        check=lambda d: None if "line 2" in d["findings"][0]["text"] else "line not named"),
    Row("a configured node that does not exist", AST, "/dev/mtd7 0x0 0x1000 0x1000\n", [], 2,
        [("device.missing", "error", None), ("config.line", "ok", 0)],
        check=lambda d: None if d["findings"][0]["text"] == "Cannot access MTD device /dev/mtd7: "
        "No such file or directory: every command fails" else "the module's message not quoted"),
    Row("a node name with a quote, a backslash and control bytes", AST,
        ODD_NODE + " 0x0 0x1000 0x1000\n", [], 2,
        [("device.missing", "error", None), ("config.line", "ok", 0)],
        check=lambda d: None if d["copies"][0]["node"] == ODD_NODE
        and ODD_NODE in d["findings"][0]["text"] else f"node {d['copies'][0]['node']!r}"),
    Row("another process holds the lock exclusively", AST, AST_PAIR, pair(1, 0), 2,
        [("lock.unavailable", "error", None)], lock=fcntl.LOCK_EX,
        directives="clock virtual\n"),
    Row("a reader's shared lock does not keep the check out", AST, AST_PAIR, pair(1, 0), 0,
        [("redundancy.intact", "ok", 1)], lock=fcntl.LOCK_SH, directives="clock virtual\n"),
    Row("an MTD type that is neither NOR nor NAND", [Dev("/dev/mtd1", 5, 0x20000, 0x1000)],
        AST_SOLO, [("/dev/mtd1", 0, image(0x10000))], 2,
        [("device.info", "error", 0), ("load.failed", "error", None)],
        check=lambda d: None if d["findings"][-1]["text"] == "the load fails: Unsupported flash "
        "type 5: every command fails" else "the load's message not quoted"),
    Row("erase size smaller than the device's", [Dev("/dev/mtd1", NOR, 0x40000, 0x10000)],
        "/dev/mtd1 0x0 0x1000 0x1000\n", [("/dev/mtd1", 0, image(0x1000))], 2,
        [("config.erase-size-mismatch", "error", 0), ("copy.crc", "ok", 0)],
        check=lambda d: None if "ERASE-SIZE to 0x10000" in [f for f in d["findings"]
                                                           if f["id"].endswith("mismatch")][0]["hint"]
        else "hint does not name the device's erase size"),
    Row("erase size a multiple of the NOR sectors (one request for 16)", AST,
        "/dev/mtd1 0x0 0x10000 0x10000\n/dev/mtd1 0x10000 0x10000 0x10000\n", pair(1, 0), 0,
        [("config.erase-size", "ok", 0), ("config.erase-size", "ok", 1)]),
    Row("erase size larger than the NAND block", NAND2,
        "/dev/mtd3 0x0 0x20000 0x40000 3\n/dev/mtd4 0x0 0x20000 0x20000 3\n",
        [("/dev/mtd3", 0, image(0x20000, flag=5)),
         ("/dev/mtd4", 0, image(0x20000, DEFAULTS, flag=4))], 2,
        [("config.erase-size-mismatch", "error", 0), ("device.bad-blocks", "ok", 1),
         ("device.bad-blocks", "ok", 0)]),
    Row("image past the end of the device", AST, "/dev/mtd1 0x18000 0x10000 0x1000 0x10\n",
        [], 2, [("config.image-outside-device", "error", 0), ("load.failed", "error", None)]),
    Row("two copies, the load stops at copy 0's image past the end", AST,
        "/dev/mtd1 0x18000 0x10000 0x1000 0x10\n/dev/mtd1 0x0 0x10000 0x1000 0x10\n", [], 2,
        [("config.image-outside-device", "error", 0), ("device.info", "error", 1),
         ("load.failed", "error", None)],
        check=lambda d: None if any(f["text"].endswith("no MTD information (the load stops at "
                                                       "copy 0)") for f in d["findings"])
        else "copy 1's device finding does not say why it has no information"),
    Row("reserved blocks past the end of the device", [Dev("/dev/mtd1", NOR, 0x10000, 0x1000)],
        "/dev/mtd1 0x0 0x1000 0x1000 0x20\n", [("/dev/mtd1", 0, image(0x1000))], 1,
        [("config.range-outside-device", "warning", 0)]),
    Row("image longer than its blocks", AST, "/dev/mtd1 0x0 0x10000 0x1000\n",
        [("/dev/mtd1", 0, image(0x10000))], 2, [("config.range-too-small", "error", 0)],
        check=lambda d: None if any(f["hint"] == "set BLOCKS to 0x10" for f in d["findings"])
        else "hint does not give the block count"),
    Row("copies whose images overlap", AST,
        "/dev/mtd1 0x1000 0x10000 0x1000 0x10\n/dev/mtd1 0x10000 0x10000 0x1000 0x10\n",
        pair(1, 0), 2,
        [("config.copies-overlap", "error", None), ("copy.crc-wrong", "warning", 0),
         ("copy.unknown-content", "warning", 0), ("redundancy.degraded", "warning", 0)],
        check=lambda d: None if any(f["id"] == "redundancy.degraded" and "overlaps" in f["text"]
                                    and f["text"].startswith("one copy's CRC is wrong")
                                    for f in d["findings"]) and any(
            f["hint"] == "check both OFFSETs: each copy in erase blocks of its own"
            for f in d["findings"])
        else "the degraded verdict does not say that the images overlap, or no hint"),
    Row("copy 1 right before copy 0: apart, not overlapping", AST,
        "/dev/mtd1 0x10000 0x10000 0x1000 0x10\n/dev/mtd1 0x0 0x10000 0x1000 0x10\n",
        [("/dev/mtd1", 0x10000, image(0x10000, flag=1)),
         ("/dev/mtd1", 0, image(0x10000, DEFAULTS, flag=0))], 0,
        [("config.copies-apart", "ok", None), ("redundancy.intact", "ok", 1)]),
    Row("copies sharing an erase block", [Dev("/dev/mtd0", NOR, 0x4000, 0x1000)],
        "/dev/mtd0 0x0 0x800 0x1000\n/dev/mtd0 0x800 0x800 0x1000\n",
        [("/dev/mtd0", 0, image(0x800, flag=1)), ("/dev/mtd0", 0x800, image(0x800, flag=0))], 1,
        [("config.copies-share-erase-block", "warning", None), ("redundancy.intact", "ok", 1)]),
    Row("copies of different sizes", AST,
        "/dev/mtd1 0x0 0x10000 0x1000 0x10\n/dev/mtd1 0x10000 0x8000 0x1000 0x10\n",
        [("/dev/mtd1", 0, image(0x10000, flag=1)), ("/dev/mtd1", 0x10000, image(0x8000, flag=0))],
        2, [("config.copy-sizes-differ", "error", None), ("redundancy.intact", "ok", 1)]),
    Row("one copy on NOR, one on NAND", [AST[0], NAND2[1]],
        "/dev/mtd1 0x0 0x10000 0x1000 0x10\n/dev/mtd4 0x0 0x20000 0x20000 3\n",
        [("/dev/mtd1", 0, image(0x10000, flag=1)), ("/dev/mtd4", 0, image(0x20000, flag=0))], 2,
        [("config.flash-types-differ", "error", None), ("load.failed", "error", None),
         ("config.copy-sizes-differ", "error", None), ("device.bad-blocks", "ok", 1)]),
    Row("an area too small for the default environment", AST, "/dev/mtd1 0x0 0x80 0x1000\n",
        [("/dev/mtd1", 0, image(0x80, ["a=1"]))], 1, [("config.area-too-small", "warning", 0)],
        check=lambda d: None if any("the variable area (124 bytes)" in f["text"]
                                    for f in d["findings"]) else "area not 0x80 less the CRC"),
    Row("NAND: no good block to spare", NAND2, "/dev/mtd4 0x0 0x20000 0x20000\n",
        [("/dev/mtd4", 0, image(0x20000))], 1, [("device.bad-blocks", "warning", 0)]),
    Row("NAND: too few good blocks", NAND2, "/dev/mtd3 0x20000 0x20000 0x20000\n",
        [("/dev/mtd3", 0x40000, image(0x20000))], 2,
        [("device.bad-blocks", "error", 0), ("load.failed", "error", None)]),
    Row("a node this user may not write", [Dev("/dev/mtd1", NOR, 0x20000, 0x1000,
                                               extra=" mode=0444")],
        AST_SOLO, [("/dev/mtd1", 0, image(0x10000))], 1,
        [("device.not-writable", "warning", 0)], as_user=NOBODY),
    Row("a partition the kernel keeps read-only", [Dev("/dev/mtd1", NOR, 0x20000, 0x1000,
                                                       extra=" readonly=1")],
        AST_SOLO, [("/dev/mtd1", 0, image(0x10000))], 1, [("device.read-only", "warning", 0)],
        check=lambda d: None if d["copies"][0]["writable"] is False else "writable not false"),
    # the copies' bytes
    Row("one copy, erased", AST, AST_SOLO, [], 1,
        [("copy.crc-wrong", "warning", 0), ("copy.erased", "ok", 0),
         ("defaults.next-write", "warning", 0)],
        {"current_copy": 0, "reason": "single-defaults", "redundancy": "single-copy"}),
    Row("one copy, an environment of a smaller size", AST, AST_SOLO,
        [("/dev/mtd1", 0, image(0x2000))], 2,
        [("copy.crc-wrong", "warning", 0), ("copy.other-size", "error", 0),
         ("defaults.next-write", "error", 0)],
        check=lambda d: other_size_named(0x2000, False)(d) or (
            None if f"the area's {zlib.crc32((image(0x2000) + erased(0xE000))[4:]):#010x} over "
            "0xfffc bytes" in [f["text"] for f in d["findings"] if f["id"] == "copy.crc-wrong"][0]
            else "the area's CRC not given")),
    Row("copy 1 holds an environment of copy 0's size, which is no multiple of 0x400", AST,
        "/dev/mtd1 0x0 0x8200 0x1000 0x9\n/dev/mtd1 0x10000 0x10000 0x1000 0x10\n",
        [("/dev/mtd1", 0, image(0x8200, flag=1)), ("/dev/mtd1", 0x10000, image(0x8200, flag=0))],
        2, [("config.copy-sizes-differ", "error", None), ("copy.crc-wrong", "warning", 1),
            ("copy.other-size", "error", 1), ("redundancy.degraded", "warning", 1)],
        check=other_size_named(0x8200, True, 1)),
    Row("one copy, an environment of a larger size in the reserved range", AST,
        "/dev/mtd1 0x0 0xF000 0x1000 0x10\n", [("/dev/mtd1", 0, image(0x10000, pad=0x5A))], 2,
        [("copy.crc-wrong", "warning", 0), ("copy.other-size", "error", 0),
         ("defaults.next-write", "error", 0)], check=other_size_named(0x10000, False)),
    Row("one copy configured, the image written for two", AST, AST_SOLO,
        [("/dev/mtd1", 0, image(0x10000, flag=1))], 2,
        [("copy.crc-wrong", "warning", 0), ("copy.other-size", "error", 0),
         ("defaults.next-write", "error", 0)], check=other_size_named(0x10000, True)),
    Row("one copy, bytes that are not an environment", AST, AST_SOLO,
        [("/dev/mtd1", 0, noise(0x10000))], 2,
        [("copy.crc-wrong", "warning", 0), ("copy.unknown-content", "warning", 0),
         ("defaults.next-write", "error", 0)], check=sizes_tried(0x10000)),
    Row("a reserved range past 16 MiB is looked at up to 16 MiB",
        [Dev("/dev/mtd1", NOR, 0x1100000, 0x10000)], "/dev/mtd1 0x0 0x10000 0x10000 0x110\n",
        [("/dev/mtd1", 0, noise(0x10000))], 2,
        [("copy.crc-wrong", "warning", 0), ("copy.unknown-content", "warning", 0),
         ("defaults.next-write", "error", 0)], check=sizes_tried(0x1000000)),
    Row("the reserved range past the image cannot be read", AST,
        "/dev/mtd1 0x0 0x8000 0x1000 0x10\n", [("/dev/mtd1", 0, noise(0x10000))], 2,
        [("copy.crc-wrong", "warning", 0), ("copy.range-unread", "warning", 0),
         ("copy.unknown-content", "warning", 0), ("defaults.next-write", "error", 0)],
        directives="fault read 2 EIO\n"),
    Row("a valid copy whose list is not terminated", AST, AST_SOLO,
        [("/dev/mtd1", 0, image(0x10000, terminated=False))], 2,
        [("copy.not-terminated", "error", 0)]),
    Row("two copies, copy 1 erased", AST, AST_PAIR, pair(1, 0)[:1], 1,
        [("copy.crc-wrong", "warning", 1), ("copy.erased", "ok", 1),
         ("redundancy.degraded", "warning", 1), ("load.current", "ok", 0)],
        {"current_copy": 0, "reason": "only-copy0-valid", "redundancy": "degraded"},
        check=lambda d: None if any(f["id"] == "redundancy.degraded" and f["text"].startswith(
            "copy 1's CRC is wrong") for f in d["findings"]) else "degraded without the CRC"),
    Row("two copies, copy 0 torn", AST, AST_PAIR,
        [("/dev/mtd1", 0, image(0x10000, flag=1)[:0x3000])] + pair(1, 0)[1:], 1,
        [("copy.crc-wrong", "warning", 0), ("copy.unknown-content", "warning", 0),
         ("redundancy.degraded", "warning", 0)],
        {"current_copy": 1, "reason": "only-copy1-valid"}),
    Row("two valid copies with equal flags (the obsolete mark missing)", AST, AST_PAIR,
        pair(1, 1), 1, [("redundancy.degraded", "warning", 1)],
        {"current_copy": 0, "flag_rule": "equal", "redundancy": "degraded"}),
    Row("two valid copies with flags the scheme does not write", AST, AST_PAIR, pair(5, 7), 1,
        [("copy.flag", "warning", 0), ("copy.flag", "warning", 1),
         ("redundancy.degraded", "warning", 1)], {"flag_rule": "other-pair"}),
    Row("two valid copies, copy 0's flag byte never marked (0xFF)", AST, AST_PAIR,
        pair(0xFF, 0), 1, [("redundancy.degraded", "warning", 1)],
        {"current_copy": 0, "flag_rule": "copy0-erased"},
        check=lambda d: None if any(f["id"] == "copy.flag" and f["copy"] == 0 and f["severity"]
                                    == "ok" and "erased, never marked" in f["text"]
                                    for f in d["findings"]) else "flag 0xFF not named"),
    Row("NAND counters out of order", NAND2, NAND_PAIR,
        [("/dev/mtd3", 0, image(0x20000, flag=5)),
         ("/dev/mtd4", 0, image(0x20000, DEFAULTS, flag=2))], 1,
        [("redundancy.degraded", "warning", 1)], {"current_copy": 0}),
    Row("two copies, both erased", AST, AST_PAIR, [], 1,
        [("copy.crc-wrong", "warning", 0), ("copy.crc-wrong", "warning", 1),
         ("copy.erased", "ok", 0), ("copy.erased", "ok", 1),
         ("defaults.next-write", "warning", 1)],
        {"current_copy": 0, "reason": "neither-valid", "redundancy": "defaults"}),
    Row("NAND pair, both erased", NAND2, NAND_PAIR, [], 1,
        [("copy.crc-wrong", "warning", 0), ("copy.crc-wrong", "warning", 1),
         ("defaults.next-write", "warning", 1)],
        {"reason": "neither-valid", "redundancy": "defaults", "flag_scheme": "counter"}),
    Row("two copies, neither an environment", AST, AST_PAIR,
        [("/dev/mtd1", 0, noise(0x20000))], 2,
        [("copy.crc-wrong", "warning", 0), ("copy.crc-wrong", "warning", 1),
         ("copy.unknown-content", "warning", 0), ("copy.unknown-content", "warning", 1),
         ("defaults.next-write", "error", 1)]),
]

# What a check must never do to flash.
FORBIDDEN = ("bytes_programmed", "erases", "write", "MEMERASE", "MEMLOCK", "MEMUNLOCK")


def build(row, work):
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    lines = [f"map /etc/fw_env.config {work}/fw_env.config", f"counters {work}/counters.txt"]
    for d in row.devices:
        flash = bytearray(b"\xff" * d.size)
        for node, offset, data in row.contents:
            if node == d.node:
                flash[offset:offset + len(data)] = data
        path = f"{work}/{d.node.rsplit('/', 1)[1]}.img"
        with open(path, "wb") as f:
            f.write(flash)
        bad = f" bad={','.join(map(str, d.bad))}" if d.bad else ""
        lines.append(f"device {d.node} file={path} type={d.type} size={d.size:#x} "
                     f"erase={d.erase:#x} page={d.page:#x}{bad}{d.extra}")
    if row.config is not None:
        with open(f"{work}/fw_env.config", "w") as f:
            f.write(row.config)
    with open(f"{work}/world.desc", "w") as f:
        f.write("\n".join(lines) + "\n" + row.directives)
    if row.as_user is not None and os.geteuid() == 0:
        for path in [work] + [os.path.join(work, name) for name in os.listdir(work)]:
            os.chown(path, row.as_user, row.as_user)
    return {d.node: f"{work}/{d.node.rsplit('/', 1)[1]}.img" for d in row.devices}


def counters(work):
    """The device counters the tool's run wrote at its exit; none when it did not end normally."""
    totals = {}
    if not os.path.exists(f"{work}/counters.txt"):
        return {"no counters file (the tool did not end normally)": 1}
    with open(f"{work}/counters.txt") as f:
        for line in f:
            words = line.split()
            if words[0] == "clock":
                continue
            for word in words[1:]:
                key, value = word.split("=", 1)
                if key != "block_erases":
                    totals[key] = totals.get(key, 0) + int(value)
    return totals


def run_tool(args, row, work, json_mode):
    command = [args.flashsim_run, f"{work}/world.desc", "--"] + args.wrapper.split() + [args.tool]
    if row.as_user is not None and os.geteuid() == 0:
        command = ["setpriv", f"--reuid={row.as_user}", f"--regid={row.as_user}",
                   "--clear-groups"] + command
    if json_mode:
        command.append("--json")
    env = dict(os.environ)
    if args.emulator:
        env["FLASHSIM_EMULATOR"] = " ".join(args.emulator)
    held = None
    if row.lock is not None:
        held = open(f"{work}/{row.devices[0].node.rsplit('/', 1)[1]}.img", "rb")
        fcntl.flock(held, row.lock)
    try:
        return subprocess.run(command, capture_output=True, text=True, env=env, timeout=120)
    finally:
        if held is not None:
            held.close()


def human_lines(doc):
    lines = []
    for f in doc["findings"]:
        line = f"{f['severity']:<7} {f['id']}: {f['text']}"
        lines.append(line + (f" (hint: {f['hint']})" if f["hint"] else ""))
    return lines


def check_row(args, schema, row):
    work = os.path.join(args.work, "".join(c if c.isalnum() else "_" for c in row.name))
    files = build(row, work)
    before = {node: open(path, "rb").read() for node, path in files.items()}
    human = run_tool(args, row, work, False)
    cost = counters(work)
    machine = run_tool(args, row, work, True)
    problems = []
    for name, result in (("human", human), ("json", machine)):
        if result.returncode != row.status:
            problems.append(f"{name}: exit status {result.returncode}, expected {row.status}")
        if result.stderr:
            problems.append(f"{name}: standard error {result.stderr!r}")
    try:
        doc = json.loads(machine.stdout)
    except ValueError as e:
        return [f"--json output is not JSON ({e}): {machine.stdout[:200]!r}"] + problems
    problems += json_schema.errors(doc, schema)
    if doc.get("exit_status") != row.status:
        problems.append(f"exit_status {doc.get('exit_status')}")
    lines = human.stdout.splitlines()
    if lines[:-1] != human_lines(doc):
        problems.append(f"the human lines are not the JSON findings:\n{human.stdout}")
    status_word, meaning = SUMMARIES[row.status]
    levels = [f["severity"] for f in doc["findings"]]
    summary = (f"fw_envcheck: {status_word}: {meaning} ({levels.count('error')} errors, "
               f"{levels.count('warning')} warnings; exit status {row.status})")
    if lines[-1:] != [summary]:
        problems.append(f"last line {lines[-1:]!r}, expected {summary!r}")
    found = [(f["id"], f["severity"], f["copy"]) for f in doc["findings"]]
    for wanted in row.expect:
        if wanted not in found:
            problems.append(f"no finding {wanted}")
    for item in found:
        if item[1] != "ok" and item not in row.expect:
            problems.append(f"unexpected finding {item}")
    for key, value in row.verdict.items():
        if doc["verdict"].get(key) != value:
            problems.append(f"verdict {key} {doc['verdict'].get(key)!r}, expected {value!r}")
    for c in doc["copies"]:
        ids = {f["id"]: f["text"] for f in doc["findings"] if f["copy"] == c["index"]}
        # the device facts are there exactly when the device finding gives them
        if (c["device"] is None) == ("(MTD type" in ids.get("device.info", "")):
            problems.append(f"copy {c['index']}: device {c['device']!r} against the findings")
        elif c["device"] is not None and c["device"]["type"] != TYPE_WORDS.get(
                c["device"]["type_number"], "other"):
            problems.append(f"copy {c['index']}: device type {c['device']['type']!r}")
        # the list's figures are there exactly when the list was walked, as its finding says
        lst = c["list"]
        walked = "copy.list" in ids or "copy.not-terminated" in ids
        if (lst is not None) != walked or ("copy.list" in ids and (
                f"{lst['entries']} variables, {lst['bytes_used']} bytes used, "
                f"{lst['bytes_free']} bytes free" not in ids["copy.list"] or not lst["terminated"])):
            problems.append(f"copy {c['index']}: list {lst!r} against the findings")
        # the flag finding names the flash kind, the defaults finding what the copy holds
        kind = " (NAND)" if c["device"] and c["device"]["type"] == "nand" else " (NOR)"
        if "copy.flag" in ids and not ids["copy.flag"].endswith(kind):
            problems.append(f"copy {c['index']}: flag finding without{kind}")
        if "defaults.next-write" in ids:
            holds = {"erased": "erased flash", "unknown": "bytes that are not an environment",
                     "other-size": f"an environment of {(c['other_size'] or {}).get('image_size', 0):#x} bytes"}
            if f"which holds {holds[c['content']]}" not in ids["defaults.next-write"]:
                problems.append(f"copy {c['index']}: defaults finding without what it holds")
        # what the next write does to copy 0's flag byte, only where the scheme marks it
        marks = doc["verdict"]["flag_scheme"] == "active-obsolete"
        for f in doc["findings"]:
            if f["copy"] != c["index"]:
                continue
            if f["id"] == "defaults.next-write" and (
                    ("sets copy 0's flag byte to 0" in f["text"]) != (marks and len(doc["copies"]) == 2)
                    or not f["hint"]):
                problems.append(f"copy {c['index']}: defaults finding {f['text']!r} {f['hint']!r}")
            if f["id"] == "redundancy.degraded" and "overlaps" not in f["text"] and (
                    "marks the current one obsolete" in f["text"]) != marks:
                problems.append(f"copy {c['index']}: degraded finding {f['text']!r}")
        # a range found wrong is not also said to be fine
        if "config.range" in ids and RANGE_PROBLEMS & ids.keys():
            problems.append(f"copy {c['index']}: config.range beside {RANGE_PROBLEMS & ids.keys()}")
        # the flag byte is there exactly when its finding gives it
        said = ids.get("copy.flag", "").partition("flag byte ")[2].split(" ")[0]
        if c["flag"] != (int(said) if said else None):
            problems.append(f"copy {c['index']}: flag {c['flag']!r}, the finding says {said!r}")
        # a copy that was read says what its bytes are, as its findings do
        if (c["content"] is None) != (c["crc"] is None) or (
                c["content"] is not None and CONTENT_FINDINGS[c["content"]] not in ids):
            problems.append(f"copy {c['index']}: content {c['content']!r}, crc {c['crc']!r}")
    if row.check is not None and (problem := row.check(doc)):
        problems.append(problem)
    for node, path in files.items():
        if open(path, "rb").read() != before[node]:
            problems.append(f"{node}: the flash changed")
    for totals in (cost, counters(work)):
        for key in FORBIDDEN + tuple(k for k in totals if k.startswith("no counters")):
            if totals.get(key, 0) != 0:
                problems.append(f"counter {key}={totals[key]}")
    for key, value in row.cost.items():
        if cost.get(key) != value:
            problems.append(f"cost {key}={cost.get(key)}, expected {value}")
    if problems:
        problems.append("output:\n" + human.stdout)
    return problems


def self_test(schema):
    """The validator must refuse documents that break the schema."""
    good = {"schema": "fw_envcheck/1", "tool": "fw_envcheck", "version": "1",
            "config": "/etc/fw_env.config", "status": "healthy", "exit_status": 0,
            "config_read": False, "copies": [],
            "verdict": {"loaded": False, "current_copy": None, "reason": None,
                        "flag_rule": None, "flag_scheme": None, "redundancy": None},
            "findings": [{"id": "config.unreadable", "severity": "error", "copy": None,
                          "text": "x", "hint": ""}]}
    bad = [dict(good, exit_status=3), dict(good, extra=1), {k: v for k, v in good.items()
                                                             if k != "findings"},
           dict(good, findings=[dict(good["findings"][0], id="config.nonsense")]),
           dict(good, config_read=1), dict(good, verdict=dict(good["verdict"], current_copy=2))]
    problems = [] if not json_schema.errors(good, schema) else ["a good document refused"]
    for i, doc in enumerate(bad):
        if not json_schema.errors(doc, schema):
            problems.append(f"bad document {i} accepted")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--flashsim-run", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--wrapper", default="")
    parser.add_argument("emulator", nargs="*")
    args = parser.parse_args()
    with open(args.schema) as f:
        schema = json.load(f)
    passed = failed = 0
    for problem in self_test(schema):
        print(f"FAIL: schema validator: {problem}")
        failed += 1
    for row in ROWS:
        problems = check_row(args, schema, row)
        if problems:
            failed += 1
            print(f"FAIL: {row.name}")
            for p in problems:
                print("  " + p.replace("\n", "\n  "))
        else:
            passed += 1
    print(f"envcheck cases: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
