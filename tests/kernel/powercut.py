#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""Power cuts on the real kernel: kills QEMU while the guest writes the environment.

QEMU's SPI NOR model writes every page program and erase into the flash file as it
happens, so SIGKILL of QEMU (by the pid in its -pidfile) leaves the file as a power cut
leaves the chip. A chain runs on one flash file:

  boot 1       erased copies; the guest checks the defaults, writes generation 0 and
               then one generation after another (guest/powercut.sh); the host watches
               the first CALIBRATION writes in the flash file to time their phases, then
               cuts the power during a later write
  boot 2..n    the guest checks what the last cut left and writes once more (checks
               done), then writes generations until the next cut
  boot n+1     the checks and the further write only; the guest ends the run

After every cut the host reads the flash file: the chip outside the copies must be
untouched, every copy with a good CRC must hold exactly one generation's list, and the
phase of the write that was cut is found by comparing the copies with a snapshot taken
when the guest announced the write. The host also predicts what the next load must give
(the copy chosen by the flag bytes, or the defaults); the next boot's guest reports what
it got and the two must agree.

Cut times come from a generator seeded by --seed: each cut aims at one phase of the
write of a single variable or of a batch, at a fraction of that phase's calibrated
duration, counted from the guest's announcement ("load") or from the moment the erase
shows in the file ("erase", "programming", "finish").

  powercut.py chain --layout L --chain I --cuts N --seed S --work DIR [--timeout SEC]
                    --append CMDLINE -- QEMU-COMMAND...
  powercut.py summary [--doc PAGE --name NAME] RESULT.json...
                                the tables of a sweep and its verdict; with --doc, also
                                into the page's generated part NAME
"""
import argparse
import json
import mmap
import os
import random
import re
import signal
import statistics
import struct
import subprocess
import sys
import threading
import time
import zlib

import check_image

CHIP_SIZE = 64 * 1024 * 1024
PAGE = 256
CALIBRATION = 6
# Where the copies of each layout lie on the FMC chip (the partitions start at 0xe0000).
LAYOUTS = {
    "ast-pair": {"copies": [0xE0000, 0xF0000], "size": 0x10000},
    "ast-split": {"copies": [0xE0000, 0xF0000], "size": 0x10000},
    "ast-solo": {"copies": [0xE0000], "size": 0x10000},
}
AIMS = ["load", "load", "erase", "programming", "programming", "programming",
        "programming", "finish"]
PHASES = ["before", "erase", "programming", "marking", "finishing", "between"]
OUTCOMES = ["old", "new", "defaults", "other"]
GEN_LINE = re.compile(r"^KTIER-GEN: (start|done) (\d+)$")


# --- the flash copies -------------------------------------------------------------------
def read_copy(data, redundant, full=True):
    """CRC, flag and generation of one copy's bytes; with `full`, whether the list is
    exactly the one of that generation."""
    crc = struct.unpack_from("<I", data, 0)[0]
    area = data[5:] if redundant else data[4:]
    info = {"valid": zlib.crc32(area) & 0xFFFFFFFF == crc, "flag": data[4] if redundant else None,
            "gen": None, "list_ok": False}
    if info["valid"]:
        try:
            got = check_image.entries(area)
        except ValueError:
            return info
        gens = [e[4:] for e in got if e.startswith("gen=")]
        if len(gens) == 1 and gens[0].isdigit():
            info["gen"] = int(gens[0])
            if full:
                want = check_image.DEFAULTS + check_image.generation_entries(info["gen"])
                info["list_ok"] = check_image.entries_match(got, want)
    return info


def loaded_copy(copies):
    """The copy a load takes (index), or None for the default environment. Two copies on
    NOR: a copy with a bad CRC is passed over; between two good copies the flag bytes
    decide (1 and 0: copy 0; 0 and 1: copy 1; equal: copy 0; 0xFF: that copy)."""
    if len(copies) == 1:
        return 0 if copies[0]["valid"] else None
    v0, v1 = copies[0]["valid"], copies[1]["valid"]
    if not (v0 or v1):
        return None
    if v0 != v1:
        return 0 if v0 else 1
    f0, f1 = copies[0]["flag"], copies[1]["flag"]
    if (f0, f1) == (1, 0):
        return 0
    if (f0, f1) == (0, 1):
        return 1
    if f0 == f1 or f0 == 0xFF:
        return 0
    return 1 if f1 == 0xFF else 0


def envcheck_prediction(copies, infos):
    """What fw_envcheck must say of the copies, from their bytes: (exit status, redundancy).
    Two copies: both valid with the current one active and the other obsolete is healthy;
    one valid, or flags out of order, is degraded; none valid means the defaults, a warning
    over erased copies and an error over anything else. One copy: valid is healthy, erased
    a warning, anything else an error (the defaults would go over it)."""
    chosen = loaded_copy(infos)
    if chosen is None:
        erased = all(c == b"\xff" * len(c) for c in copies)
        return (1 if erased else 2), ("defaults" if len(copies) == 2 else "single-copy")
    if len(copies) == 1:
        return 0, "single-copy"
    other = 1 - chosen
    if infos[other]["valid"] and (infos[chosen]["flag"], infos[other]["flag"]) == (1, 0):
        return 0, "intact"
    return 1, "degraded"


def page_changes(before, after):
    """(erased, programmed) page counts of a copy against its snapshot."""
    erased = programmed = 0
    ff = b"\xff" * PAGE
    for i in range(0, len(after), PAGE):
        a, b = after[i:i + PAGE], before[i:i + PAGE]
        if a == b:
            continue
        if a == ff:
            erased += 1
        else:
            programmed += 1
    return erased, programmed


class Flash:
    """The chain's flash file, read through a shared mapping while QEMU writes it."""

    def __init__(self, path, layout):
        self.layout = LAYOUTS[layout]
        self.redundant = len(self.layout["copies"]) == 2
        self.file = open(path, "rb")
        self.map = mmap.mmap(self.file.fileno(), 0, access=mmap.ACCESS_READ)

    def copy(self, i):
        start = self.layout["copies"][i]
        return bytes(self.map[start:start + self.layout["size"]])

    def copies(self):
        return [self.copy(i) for i in range(len(self.layout["copies"]))]

    def first_change(self, before):
        """The first copy whose first page no longer holds `before[i]`, or None."""
        for i, page in enumerate(before):
            if self.first_page(i, page) != "same":
                return i
        return None

    def first_page(self, i, before):
        """The first page of copy i against its earlier content: 'same', 'erased' or
        'new'. The write erases and then programs the copy from its start, so the first
        page is the first to change in either phase."""
        start = self.layout["copies"][i]
        page = self.map[start:start + PAGE]
        if page == before:
            return "same"
        return "erased" if page == b"\xff" * PAGE else "new"

    def crc(self, i):
        start = self.layout["copies"][i]
        return zlib.crc32(self.map[start:start + self.layout["size"]])

    def close(self):
        self.map.close()
        self.file.close()


# --- one boot ---------------------------------------------------------------------------
class Boot:
    """One QEMU run; its console lines are collected with their arrival times."""

    def __init__(self, qemu, append, image, pidfile, log, flash):
        self.pidfile = pidfile
        self.flash = flash
        self.snapshots = {}  # generation -> the copies when its write was announced
        if os.path.exists(pidfile):
            os.unlink(pidfile)
        self.log = open(log, "w", encoding="utf-8", errors="replace")
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(
            qemu + ["-drive", f"file={image},format=raw,if=mtd", "-pidfile", pidfile,
                    "-append", append],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.t0 = time.monotonic()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.killed_at = None

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").replace("\r", "").rstrip("\n")
            now = time.monotonic()
            m = GEN_LINE.match(line)
            if m and m.group(1) == "start":
                # Before the write's erase (the command is still starting): what the
                # copies held when the write began, for the phase of a cut during it.
                self.snapshots[int(m.group(2))] = self.flash.copies()
            self.log.write(f"{now - self.t0:9.4f} {line}\n")
            with self.cond:
                self.lines.append((now, line))
                self.cond.notify_all()
        with self.cond:
            self.lines.append((time.monotonic(), None))  # end of output
            self.cond.notify_all()

    def wait_line(self, match, start, deadline):
        """Index of the first line from `start` on for which match(line) is true; None at
        the end of the output or at the deadline."""
        with self.cond:
            i = start
            while True:
                while i < len(self.lines):
                    line = self.lines[i][1]
                    if line is None:
                        return None
                    if match(line):
                        return i
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def kill(self):
        """The power cut: SIGKILL to the pid QEMU wrote into its pidfile."""
        self.killed_at = time.monotonic()
        self._sigkill()

    def _sigkill(self):
        try:
            with open(self.pidfile, encoding="ascii") as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            pid = self.proc.pid
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass  # it ended by itself

    def finish(self, deadline):
        try:
            self.proc.wait(timeout=max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            self._sigkill()  # the boot's time is up
            self.proc.wait()
        self.reader.join(timeout=10)
        self.log.close()
        return [line for _, line in self.lines if line is not None]


def generation_events(lines):
    """The last generation reported complete and the one being written (or None)."""
    done = started = None
    for line in lines:
        m = GEN_LINE.match(line)
        if m and m.group(1) == "done":
            done = int(m.group(2))
        elif m:
            started = int(m.group(2))
    in_flight = started if started is not None and (done is None or started > done) else None
    return done, in_flight


# --- a chain of cuts -------------------------------------------------------------------------
class Chain:
    def __init__(self, a):
        self.a = a
        self.layout = a.layout
        self.name = f"cuts-{a.layout}.{a.chain}"
        self.work = a.work
        os.makedirs(self.work, exist_ok=True)
        self.image = os.path.join(self.work, "fmc.img")
        spans = [(c, LAYOUTS[a.layout]["size"]) for c in LAYOUTS[a.layout]["copies"]]
        self.spans = spans
        with open(self.image, "wb") as f:
            f.write(check_image.chip_image(CHIP_SIZE, spans))
        self.flash = Flash(self.image, a.layout)
        self.rng = random.Random(a.seed)
        # The chains of a layout take their aims from one cycle through AIMS.
        first = (a.chain - 1) * a.cuts
        aims = [AIMS[(first + i) % len(AIMS)] for i in range(a.cuts)]
        self.rng.shuffle(aims)
        self.plan = [{"aim": aim, "kind": self.rng.choice(["single", "batch"]),
                      "u": round(self.rng.random(), 4)} for aim in aims]
        self.cuts = []  # one record per cut
        self.stages = []  # (PASS|FAIL, what)
        self.calibration = None
        self.calibration_end = 0

    def say(self, boot, text, host=False):
        tag = f"{self.name} {boot}" + (" host" if host else "")
        print(f"  [{tag}] {text}", flush=True)

    def stage(self, ok, what):
        self.stages.append(("PASS" if ok else "FAIL", what))
        return ok

    def run(self):
        self.say(0, f"KTIER-INFO: seed {self.a.seed}, {self.a.cuts} cuts, plan "
                    + " ".join(f"{p['kind']}/{p['aim']}/{p['u']}" for p in self.plan), host=True)
        old, new = "blank", "none"
        prediction = None
        for n in range(1, self.a.cuts + 2):
            loop = n <= self.a.cuts
            ok, lines, cut = self.boot(n, old, new, loop)
            ok = self.report_guest(n, lines, prediction) and ok
            if not ok:
                break
            if not loop:
                break
            done, in_flight = generation_events(lines)
            cut.update(old=done, new=in_flight)
            prediction = self.after_cut(n, cut)
            if prediction is None:
                break
            old, new = str(done), "none" if in_flight is None else str(in_flight)
        self.flash.close()
        # Every cut boot has a guest and a flash-bytes stage, the last boot a guest stage.
        passed = all(s == "PASS" for s, _ in self.stages) and len(self.stages) == 2 * self.a.cuts + 1
        return passed

    # One boot: start QEMU, wait for the checks, then (loop) calibrate and cut.
    def boot(self, n, old, new, loop):
        append = (f"{self.a.append} KTIER_MODE=powercut KTIER_LAYOUT={self.layout} "
                  f"KTIER_OLD={old} KTIER_NEW={new} KTIER_LOOP={1 if loop else 0}")
        log = os.path.join(self.work, f"boot{n}.log")
        b = Boot(self.a.qemu, append, self.image, os.path.join(self.work, "qemu.pid"), log, self.flash)
        deadline = b.t0 + self.a.timeout
        cut = None
        checks = b.wait_line(lambda l: l.startswith("KTIER-CHECKS:"), 0, deadline)
        if checks is not None and b.lines[checks][1].startswith("KTIER-CHECKS: PASS") and loop:
            cut = self.cut(n, b, checks + 1, deadline)
        lines = b.finish(deadline)
        took = time.monotonic() - b.t0
        self.say(n, f"KTIER-HOST: boot took {took:.1f} s, qemu status {b.proc.returncode}"
                    + (", power cut by the host" if b.killed_at else ""))
        if loop and cut is None:
            self.say(n, "no power cut happened: no checks line, or the guest never reached the write; "
                        "last console lines:")
            for line in lines[-25:]:
                self.say(n, f"  | {line}")
            return False, lines, None
        return True, lines, cut

    def cut(self, n, b, start, deadline):
        """Waits for the planned write, cuts the power during it; the cut's record."""
        planned = self.plan[n - 1]
        skip = 0
        if self.calibration is None:
            times = self.calibrate(b, start, deadline)
            if times is None:
                self.say(n, "calibration failed: a write was not seen to erase, program and "
                            "report before the deadline", host=True)
                return None
            self.calibration = times
            self.say(n, "KTIER-INFO: calibration, medians of {} writes: announcement to erase "
                        "{:.1f} ms, erase to programming {:.1f} ms, programming {:.1f} ms, "
                        "programming's end to the report {:.1f} ms".format(
                            CALIBRATION, *(t * 1000 for t in times)), host=True)
            skip = self.calibration_end
        load, erase, prog, tail = self.calibration
        want_batch = planned["kind"] == "batch"

        def target(line):
            m = GEN_LINE.match(line)
            return bool(m and m.group(1) == "start" and (int(m.group(2)) % 4 == 0) == want_batch)

        i = b.wait_line(target, max(start, skip), deadline)
        if i is None:
            return None
        t_start = b.lines[i][0]
        gen = int(GEN_LINE.match(b.lines[i][1]).group(2))
        snapshot = b.snapshots[gen]
        tgt, late = self.target_of(snapshot)
        aim, u = planned["aim"], planned["u"]
        anchor = t_start
        if aim == "load":
            at = t_start + u * load
        else:
            seen = self.wait_change([c[:PAGE] for c in snapshot], t_start + max(2.0, 20 * load))
            anchor = seen if seen is not None else time.monotonic()
            at = anchor + {"erase": u * erase, "programming": erase + u * prog,
                           "finish": erase + prog + u * tail}[aim]
        while True:
            left = at - time.monotonic()
            if left <= 0:
                break
            time.sleep(min(left, 0.0005))
        b.kill()
        b.finish(deadline)
        # The write in flight at the cut may be a later one than the write aimed at.
        _, in_flight = generation_events([l for _, l in b.lines if l is not None])
        if in_flight is not None and in_flight != gen:
            snapshot = b.snapshots[in_flight]
            tgt, late = self.target_of(snapshot)
        return {"boot": n, "gen": gen, "kind": planned["kind"], "aim": aim, "u": u,
                "delay_ms": round((b.killed_at - t_start) * 1000, 2),
                "after_anchor_ms": round((b.killed_at - anchor) * 1000, 2),
                "target": tgt, "snapshot": snapshot, "snapshot_after_erase": late}

    def target_of(self, snapshot):
        """The copy a write starting from these copies goes to (with two copies the one the
        load does not take), and whether its first page was already erased in the snapshot:
        then the erase had begun before the snapshot and the phase may read too early."""
        current = loaded_copy([read_copy(c, self.flash.redundant, full=False) for c in snapshot])
        tgt = 0 if current is None or not self.flash.redundant else 1 - current
        return tgt, snapshot[tgt][:PAGE] == b"\xff" * PAGE

    def wait_change(self, before, until):
        """When the write's erase showed in a copy's first page; None if it did not
        before `until`."""
        while time.monotonic() < until:
            if self.flash.first_change(before) is not None:
                return time.monotonic()
            time.sleep(0.0002)
        return None

    def calibrate(self, b, start, deadline):
        """Times the first CALIBRATION loop writes in the flash file: from the guest's
        announcement to the erase showing in the copy's first page, from there to the
        first page's programming, from there to the copy's last change, and from there to
        the guest's report. Medians, in seconds."""
        phases = []
        i = start
        for _ in range(CALIBRATION):
            i = b.wait_line(lambda l: GEN_LINE.match(l) is not None and "start" in l, i, deadline)
            if i is None:
                return None
            t_start = b.lines[i][0]
            gen = int(GEN_LINE.match(b.lines[i][1]).group(2))
            before = [c[:PAGE] for c in b.snapshots[gen]]
            crcs = [zlib.crc32(c) for c in b.snapshots[gen]]
            tgt = erase = programmed = last = done = None
            while time.monotonic() < deadline:
                now = time.monotonic()
                if tgt is None:
                    # The copy the write goes to is the first one to change.
                    tgt = self.flash.first_change(before)
                if tgt is not None:
                    state = self.flash.first_page(tgt, before[tgt])
                    if erase is None:
                        erase = now
                    if programmed is None and state == "new":
                        programmed = now
                    c = self.flash.crc(tgt)
                    if c != crcs[tgt]:
                        crcs[tgt], last = c, now
                with b.cond:
                    reports = [t for t, l in b.lines[i + 1:]
                               if l is not None and l.startswith("KTIER-GEN: done")]
                if reports:
                    done = reports[0]
                    break
                time.sleep(0.0002)
            if None in (erase, programmed, last, done):
                return None
            phases.append((erase - t_start, programmed - erase, last - programmed,
                           max(0.0, done - last)))
            i += 1
        self.calibration_end = i
        return tuple(statistics.median(p[k] for p in phases) for k in range(4))

    # The flash after a cut: checks, the phase, and what the next load must give.
    def after_cut(self, n, cut):
        with open(self.image, "rb") as f:
            image = f.read()
        ok, text = check_image.check_chip(image, self.spans)
        self.say(n, text, host=True)
        g, m = cut["old"], cut["new"]
        copies = [image[c:c + LAYOUTS[self.layout]["size"]] for c in LAYOUTS[self.layout]["copies"]]
        infos = [read_copy(c, self.flash.redundant) for c in copies]
        allowed = {g, m} | ({g - 1} if self.flash.redundant and g is not None else set())
        for i, info in enumerate(infos):
            er, pr = page_changes(cut["snapshot"][i], copies[i])
            where = f"copy {i} at 0x{LAYOUTS[self.layout]['copies'][i]:x}"
            flag = "" if info["flag"] is None else f", flag {info['flag']}"
            if info["valid"]:
                good = info["list_ok"] and info["gen"] in allowed
                self.say(n, f"{'PASS' if good else 'FAIL'} {where}: CRC ok{flag}, generation "
                            f"{info['gen']}, list {'exact' if info['list_ok'] else 'WRONG'} "
                            f"({er} pages erased, {pr} programmed since the write began)", host=True)
                ok &= good
            else:
                self.say(n, f"KTIER-INFO: {where}: CRC bad{flag} ({er} pages erased, {pr} "
                            "programmed since the write began)", host=True)
        phase = self.phase(cut, copies, infos)
        chosen = loaded_copy(infos)
        if chosen is None:
            predicted, pgen = "defaults", None
        else:
            pgen = infos[chosen]["gen"]
            predicted = "old" if pgen == g else "new" if pgen == m and m is not None else "other"
        exit_status, redundancy = envcheck_prediction(copies, infos)
        cut.update(phase=phase, predicted=predicted, predicted_gen=pgen,
                   envcheck_predicted={"exit": exit_status, "redundancy": redundancy})
        self.say(n, f"KTIER-INFO: cut {n}: {cut['kind']} write of generation {cut['gen']}, aimed at "
                    f"{cut['aim']} (u {cut['u']}), {cut['delay_ms']} ms after its start; fell in "
                    f"'{phase}'; last complete {g}, in flight {m}; next load must give {predicted}"
                    + ("" if pgen is None else f" (generation {pgen})")
                    + ("; the snapshot came after the erase began" if cut["snapshot_after_erase"] else ""),
                 host=True)
        if self.flash.redundant:
            good = predicted in ("old", "new")
            self.say(n, f"{'PASS' if good else 'FAIL'} two copies: the next load finds generation "
                        f"{g} or {m}, never the defaults", host=True)
        else:
            good = predicted in ("old", "new") or (predicted == "defaults" and phase in ("erase", "programming"))
            self.say(n, f"{'PASS' if good else 'FAIL'} one copy: old, new, or the defaults only "
                        "between the erase and the end of programming", host=True)
        ok &= good
        del cut["snapshot"]
        self.cuts.append(cut)
        self.stage(ok, f"{self.name} boot {n} flash bytes")
        return cut if ok else None

    def phase(self, cut, copies, infos):
        """Where the write was when the power went, from the flash bytes."""
        if cut["new"] is None:
            return "between"
        # The copy the write went to: the one the loader's rule makes the target, unless
        # the other changed more (a write to the wrong copy); marking the old copy
        # obsolete changes one page of it.
        changes = [sum(page_changes(cut["snapshot"][i], c)) for i, c in enumerate(copies)]
        t = cut["target"]
        if changes[1 - t if self.flash.redundant else t] > changes[t]:
            t = 1 - t
        erased, programmed = page_changes(cut["snapshot"][t], copies[t])
        if infos[t]["valid"] and infos[t]["gen"] == cut["new"]:
            if self.flash.redundant and infos[1 - t]["flag"] == 1:
                return "marking"  # image complete, the old copy not yet marked obsolete
            return "finishing"
        if programmed:
            return "programming"
        # A snapshot taken after the erase began hides the pages erased before it.
        if erased or cut["snapshot_after_erase"]:
            return "erase"
        return "before"

    def report_guest(self, n, lines, prediction):
        """The guest's checks of boot n, and its outcome against the host's prediction."""
        ok = True
        for line in lines:
            if re.match(r"^(KTIER-(CHECK|RESULT|CHECKS|INFO|CUT):|    (stdout|stderr)\|)", line):
                if not line.startswith("KTIER-INFO: mtd"):
                    self.say(n, line)
            if line.startswith("KTIER-CHECK: FAIL"):
                ok = False
        final = n == self.a.cuts + 1
        marker = "KTIER-RESULT: PASS" if final else "KTIER-CHECKS: PASS"
        if not any(l.startswith(marker) for l in lines):
            ok = False
            self.say(n, f"no '{marker}' line (timeout, crash or failed check); last console lines:")
            for line in lines[-25:]:
                self.say(n, f"  | {line}")
        if prediction is not None:
            got = [l.split() for l in lines if l.startswith("KTIER-CUT: outcome")]
            outcome = got[0][2] if got else "other"
            gen = got[0][4] if got else "none"
            prediction["outcome"] = outcome
            want_gen = "none" if prediction["predicted_gen"] is None else str(prediction["predicted_gen"])
            agree = outcome == prediction["predicted"] and (outcome == "defaults" or gen == want_gen)
            self.say(n, f"{'PASS' if agree else 'FAIL'} the guest loaded {outcome} (generation {gen}), "
                        f"as the flash bytes predicted", host=True)
            ok &= agree
            # What the health check said before anything was written, against the bytes.
            said = [l.split() for l in lines if l.startswith("KTIER-ENVCHECK: exit")]
            want = prediction["envcheck_predicted"]
            got = {"exit": int(said[0][2]), "redundancy": said[0][4]} if said else None
            prediction["envcheck"] = got
            agree = got == want
            self.say(n, f"{'PASS' if agree else 'FAIL'} fw_envcheck said exit status "
                        f"{got['exit'] if got else '?'}, redundancy {got['redundancy'] if got else '?'}; "
                        f"the flash bytes predicted {want['exit']}, {want['redundancy']}", host=True)
            ok &= agree
        self.stage(ok, f"{self.name} boot {n} guest")
        return ok

    def results(self, passed):
        return {"name": self.name, "layout": self.layout, "chain": self.a.chain, "seed": self.a.seed,
                "redundant": self.flash.redundant, "cuts_planned": self.a.cuts,
                "calibration_ms": None if self.calibration is None else
                [round(t * 1000, 2) for t in self.calibration],
                "cuts": self.cuts, "stages": self.stages, "passed": passed}


# --- the sweep's tables -------------------------------------------------------------------
PHASE_TEXT = {
    "before": "before the erase (the command starting, loading)",
    "erase": "erase under way, nothing programmed",
    "programming": "programming under way",
    "marking": "image complete, old copy not yet marked obsolete",
    "finishing": "write complete, command not yet reported",
    "between": "between two writes",
}


def sweep_tables(paths):
    """Per layout: the cuts (phase x outcome), aims, seeds, calibration and verdict."""
    chains = []
    for p in paths:
        with open(p, encoding="utf-8") as f:
            chains.append(json.load(f))
    chains.sort(key=lambda c: (c["layout"], c["chain"]))
    tables = []
    for layout in sorted({c["layout"] for c in chains}):
        mine = [c for c in chains if c["layout"] == layout]
        cuts = [cut for c in mine for cut in c["cuts"]]
        # A cut whose next boot did not report (the chain stopped) counts with the
        # outcome the flash bytes predicted.
        unreported = 0
        for cut in cuts:
            if "outcome" not in cut:
                cut["outcome"] = cut["predicted"]
                unreported += 1
        t = {"layout": layout, "redundant": mine[0]["redundant"], "cuts": cuts,
             "planned": sum(c["cuts_planned"] for c in mine), "unreported": unreported,
             "seeds": [c["seed"] for c in mine],
             "calibration": [c["calibration_ms"] for c in mine if c["calibration_ms"]]}
        t["rows"] = [(ph, [sum(c["outcome"] == o for c in cuts if ph in ("total", c["phase"]))
                           for o in OUTCOMES]) for ph in PHASES + ["total"]]
        t["aims"] = [(a, sum(c["aim"] == a for c in cuts))
                     for a in ["load", "erase", "programming", "finish"] if any(c["aim"] == a for c in cuts)]
        t["batches"] = sum(c["kind"] == "batch" for c in cuts)
        t["other"] = sum(c["outcome"] == "other" for c in cuts)
        defaults = [c for c in cuts if c["outcome"] == "defaults"]
        t["defaults"] = len(defaults)
        verdict = (t["other"] == 0 and len(cuts) == t["planned"] and not unreported
                   and all(chain["passed"] for chain in mine))
        if t["redundant"]:
            verdict &= not defaults
        else:
            verdict &= all(c["phase"] in ("erase", "programming") for c in defaults)
        t["verdict"] = verdict
        tables.append(t)
    return tables


def seeds_text(seeds):
    """The seeds of a layout's chains; consecutive ones as a range."""
    if len(seeds) > 2 and seeds == list(range(seeds[0], seeds[0] + len(seeds))):
        return f"{seeds[0]} to {seeds[-1]}"
    return ", ".join(map(str, seeds))


def calibration_text(t):
    if not t["calibration"]:
        return "no calibration"
    med = [statistics.median(c[k] for c in t["calibration"]) for k in range(4)]
    return ("announcement to erase {:.0f} ms, erase {:.1f} ms, programming {:.0f} ms, "
            "programming's end to the report {:.0f} ms").format(*med)


def print_summary(tables):
    for t in tables:
        print(f"\n{t['layout']} ({'two copies' if t['redundant'] else 'one copy'}): {len(t['cuts'])} of "
              f"{t['planned']} cuts made"
              + (f" ({t['unreported']} not reported by a next boot: predicted)" if t["unreported"] else "")
              + "; seeds " + seeds_text(t["seeds"]))
        print(f"  {'phase':<12}" + "".join(f"{o:>9}" for o in OUTCOMES) + f"{'cuts':>7}")
        for ph, counts in t["rows"]:
            print(f"  {ph:<12}" + "".join(f"{n:>9}" for n in counts) + f"{sum(counts):>7}")
        print("  aimed at     " + ", ".join(f"{a} {n}" for a, n in t["aims"])
              + f"; batch writes cut: {t['batches']}")
        print(f"  calibration  {calibration_text(t)} (medians of the chains)")
        print(f"  {'PASS' if t['verdict'] else 'FAIL'} {t['layout']}: other = {t['other']}, "
              f"defaults = {t['defaults']}"
              + (" (all between the erase and the end of programming)"
                 if t["verdict"] and t["defaults"] and not t["redundant"] else ""))
    return all(t["verdict"] for t in tables)


def markdown(tables, name):
    """The tables as a part of a Markdown page."""
    out = []
    for t in tables:
        cuts = len(t["cuts"])
        out.append(f"**{t['layout']}** ({'two copies' if t['redundant'] else 'one copy'}), {cuts} cuts, "
                   f"{t['batches']} of them during a batch; seeds " + seeds_text(t["seeds"]) + ".")
        out.append("")
        out.append("| Phase the cut fell in | " + " | ".join(OUTCOMES) + " | cuts |")
        out.append("|---|" + "---:|" * (len(OUTCOMES) + 1))
        for ph, counts in t["rows"]:
            label = "total" if ph == "total" else f"{ph}: {PHASE_TEXT[ph]}"
            out.append(f"| {label} | " + " | ".join(map(str, counts)) + f" | {sum(counts)} |")
        out.append("")
        out.append("Aimed at: " + ", ".join(f"{a} {n}" for a, n in t["aims"])
                   + f". Calibration (medians of the chains): {calibration_text(t)}.")
        out.append("")
    return f"<!-- generated by tests/kernel/powercut.py summary --doc ({name}); do not edit -->\n" \
        + "\n".join(out) + "<!-- end of generated part -->"


def write_doc(path, name, text):
    """Replaces the generated part called `name` in the page."""
    with open(path, encoding="utf-8") as f:
        page = f.read()
    begin = f"<!-- generated by tests/kernel/powercut.py summary --doc ({name}); do not edit -->"
    end = "<!-- end of generated part -->"
    i = page.find(begin)
    j = page.find(end, i)
    if i < 0 or j < 0:
        raise SystemExit(f"{path} has no generated part '{name}'")
    with open(path, "w", encoding="utf-8") as f:
        f.write(page[:i] + text + page[j + len(end):])


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("chain")
    c.add_argument("--layout", choices=sorted(LAYOUTS), required=True)
    c.add_argument("--chain", type=int, required=True)
    c.add_argument("--cuts", type=int, required=True)
    c.add_argument("--seed", type=int, required=True)
    c.add_argument("--work", required=True)
    c.add_argument("--timeout", type=float, default=150.0)
    c.add_argument("--append", required=True)
    c.add_argument("qemu", nargs=argparse.REMAINDER)
    s = sub.add_parser("summary")
    s.add_argument("--doc", help="write the tables into the generated part of this page")
    s.add_argument("--name", default="ci", help="which generated part of the page")
    s.add_argument("results", nargs="+")
    a = p.parse_args()
    if a.cmd == "summary":
        tables = sweep_tables(a.results)
        ok = print_summary(tables)
        if a.doc:
            write_doc(a.doc, a.name, markdown(tables, a.name))
        return 0 if ok else 1
    if a.qemu and a.qemu[0] == "--":
        a.qemu = a.qemu[1:]
    chain = Chain(a)
    passed = chain.run()
    with open(os.path.join(a.work, "results.json"), "w", encoding="utf-8") as f:
        json.dump(chain.results(passed), f, indent=1)
    with open(os.path.join(a.work, "results"), "w", encoding="utf-8") as f:
        f.writelines(f"{s_} {what}\n" for s_, what in chain.stages)
    if passed:
        os.unlink(chain.image)  # 64 MiB; kept only when something failed
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
