#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""Renders the performance and footprint page from the raw results of scripts/perf.sh.

    perf_page.py RESULTS [--svg-dir DIR --svg-link PREFIX]

RESULTS is the folder perf.sh filled. The page (markdown) goes to standard output;
with --svg-dir the plots are drawn there with gnuplot and linked as PREFIX/<name>.svg.
Every figure on the page comes from RESULTS; nothing is typed in by hand.
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys

SIZES = [4096, 16384, 65536, 262144, 1048576]
LAYOUTS = ["nor1", "nor2", "nand1", "nand2"]
COMMANDS = ["getenv", "printenv"]
NAND_ERASE = 0x20000
GOAL_RATIO = 1.10
# The cross-process lock's system calls: the first node opened, locked and closed.
LOCK_CALLS = 3
# Beyond the steps and the lock, the command checks that the configuration is a regular
# file (one fstat of its descriptor).
SAFETY_CALLS = 1
GOAL_SLOPE = 0.02


def kib(n):
    return f"{n // 1024} KiB"


def copies(layout):
    return 2 if layout.endswith("2") else 1


def fit(xs, ys):
    """Least squares y = a + b*x; returns a, b."""
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    b = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    return my - b * mx, b


def code(lines):
    return "```\n" + "\n".join(lines) + "\n```\n"


# ---------------------------------------------------------------- raw results

def parse_rounds(lines):
    rows = {}
    for line in lines:
        f = line.split()
        if not f or f[0] != "ratio":
            continue
        layout, cmd, size = f[1], f[2], int(f[3])
        rows[(layout, cmd, size)] = {
            "rounds": int(f[4]), "cmd": float(f[5]), "bare": float(f[6]), "full": float(f[7]),
            "r_bare": float(f[8]), "r_full": float(f[9]), "q1": float(f[10]), "q3": float(f[11]),
            "lock": float(f[12]), "r_lock": float(f[13]),
            "q1_lock": float(f[14]) if len(f) > 15 else float("nan"),
            "q3_lock": float(f[15]) if len(f) > 15 else float("nan")}
    return rows


def read_rounds(path):
    with open(path) as lines:
        return parse_rounds(lines)


def callgrind_names():
    table = {}

    def name(kind, text):
        m = re.match(r"\((\d+)\)(?: (.*))?$", text)
        if not m:
            return text
        if m.group(2) is not None:
            table[(kind, m.group(1))] = m.group(2)
        return table.get((kind, m.group(1)), "?")
    return name


# Calls that the simulator hands on to libc for paths that are not simulated devices:
# on a board the library makes them itself, so their cost counts as the command's.
PASSTHROUGH = re.compile(
    r"^(_IO_new_fopen|fopen|fopen64|open|open64|__open_2|__open64_2|__libc_open64|openat|"
    r"openat64|__libc_openat64|read|__libc_read|__read_chk|write|__libc_write|close|__close|"
    r"__libc_close|lseek|lseek64|__libc_lseek64|stat|stat64|__stat64|lstat|lstat64|fstatat|"
    r"fstatat64|__fstatat64|fstat|fstat64|__fstat64|flock|ioctl|__ioctl|remove|rename)(@.*)?$")


# The frames below the driver's main: their calls hold the whole window.
OUTSIDE_WINDOW = {"__libc_start_main", "__libc_start_call_main", "(below main)"}


def read_callgrind(path, caller=None):
    """One dump: (description, total Ir, Ir of the simulator, calls). With caller (a part
    of an object's file name), calls maps each function that object calls to the
    inclusive Ir of those calls, and "(own code)" to the object's own Ir."""
    name = callgrind_names()
    desc, total, sim = None, 0, 0
    calls = {}
    ob = None
    cob = cfn = None
    pending = False
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith("desc: Trigger: Client Request: "):
            desc = line.split(": ", 2)[2].split(": ", 1)[1]
        elif line.startswith("summary:"):
            total = int(line.split()[1])
        elif line.startswith("ob="):
            ob = name("ob", line[3:])
        elif line.startswith("cob="):
            cob = name("ob", line[4:])
        elif line.startswith("cfn="):
            cfn = name("fn", line[4:])
        elif line.startswith("fn="):
            name("fn", line[3:])
        elif line.startswith(("fl=", "fi=", "fe=", "cfi=", "cfl=")):
            pass
        elif line.startswith("calls="):
            pending = True
        elif line and (line[0].isdigit() or line[0] in "+-*"):
            parts = line.split()
            cost = int(parts[1]) if len(parts) > 1 else 0
            in_sim = ob is not None and "libflashsim" in ob
            mine = caller is not None and ob is not None and caller in ob
            if pending:
                callee = cob if cob is not None else ob
                if in_sim and "libflashsim" not in callee and not PASSTHROUGH.match(cfn or ""):
                    sim += cost
                label = (cfn or "?").split("@")[0]
                if mine and caller not in callee and label not in OUTSIDE_WINDOW:
                    if "libflashsim" in callee:
                        label += " (simulator)"
                    calls[label] = calls.get(label, 0) + cost
                pending, cob = False, None
            else:
                if in_sim:
                    sim += cost
                if mine:
                    calls["(own code)"] = calls.get("(own code)", 0) + cost
    return desc, total, sim, calls


def desc_is_command(dump, folder, entry):
    with open(os.path.join(folder, entry, dump)) as f:
        for line in f:
            if line.startswith("desc: Trigger: Client Request: "):
                return line.strip().rsplit(": ", 1)[1] in COMMANDS
            if line.startswith("positions:"):
                break
    return False


def read_callgrind_dir(folder):
    out = {}
    for entry in sorted(os.listdir(folder)):
        m = re.match(r"(\w+)-(\d+)$", entry)
        if not m:
            continue
        layout, size = m.group(1), int(m.group(2))
        for dump in os.listdir(os.path.join(folder, entry)):
            if not re.search(r"\.\d+$", dump):
                continue
            caller = "libcmpiIPMI" if desc_is_command(dump, folder, entry) else "fw_env_floors"
            desc, total, sim, calls = read_callgrind(os.path.join(folder, entry, dump), caller)
            if desc:
                out[(layout, size, desc)] = {"total": total, "sim": sim, "own": total - sim,
                                             "calls": calls}
    return out


HEAP = {"brk", "mmap", "munmap", "mremap", "madvise"}
STAT = {"newfstatat", "stat", "lstat", "statx", "fstatat64", "stat64"}
RENAME = {"openat": "open", "newfstatat": "stat", "pread64": "read", "pwrite64": "write"}


def read_syscalls(strace_path, report_path):
    """Per function: {name: count} of system calls, with the simulator's work on its
    backing files replaced by the library's own calls on the device nodes."""
    backing, sim = [], {}
    for line in open(report_path):
        f = line.split()
        if f and f[0] == "backing":
            backing.append(f[1])
        elif f and f[0] == "sim":
            sim[f[1]] = {k: int(v) for k, v in (x.split("=") for x in f[2:])}
    out = {}
    current = None
    for line in open(strace_path):
        m = re.search(r'write\(-1, "rlp-(begin|end) (\w+)"', line)
        if m:
            current = m.group(2) if m.group(1) == "begin" else None
            if current:
                out[current] = {}
            continue
        if current is None:
            continue
        m = re.match(r"\s*(?:\d+\s+)?(\w+)\((.*)", line)
        if not m:
            continue
        call, args = m.group(1), m.group(2)
        counts = out[current]
        if any(b in line for b in backing):
            first = args.split(",", 2)
            path_arg = len(first) > 1 and any(b in first[1] for b in backing)
            if call == "flock":
                counts["flock"] = counts.get("flock", 0) + 1
            elif call in STAT and path_arg:
                counts["stat"] = counts.get("stat", 0) + 1  # stat of a device node
            continue  # the simulator's own opens, reads and closes of its backing files
        if call in HEAP:
            key = "heap"
        elif call == "newfstatat" and "AT_EMPTY_PATH" in args:
            key = "fstat"
        else:
            key = RENAME.get(call, call)
        counts[key] = counts.get(key, 0) + 1
    for fn, ops in sim.items():
        counts = out.setdefault(fn, {})
        for op, n in ops.items():
            if n:
                counts[op] = counts.get(op, 0) + n
    return out


def part_steps(layout, size, cmd):
    """The system calls the commands' own steps ask for: the configuration opened, read
    once and closed; one stat per node; per copy open, MEMGETINFO, the seek and read of
    each transfer (NOR one, NAND one per erase block, each after its MEMGETBADBLOCK) and
    close; printenv's listing written once."""
    c = copies(layout)
    per_copy = 3 + (3 * math.ceil(size / NAND_ERASE) if layout.startswith("nand") else 2)
    return 3 + c + c * per_copy + (1 if cmd == "printenv" else 0)


# ---------------------------------------------------------------- page sections

def machine_section(results):
    lines = [l.rstrip("\n") for l in open(os.path.join(results, "machine.txt"))]
    return "## Machine and commit of this run\n\n" + code(lines)


def flash_section(results):
    text = open(os.path.join(results, "flashwork.txt")).read().rstrip("\n").splitlines()
    verdict = open(os.path.join(results, "flashwork-tests.txt")).read().strip()
    return ("## 1. Flash work per command\n\n"
            "From the flash simulator's counters, summed over the configured devices (the "
            "same on every machine). NOR has 64 KiB erase blocks, NAND 128 KiB blocks with "
            "2 KiB pages; the image sits at offset 0 and the range holds exactly the blocks "
            "it needs; nor2/nand2 = two copies. `read`/`programmed` in bytes, `erases` in "
            "erase blocks, `ioctls` = MEMGETINFO + MEMGETBADBLOCK + MEMUNLOCK + MEMERASE + "
            "MEMLOCK, `reads`/`writes` = calls.\n\n" + code(text) +
            f"\nFloor tests (`tests/flashwork`, which hold every counter to its minimum): "
            f"{verdict}\n")


def ratio_section(rounds, svg_link):
    out = ["## 2. CPU time against the floors\n",
           "One process (`fw_env_floors --rounds`, from `bench/fw_env_floors.cpp`): for each layout, size and command, "
           "every round times a batch of calls of the command and of each of its three floors, "
           "in an order that changes from round to round; the ratio of the "
           "command to each floor is taken within the round, and the table gives the median "
           "over the rounds. Drift of the machine between rounds so stays out of the ratios.\n",
           "- **bare floor**: per copy open, MEMGETINFO, the reads (NOR one, NAND one per "
           "erase block after its bad-block test), close and zlib `crc32` over the variable "
           "area; then the lookup of the last of 40 variables (getenv) or the listing "
           "written to stdout in one call (printenv).",
           "- **full floor**: the bare floor plus one open, read and close of the "
           "configuration file and one `stat` of each configured node: what every command "
           "must do before it reads flash.",
           "- **lock floor**: the full floor with the cross-process lock: the first configured "
           "node opened, locked with one shared `flock` and closed at the end: the least a "
           "command with that lock can do, and so the floor the goal is measured against.",
           "",
           f"Times are medians of CPU microseconds per call; `IQR` is the interquartile range "
           f"of the per-round ratio to the lock floor; the goal is at most {GOAL_RATIO:.2f} x "
           f"the lock floor at every size (the full floor, without the lock, tells the lock's "
           f"own cost from the code's). stdout goes to /dev/null.\n"]
    for cmd in COMMANDS:
        lines = [f"{'layout':6} {'image':>8} | {cmd:>8} {'bare':>8} {'full':>8} {'lock':>8} | "
                 f"{'/bare':>6} {'/full':>6} | {'/lock':>6} {'IQR':>11} {'goal':>4}"]
        for layout in LAYOUTS:
            for size in SIZES:
                r = rounds.get((layout, cmd, size))
                if r is None:
                    continue
                ok = "ok" if r["r_lock"] <= GOAL_RATIO else "over"
                lines.append(f"{layout:6} {kib(size):>8} | {r['cmd']:8.1f} {r['bare']:8.1f} "
                             f"{r['full']:8.1f} {r['lock']:8.1f} | {r['r_bare']:6.2f} "
                             f"{r['r_full']:6.2f} | {r['r_lock']:6.2f} "
                             f"{r['q1_lock']:5.2f}-{r['q3_lock']:<5.2f} {ok:>4}")
        out.append(f"### {cmd}\n")
        if svg_link is not None:
            out.append(f"![{cmd}: ratio to each floor against image size]({svg_link}/{cmd}.svg)\n")
        out.append(code(lines))
    worst = max(rounds.items(), key=lambda kv: kv[1]["r_lock"])
    (layout, cmd, size), r = worst
    over = sum(1 for r in rounds.values() if r["r_lock"] > GOAL_RATIO)
    full_worst = max(r["r_full"] for r in rounds.values())
    out.append(f"Highest ratio to the lock floor: {r['r_lock']:.2f} ({cmd}, {layout}, "
               f"{kib(size)}); {over} of {len(rounds)} rows above {GOAL_RATIO:.2f}. Highest "
               f"ratio to the full floor: {full_worst:.2f}.\n")
    return "\n".join(out)


def slope_section(rounds):
    lines = [f"{'layout':6} {'command':8} | {'fixed us':>8} {'bare':>6} {'full':>6} | "
             f"{'ns/KiB':>7} {'bare':>7} {'full':>7} | {'vs full':>7} {'goal':>4}"]
    worst = 0.0
    for cmd in COMMANDS:
        for layout in LAYOUTS:
            rows = [rounds.get((layout, cmd, s)) for s in SIZES]
            if any(r is None for r in rows):
                continue
            fits = {k: fit(SIZES, [r[k] for r in rows]) for k in ("bare", "full")}
            # The command at each size as its per-round ratio times the floor: drift between
            # the sizes then moves command and floor alike, as it does in the ratios.
            fits["cmd"] = fit(SIZES, [r["r_full"] * r["full"] for r in rows])
            per_kib = {k: b * 1024 * 1000 for k, (_, b) in fits.items()}
            excess = per_kib["cmd"] / per_kib["full"] - 1
            worst = max(worst, excess)
            ok = "ok" if excess <= GOAL_SLOPE else "over"
            lines.append(f"{layout:6} {cmd:8} | {fits['cmd'][0]:8.1f} {fits['bare'][0]:6.1f} "
                         f"{fits['full'][0]:6.1f} | {per_kib['cmd']:7.1f} {per_kib['bare']:7.1f} "
                         f"{per_kib['full']:7.1f} | {excess * 100:6.1f}% {ok:>4}")
    return ("### Cost per byte\n\n"
            "Least-squares fit over 4 KiB..1 MiB: time = fixed + slope x size, for each floor "
            "from its median times and for the command from its median ratio to the full "
            "floor times that floor's median time, so that the machine's drift between sizes "
            "moves command and floor alike (slope in ns per KiB of image, all copies "
            "together); `vs full` = the command's slope over the full floor's, minus one "
            f"(goal: within {GOAL_SLOPE * 100:.0f} %).\n\n" + code(lines) +
            f"\nSteepest: {worst * 100:.1f} % above the full floor's slope.\n")


def instructions_section(counts):
    lines = [f"{'layout':6} {'image':>8} | {'command':8} {'instr':>10} {'bare':>10} "
             f"{'full':>10} {'lock':>10} | {'/bare':>6} {'/full':>6} {'/lock':>6} | "
             f"{'simulator':>9}"]
    for cmd in COMMANDS:
        for layout in LAYOUTS:
            for size in SIZES:
                c = counts.get((layout, size, cmd))
                b = counts.get((layout, size, "bare_" + cmd))
                f = counts.get((layout, size, "full_" + cmd))
                k = counts.get((layout, size, "lock_" + cmd))
                if not (c and b and f and k):
                    continue
                lines.append(f"{layout:6} {kib(size):>8} | {cmd:8} {c['own']:10d} {b['own']:10d} "
                             f"{f['own']:10d} {k['own']:10d} | {c['own'] / b['own']:6.3f} "
                             f"{c['own'] / f['own']:6.3f} {c['own'] / k['own']:6.3f} | "
                             f"{c['sim']:9d}")
    return ("## 3. Instruction counts\n\n"
            "Callgrind (`valgrind --tool=callgrind --collect-atstart=no`), one call each after "
            "a warm-up call, collection switched on around the call only (`CALLGRIND_TOGGLE_"
            "COLLECT` in `fw_env_floors --once`). The figure does not drift with the "
            "machine's load. `instr` counts the library, libc and zlib; the simulator's own "
            "work (its device emulation behind open/read/ioctl/lseek/close/stat/flock on the "
            "simulated nodes, done by the kernel on a board) is left out and shown apart as "
            "`simulator` (for the command). Calls that the simulator only hands on to libc "
            "(the configuration file) count as the command's.\n\n" + code(lines))


def breakdown_section(counts):
    out = []
    for layout, size in (("nor1", 4096), ("nor1", 1048576), ("nand2", 1048576)):
        for cmd in COMMANDS:
            c = counts.get((layout, size, cmd))
            f = counts.get((layout, size, "full_" + cmd))
            if not (c and f):
                continue
            names = sorted(set(c["calls"]) | set(f["calls"]),
                           key=lambda n: -max(c["calls"].get(n, 0), f["calls"].get(n, 0)))
            lines = [f"{'called from the command / the floor':40} {cmd:>10} {'full floor':>10}"]
            shown = 0
            for n in names:
                a, b = c["calls"].get(n, 0), f["calls"].get(n, 0)
                if max(a, b) < 200 and shown >= 6:
                    continue
                lines.append(f"{n[:40]:40} {a:10d} {b:10d}")
                shown += 1
            lines.append(f"{'total (simulator left out)':40} {c['own']:10d} {f['own']:10d}")
            out.append(f"{cmd}, {layout}, {kib(size)}:\n\n" + code(lines))
    return ("### Where the instructions go\n\n"
            "Inclusive Ir of each function called from the library's code (command) or from "
            "the floor's code, and the code's own Ir; entries marked (simulator) include the "
            "simulator's emulation of the call.\n\n" + "\n".join(out))


def syscall_section(syscalls):
    extra = LOCK_CALLS + SAFETY_CALLS
    lines = [f"{'layout':6} {'image':>8} {'command':8} | {'steps':>5} {'+' + str(extra):>3} "
             f"{'made':>4} {'full fl':>7} {'goal':>4} | {'heap':>4} | what the command made"]
    for cmd in COMMANDS:
        for layout in LAYOUTS:
            for size in SIZES:
                made = syscalls.get((layout, size, cmd))
                floor = syscalls.get((layout, size, "full_" + cmd))
                if made is None or floor is None:
                    continue
                steps = part_steps(layout, size, cmd)
                n = sum(v for k, v in made.items() if k != "heap")
                nf = sum(v for k, v in floor.items() if k != "heap")
                goal = steps + extra
                ok = "ok" if n == goal else "over" if n > goal else "under"
                what = ", ".join(f"{k} {v}" for k, v in sorted(made.items()) if k != "heap")
                lines.append(f"{layout:6} {kib(size):>8} {cmd:8} | {steps:5d} {goal:3d} "
                             f"{n:4d} {nf:7d} {ok:>4} | {made.get('heap', 0):4d} | {what}")
    return ("## 4. System calls per command\n\n"
            "Counted on one call (`fw_env_floors --once ... --default-heap`, the "
            "allocator's settings as on a board) under `strace -f -y`, between two marker "
            "calls. The simulator answers the calls on its device nodes itself; strace's "
            "lines on its backing files are replaced by the library's own calls on the "
            "nodes, from the simulator's counters (each one system call on a board), and "
            "its `stat` and `flock` on a node count once each.\n\n"
            "`steps` = the system calls the command's own steps ask for: the configuration "
            "opened, read once and closed (3); one `stat` per node; per copy open, "
            "MEMGETINFO and close, plus the seek and read of each transfer (NOR: one; NAND: "
            "one per erase block, each after its MEMGETBADBLOCK); printenv's listing "
            f"written once. `+{LOCK_CALLS + SAFETY_CALLS}` is the goal: the lock's open, "
            "`flock` and close of the first configured node, and the `fstat` that checks the "
            "configuration is a regular file. `full fl` = what "
            "the full floor made (it does exactly the steps). `heap` = brk/mmap/munmap of "
            "the allocator, which are the allocator's choice and not counted above.\n\n" +
            code(lines))


def bench_medians(path):
    out = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            out[b["name"].rsplit("_median", 1)[0]] = b
    return out


def growth_section(runs):
    def key(sweep, layout, cmd, size, nvars):
        return f"{sweep}/{layout}/{cmd}/size:{size}/vars:{nvars}"
    lines = [f"{'benchmark':16} {'fixed (us)':>10} {'per KiB (ns)':>12} {'worst':>6}"]
    for layout in LAYOUTS:
        ys = [runs[key("size", layout, "setenv", s, 40)]["cpu_time"] for s in SIZES]
        a, b = fit(SIZES, ys)
        worst = max(abs(a + b * x - y) / y for x, y in zip(SIZES, ys))
        lines.append(f"{layout + '/setenv':16} {a:10.1f} {b * 1024 * 1000:12.1f} "
                     f"{worst * 100:5.0f}%")
    counts = [4, 40, 400, 4000]
    var_lines = [f"{'layout':6} {'command':15} " + " ".join(f"{n:>8}" for n in counts) +
                 f" {'per var (ns)':>12}"]
    for layout in ("nor1", "nand2"):
        for cmd in ("getenv", "floor_getenv", "printenv", "floor_printenv", "setenv"):
            t = [runs[key("vars", layout, cmd, 262144, n)]["cpu_time"] for n in counts]
            _, b = fit(counts, t)
            var_lines.append(f"{layout:6} {cmd:15} " + " ".join(f"{x:8.1f}" for x in t) +
                             f" {b * 1000:12.1f}")
    return ("## 5. setenv, and growth with the number of variables\n\n"
            "Google Benchmark (`fw_env_bench`, from `bench/fw_env_bench.cpp`), medians of repetitions, CPU "
            "microseconds; each benchmark runs on its own, so these compare shapes, not "
            "small differences. setenv against image size (fit time = fixed + per KiB x "
            "size; worst = the largest deviation from the line): it erases and programs "
            "whole erase blocks, so it is linear in the blocks touched, not in the image "
            "size.\n\n" + code(lines) +
            "\nAgainst the number of variables (256 KiB image; getenv looks up the last; "
            "`floor_*` = the bare floor):\n\n" + code(var_lines))


def heap_section(runs):
    lines = [f"{'layout':6} {'image':>8} | {'getenv':>8} {'other':>6} | {'printenv':>8} "
             f"{'other':>6} | {'setenv':>8} {'other':>7}"]
    for layout in LAYOUTS:
        for size in SIZES:
            row = f"{layout:6} {kib(size):>8} |"
            for cmd, w in (("getenv", 6), ("printenv", 6), ("setenv", 7)):
                b = runs[f"size/{layout}/{cmd}/size:{size}/vars:40"]
                peak, image = int(b["peak_heap"]), int(b["image_bytes"])
                row += f" {peak:8d} {peak - image:{w}d} |"
            lines.append(row.rstrip(" |"))
    return ("## 6. Peak heap per command\n\n"
            "A counting allocator in `fw_env_bench` (every malloc/calloc/realloc/free "
            "of the process), one call, bytes above what was live before it. `other` = peak "
            "minus the image buffers (image size x copies). setenv's other includes the "
            "read-back of the erase blocks the image touches when it does not cover them "
            "whole.\n\n" + code(lines))


def os_section(rounds, rounds_os, runs, runs_os):
    lines = [f"{'layout':6} {'image':>8} {'command':8} | {'-O2/full':>8} {'-Os/full':>8} | "
             f"{'-Os/-O2':>7}"]
    for (layout, cmd, size), r in sorted(rounds_os.items(),
                                         key=lambda kv: (kv[0][0], kv[0][1], kv[0][2])):
        base = rounds.get((layout, cmd, size))
        if base:
            lines.append(f"{layout:6} {kib(size):>8} {cmd:8} | {base['r_full']:8.3f} "
                         f"{r['r_full']:8.3f} | {r['r_full'] / base['r_full']:7.3f}")
    set_lines = [f"{'benchmark':34} {'-O2':>9} {'-Os':>9} {'ratio':>6}"]
    def by_size(name):
        m = re.search(r"size:(\d+)", name)
        return (name.split("/size:")[0], int(m.group(1)) if m else 0)
    for name in sorted(runs_os, key=by_size):
        if name in runs:
            a, b = runs[name]["cpu_time"], runs_os[name]["cpu_time"]
            set_lines.append(f"{name.replace('/vars:40', ''):34} {a:9.1f} {b:9.1f} {b / a:6.2f}")
    return ("## 7. -Os against -O2 (native)\n\n"
            "The same -O2 benchmark binaries with only the library swapped for its -Os build. "
            "getenv and printenv: `fw_env_floors --rounds` once with each library; the floors "
            "are the same code in both runs, so the ratio of the two runs' ratios to the full "
            "floor compares -Os with -O2 without the drift between the runs.\n\n" + code(lines) +
            "\nsetenv (Google Benchmark, separate runs: differences of a few per cent are "
            "noise; median CPU microseconds):\n\n" + code(set_lines))


def footprint_section(results):
    text = open(os.path.join(results, "footprint.txt")).read().rstrip("\n").splitlines()
    return ("## 8. Footprint of the armhf build\n\n"
            "-Os (the `armhf-release` preset, MinSizeRel) against -O2, stripped sizes and "
            "sections in bytes (the same on every machine with this toolchain).\n\n" + code(text))


def envcheck_section(results):
    path = os.path.join(results, "envcheck.txt")
    if not os.path.exists(path):
        return None
    text = open(path).read().rstrip("\n").splitlines()
    return ("## 9. fw_envcheck against fw_printenv\n\n"
            "Both tools of the native -O2 build on the same simulated copies, both valid and "
            "with the current copy torn (`degraded`). `read`, `bytes read`, `GETINFO` "
            "(`MEMGETINFO`), `BADBLOCK` (`MEMGETBADBLOCK`), `open` and `flock` are the "
            "simulator's device counters of one run; `syscalls` the calls `strace -c` counts "
            "in the tool's process, loading included (`fw_printenv` loads the library and the "
            "SEL library it needs, `fw_envcheck` is linked with the module's objects); `ms` the median wall time of 41 runs, "
            "process start included. A check reads each copy once and makes the load's "
            "`MEMGETINFO` calls, like `fw_printenv`; on NAND it tests every block of each "
            "reserved range for the bad-block report (the load tests only the blocks it "
            "reads), and it opens each node once more, for writing, and closes it at once. "
            "Only a copy whose CRC is wrong costs more: one CRC pass per layout looks for an "
            "environment of another size, over its reserved range, which is read once more "
            "from the copy's offset when it holds more than the image (the NAND copies here: "
            "three blocks, one of them bad on mtd3).\n\n" + code(text))


# ---------------------------------------------------------------- plots

def plots(rounds, svg_dir):
    os.makedirs(svg_dir, exist_ok=True)
    for cmd in COMMANDS:
        data = os.path.join(svg_dir, f".{cmd}.dat")
        with open(data, "w") as out:
            for layout in LAYOUTS:
                out.write(f"# {layout}\n")
                for size in SIZES:
                    r = rounds.get((layout, cmd, size))
                    if r:
                        out.write(f"{size // 1024} {r['r_bare']:.4f} {r['r_lock']:.4f}\n")
                out.write("\n\n")
        lock_top = max([GOAL_RATIO] + [r["r_lock"] for (l, c, s), r in rounds.items() if c == cmd])
        bare_top = max([GOAL_RATIO] + [r["r_bare"] for (l, c, s), r in rounds.items() if c == cmd])
        colours = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728"]

        def series(column, style):
            return "plot " + ", \\\n     ".join(
                f"'{data}' index {i} using 1:{column} with linespoints {style} "
                f"lc rgb '{colours[i]}' title '{layout}'" for i, layout in enumerate(LAYOUTS))
        script = [
            "set terminal svg size 720,640 dynamic noenhanced font 'sans,11' background rgb 'white'",
            f"set output '{os.path.join(svg_dir, cmd + '.svg')}'",
            "set multiplot layout 2,1 title 'fw_" + cmd + ": CPU time over each floor, "
            "median of the per-round ratios'",
            "set logscale x 2", "set xrange [3:1400]",
            "set xtics ('4' 4, '16' 16, '64' 64, '256' 256, '1024' 1024)",
            "set key top right", "set grid", "set ylabel 'command / floor'",
            "set title 'against the lock floor'",
            f"set yrange [0.95:{max(lock_top * 1.04, GOAL_RATIO + 0.05):.2f}]",
            f"set arrow 1 from 3,{GOAL_RATIO} to 1400,{GOAL_RATIO} nohead dt 2 lc rgb 'black'",
            f"set label 1 'goal {GOAL_RATIO:.2f}' at 700,{GOAL_RATIO} offset 0,0.6",
            series(3, "lw 2 pt 7"),
            "unset arrow 1", "unset label 1",
            "set title 'against the bare floor'", "set xlabel 'image size (KiB)'",
            f"set yrange [0.95:{bare_top * 1.05:.2f}]",
            series(2, "lw 2 pt 6"),
            "unset multiplot",
        ]
        subprocess.run(["gnuplot"], input="\n".join(script) + "\n", text=True, check=True)
        os.remove(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results")
    parser.add_argument("--svg-dir")
    parser.add_argument("--svg-link")
    parser.add_argument("--title", default="Performance and footprint")
    parser.add_argument("--note", default="")
    args = parser.parse_args()
    res = args.results

    rounds = read_rounds(os.path.join(res, "rounds.txt"))
    counts = read_callgrind_dir(os.path.join(res, "callgrind"))
    syscalls = {}
    for entry in os.listdir(os.path.join(res, "strace")):
        m = re.match(r"(\w+)-(\d+)\.strace$", entry)
        if m:
            layout, size = m.group(1), int(m.group(2))
            per_fn = read_syscalls(os.path.join(res, "strace", entry),
                                   os.path.join(res, "strace", f"{layout}-{size}.report"))
            for fn, c in per_fn.items():
                syscalls[(layout, size, fn)] = c
    runs = bench_medians(os.path.join(res, "bench.json"))
    runs_os = bench_medians(os.path.join(res, "bench-os.json"))
    if args.svg_dir:
        plots(rounds, args.svg_dir)

    page = [f"# {args.title}\n",
            "You want to know what a command costs in flash work, CPU time, instructions, "
            "system calls and memory, how close it comes to the work no implementation can "
            "avoid, and how large the library is on the target.\n",
            "This page is written by `bash scripts/perf.sh --page` (see the end of the page "
            "for the other modes); do not edit it by hand. Timings depend on the machine and "
            "its load, so they are compared only as ratios measured in the same run; flash "
            "work, instruction counts, system calls, heap and footprint do not drift.\n"]
    if args.note:
        page.append(args.note + "\n")
    page += [machine_section(res), flash_section(res),
             ratio_section(rounds, args.svg_link if args.svg_dir else None),
             slope_section(rounds), instructions_section(counts), breakdown_section(counts),
             syscall_section(syscalls),
             growth_section(runs), heap_section(runs),
             os_section(rounds, read_rounds(os.path.join(res, "rounds-os.txt")), runs, runs_os),
             footprint_section(res)]
    envcheck = envcheck_section(res)
    if envcheck:
        page.append(envcheck)
    page += ["## Running it again\n\n"
             "    bash scripts/perf.sh              # the page on standard output (about 5 min)\n"
             "    bash scripts/perf.sh --page       # writes docs/performance.md and docs/perf/*.svg\n"
             "    bash scripts/perf.sh --quick ...  # fewer rounds and repetitions: noisier\n\n"
             "Single parts: `build/perf-native/bench/fw_env_floors --rounds [--layout nor1] "
             "[--size 4096]` (the one-run ratios), `fw_env_floors --once <layout> <size>` "
             "under callgrind or strace, `fw_env_bench --flash-work`, and `fw_env_bench` with "
             "the usual Google Benchmark options. Check `uptime` first: other builds on the "
             "machine widen the spread of the ratios.\n"]
    sys.stdout.write("\n".join(page))


if __name__ == "__main__":
    main()
