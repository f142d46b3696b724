#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""Checks that fw_env_floors compares like with like, and that the page's counting holds.

    floors_check.py FW_ENV_FLOORS

- Each floor reads flash exactly as the command does (the same seeks, reads and ioctls
  on the same devices), for NOR and NAND, one and two copies, one block and several.
- Under strace (when it is installed), the full floor makes exactly the system calls
  that scripts/perf_page.py counts as the commands' own steps, the lock floor those and
  the lock's open, flock and close of the first node, and the bare floor those less the
  configuration read and the stats: the counting and the floors agree.
- Under callgrind (when valgrind is installed), each marked call is dumped on its own and
  the page's reading of the dumps finds the CRC work in the command and in both floors.
- The one-run timing mode prints one well-formed line per command.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import perf_page  # noqa: E402

floors = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def sim_counters(report):
    out = {}
    for line in report.splitlines():
        f = line.split()
        if f and f[0] == "sim":
            out[f[1]] = {k: int(v) for k, v in (x.split("=") for x in f[2:])}
    return out


tmp = tempfile.mkdtemp(prefix="floors-check.")
env = dict(os.environ, RLP_TEST_TMP=tmp)
try:
    for layout in perf_page.LAYOUTS:
        for size in (4096, 262144):
            report = subprocess.run([floors, "--once", layout, str(size)], env=env, check=True,
                                    capture_output=True, text=True).stdout
            sim = sim_counters(report)
            for cmd in perf_page.COMMANDS:
                where = f"{layout} {size} {cmd}"
                bare, full, made = sim[f"bare_{cmd}"], sim[f"full_{cmd}"], sim[cmd]
                lock = dict(sim[f"lock_{cmd}"])
                # The lock's own open and close of the first node; no flash work.
                lock["open"] -= 1
                lock["close"] -= 1
                check(bare == full == lock,
                      f"{where}: the floors differ on flash: {bare} {full} {sim[f'lock_{cmd}']}")
                for op in ("lseek", "read", "ioctl", "write"):
                    check(made[op] == bare[op],
                          f"{where}: {op} command {made[op]} floor {bare[op]}")
                check(bare["open"] == perf_page.copies(layout) == bare["close"],
                      f"{where}: floor opens {bare['open']} closes {bare['close']}")

    if shutil.which("strace"):
        for layout, size in (("nor2", 4096), ("nand1", 262144)):
            trace = os.path.join(tmp, "trace")
            report = subprocess.run(["strace", "-f", "-y", "-s", "64", "-o", trace, floors,
                                     "--once", layout, str(size), "--default-heap"], env=env,
                                    check=True, capture_output=True, text=True).stdout
            with open(trace + ".report", "w") as out:
                out.write(report)
            calls = perf_page.read_syscalls(trace, trace + ".report")
            for cmd in perf_page.COMMANDS:
                steps = perf_page.part_steps(layout, size, cmd)
                full = sum(v for k, v in calls[f"full_{cmd}"].items() if k != "heap")
                bare = sum(v for k, v in calls[f"bare_{cmd}"].items() if k != "heap")
                lock = calls[f"lock_{cmd}"]
                check(full == steps, f"{layout} {size} {cmd}: full floor {full}, steps {steps}")
                check(sum(v for k, v in lock.items() if k != "heap") ==
                      steps + perf_page.LOCK_CALLS and lock.get("flock") == 1,
                      f"{layout} {size} {cmd}: lock floor {lock}")
                check(bare == steps - 3 - perf_page.copies(layout),
                      f"{layout} {size} {cmd}: bare floor {bare}, steps {steps}")
                check(calls[cmd].get("flock") == 1 and calls[cmd].get("fstat") == 1,
                      f"{layout} {size} {cmd}: {calls[cmd]}")
    else:
        print("strace not installed: system call counting not checked")

    if shutil.which("valgrind"):
        folder = os.path.join(tmp, "callgrind", "nand2-262144")
        os.makedirs(folder)
        subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
                        "--callgrind-out-file=" + os.path.join(folder, "cg.out"), floors, "--once",
                        "nand2", "262144"], env=env, check=True, capture_output=True)
        counts = perf_page.read_callgrind_dir(os.path.join(tmp, "callgrind"))
        for cmd in perf_page.COMMANDS:
            got = {fn: counts.get(("nand2", 262144, fn))
                   for fn in (cmd, "bare_" + cmd, "full_" + cmd, "lock_" + cmd)}
            check(all(got.values()), f"callgrind dumps of {cmd}: {sorted(counts)}")
            if not all(got.values()):
                continue
            # Both read and check 2 x 256 KiB: crc32 alone is about 4 instructions a byte.
            for fn, c in got.items():
                check(c["own"] > 2 * 262144, f"{fn}: {c['own']} instructions")
                check(0 < c["sim"] < c["own"], f"{fn}: simulator {c['sim']} of {c['total']}")
                check(c["calls"].get("crc32", 0) > 2 * 262144, f"{fn}: calls {c['calls']}")
            check(got["full_" + cmd]["own"] > got["bare_" + cmd]["own"],
                  f"{cmd}: full floor not above the bare one")
    else:
        print("valgrind not installed: instruction counting not checked")

    out = subprocess.run([floors, "--rounds", "--quick", "--layout", "nand2", "--size", "65536"],
                         env=env, check=True, capture_output=True, text=True).stdout
    rows = perf_page.parse_rounds(out.splitlines())
    check(sorted(rows) == [("nand2", "getenv", 65536), ("nand2", "printenv", 65536)],
          f"rounds printed {sorted(rows)}")
    for key, r in rows.items():
        check(all(r[k] > 0 for k in ("cmd", "bare", "full", "lock", "r_bare", "r_full", "r_lock")),
              f"{key}: {r}")
        check(r["q1"] <= r["r_full"] <= r["q3"], f"{key}: median outside its quartiles: {r}")
finally:
    shutil.rmtree(tmp, ignore_errors=True)

for f in failures:
    print("FAIL:", f)
print(f"floors check: {'failed' if failures else 'passed'}")
sys.exit(1 if failures else 0)
