# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""What the hostile-path tables share: running a tool with a time limit and its peak memory,
as root and as an unprivileged user, the neighbours put at a path (FIFOs with and without a
writer, endless streams, huge and sparse files), and a snapshot of a row's directory that
shows every byte written.

A row runs in a directory of its own. Everything a row may touch lies there (the flash
files, the inputs, the "elsewhere" files symbolic links point to, the outputs); the
snapshot before and after tells that nothing else in it changed. Of the real /dev only
/dev/zero and /dev/null are used, read or refused; a device node to write at is made in the
row's directory when running as root.
"""

import ctypes
import fcntl
import hashlib
import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
import termios
import threading
import time
import zlib
from dataclasses import dataclass, field

KIB = 1024
MIB = 1024 * KIB

# The user the rows also run as when the table is run as root.
NOBODY = 65534
PR_SET_CHILD_SUBREAPER = 36
# A command whose resident memory passes this is killed: no row needs a tenth of it.
MEMORY_CAP_KIB = 512 * KIB


@dataclass
class Identity:
    name: str
    uid: int | None = None  # None: as the driver runs
    gid: int | None = None

    @property
    def is_root(self):
        return (os.geteuid() if self.uid is None else self.uid) == 0


def identities():
    """Root and an unprivileged user when run as root, else the caller alone."""
    if os.geteuid() != 0:
        return [Identity("user")]
    return [Identity("root"), Identity("nobody", NOBODY, NOBODY)]


@dataclass
class Result:
    status: int | None  # exit status; None when killed
    signal: int | None
    out: bytes
    err: bytes
    seconds: float
    peak_kib: int
    timed_out: bool
    too_big: bool = False


_subreaper = False


def resident_kib(pid):
    """The resident memory of a running process; 0 when it has gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def _become_subreaper():
    """Orphans of our children become ours, so that run() can wait for a grandchild."""
    global _subreaper
    if not _subreaper:
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
        _subreaper = True


def run(argv, who, scratch, *, stdin=subprocess.DEVNULL, pass_fds=(), env=None,
        limit_seconds=20.0, feed=None):
    """Runs argv as `who`, killed after limit_seconds. Output goes to files in scratch, so
    an endless writer costs the driver nothing. feed(stdin_pipe) runs in a thread when
    stdin is subprocess.PIPE. Returns the exit status, output, time and peak RSS.

    A child's peak RSS counts what it had before its exec, and a child of this driver starts
    as a copy of it; so a small shell starts the command in the background and leaves, and
    the command, handed to this driver as an orphan, is waited for here: its peak is its
    own (with the shell's few pages)."""
    _become_subreaper()
    out_path = os.path.join(scratch, "stdout")
    err_path = os.path.join(scratch, "stderr")
    pid_path = os.path.join(scratch, "pid")
    with open(pid_path, "w"):
        pass
    if who.uid is not None:
        os.chown(pid_path, who.uid, who.gid)
    # A job in the background reads /dev/null unless given its standard input again; the
    # shell leaves the command's process ID, so that its memory can be watched. The job
    # starts the command only once the shell has gone (the end of a pipe whose writing end
    # only the shell holds): a shell reaps any child that ends while it still runs, and a
    # command that quick would never reach this driver.
    gate_read, gate_write = os.pipe()
    launcher = ["/bin/sh", "-c",
                'p=$1 r=$2 w=$3; shift 3; exec 9<&0; '
                '{ eval "exec $w>&-"; read _ <&"$r"; eval "exec $r<&-"; exec "$@" 0<&9 9<&-; } & '
                'echo $! > "$p"',
                "sh", pid_path, str(gate_read), str(gate_write)] + list(argv)
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        started = time.monotonic()
        try:
            proc = subprocess.Popen(launcher, stdin=stdin, stdout=out, stderr=err,
                                    pass_fds=tuple(pass_fds) + (gate_read, gate_write), env=env,
                                    start_new_session=True, user=who.uid, group=who.gid,
                                    extra_groups=[] if who.uid is not None else None)
        finally:
            os.close(gate_read)
            os.close(gate_write)
    feeder = None
    if feed is not None:
        feeder = threading.Thread(target=feed, args=(proc.stdin,), daemon=True)
        feeder.start()
    timed_out = False
    too_big = False
    command_pid = None
    reaped = {}  # pid: (wait status, usage); anything else that ends here is passed over
    while command_pid is None or command_pid not in reaped:
        pid, wait_status, usage = os.wait4(-1, os.WNOHANG)
        if pid == proc.pid:
            proc.returncode = os.waitstatus_to_exitcode(wait_status)  # reaped here
            with open(pid_path) as f:
                command_pid = int(f.read() or 0)
            if command_pid == 0:
                raise RuntimeError(f"the launcher did not start {argv[0]}: {wait_status:#x}")
        elif pid != 0:
            reaped[pid] = (wait_status, usage)
        elif time.monotonic() - started > limit_seconds and not timed_out:
            timed_out = True
            os.killpg(proc.pid, signal.SIGKILL)
        elif not too_big and command_pid and resident_kib(command_pid) > MEMORY_CAP_KIB:
            too_big = True  # a runaway is stopped long before it can hurt the machine
            os.killpg(proc.pid, signal.SIGKILL)
        else:
            time.sleep(0.005)
    seconds = time.monotonic() - started
    wait_status, usage = reaped[command_pid]
    if proc.stdin is not None:
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
    if feeder is not None:
        feeder.join(timeout=5)
    try:
        os.killpg(proc.pid, signal.SIGKILL)  # anything it left behind in its group
    except ProcessLookupError:
        pass
    status = os.WEXITSTATUS(wait_status) if os.WIFEXITED(wait_status) else None
    sig = os.WTERMSIG(wait_status) if os.WIFSIGNALED(wait_status) else None
    with open(out_path, "rb") as f:
        out_bytes = f.read(64 * KIB)
    with open(err_path, "rb") as f:
        err_bytes = f.read(64 * KIB)
    return Result(status, sig, out_bytes, err_bytes, seconds, usage.ru_maxrss, timed_out,
                  too_big)


# ---------------------------------------------------------------- neighbours


def write_endless(line):
    """A feed that writes `line` again and again until the reader goes away."""
    chunk = line * (64 * KIB // len(line))

    def feed(stream):
        try:
            while True:
                stream.write(chunk)
        except (BrokenPipeError, OSError, ValueError):
            pass
    return feed


def write_and_close(data):
    def feed(stream):
        try:
            stream.write(data)
            stream.close()
        except (BrokenPipeError, OSError):
            pass
    return feed


class FifoWriter:
    """A writer already connected to a FIFO when the tool opens it, so that the tool never
    meets a FIFO without a writer by chance. A reader of our own holds the FIFO open for the
    writer's open and for as long as the row runs; it never reads, so what is written goes
    to the tool (or stays in the FIFO, for a tool that refuses it).

    With `data`, the writer is `printf ... > FIFO`: it writes, stays connected until the
    tool has taken it all (or the row ends), then leaves. With `endless`, it writes that
    line for ever; it ends when no reader is left, after close()."""

    def __init__(self, path, data=b"", endless=None, give_up_after=30.0):
        self.holder = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        os.set_blocking(fd, True)
        self.stream = os.fdopen(fd, "wb", buffering=0)
        self.give_up_after = give_up_after
        feed = write_endless(endless) if endless is not None else self._write_then_leave(data)
        self.thread = threading.Thread(target=feed, args=(self.stream,), daemon=True)
        self.thread.start()

    def _write_then_leave(self, data):
        def feed(stream):
            try:
                stream.write(data)
                started = time.monotonic()
                while (unread_bytes(self.holder) > 0
                       and time.monotonic() - started < self.give_up_after):
                    time.sleep(0.005)
                stream.close()
            except (BrokenPipeError, OSError):
                pass
        return feed

    def close(self):
        """Ends the writer; False when it would not end."""
        os.close(self.holder)
        self.thread.join(timeout=5)
        try:
            self.stream.close()
        except OSError:
            pass
        return not self.thread.is_alive()


def unread_bytes(fd):
    """What lies in a pipe or FIFO, not yet read."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


class FifoReader:
    """A reader holding a FIFO open, so that a writer's open does not fail with ENXIO; it
    tells afterwards whether anything was written into the FIFO."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)

    def close(self):
        try:
            got = os.read(self.fd, 4096)
        except BlockingIOError:
            got = b""
        os.close(self.fd)
        return got


def blocking_fifo_end(path):
    """A FIFO opened for reading with no writer, as a blocking descriptor: reading it gives
    the end of the file at once."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    os.set_blocking(fd, True)
    return fd


def sparse_file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def padded_text(size, tail):
    """A text of exactly `size` bytes: comment lines, then `tail`."""
    line = b"# " + b"x" * 61 + b"\n"
    body = size - len(tail)
    text = line * (body // len(line))
    rest = body - len(text)
    return text + (b"#" * (rest - 1) + b"\n" if rest else b"") + tail


def image_with(entries, size):
    """An environment image of `size` bytes: the CRC, then the entries, zeros after them."""
    area = b"".join(e + b"\0" for e in entries) + b"\0"
    area += b"\0" * (size - 4 - len(area))
    return zlib.crc32(area).to_bytes(4, "little") + area


# ---------------------------------------------------------------- inputs


@dataclass
class Prepared:
    """An input put in place: what to name on the command line, what standard input is,
    and what to end after the tool (each returns a problem, or None)."""
    arg: str
    stdin: object = subprocess.DEVNULL
    pass_fds: tuple = ()
    feed: object = None
    finish: list = field(default_factory=list)

    def end(self):
        return [p for p in (f() for f in self.finish) if p]


def _pipe_path(content, endless, who):
    """A pipe's /dev/fd path, as a shell's process substitution gives, fed by a thread."""
    low, w = os.pipe()
    r = fcntl.fcntl(low, fcntl.F_DUPFD, 10)  # clear of the launcher's descriptor 9
    os.close(low)
    if who.uid is not None:
        os.fchown(r, who.uid, who.gid)
    stream = os.fdopen(w, "wb", buffering=0)
    feed = write_endless(content) if endless else write_and_close(content)
    thread = threading.Thread(target=feed, args=(stream,), daemon=True)
    thread.start()

    def finish():
        os.close(r)  # the writer's next write fails: no reader is left
        thread.join(timeout=5)
        try:
            stream.close()
        except OSError:
            pass
        return "the pipe's writer did not end" if thread.is_alive() else None
    return Prepared(f"/dev/fd/{r}", pass_fds=(r,), finish=[finish])


def _fifo_with(path, **how):
    writer = FifoWriter(path, **how)
    return Prepared(path, finish=[lambda: None if writer.close() else "the FIFO's writer "
                                  "did not end"])


# Kinds of input: name -> (prepare(path, elsewhere, content, who) -> Prepared, made after the
# row's directory is handed over, so a FIFO's writer opens what the tool's user owns).
# `path` is where the input goes; `content` is its text (for an endless one, the line
# repeated).
def _file(path, elsewhere, content, who):
    with open(path, "wb") as f:
        f.write(content)
    give(path, who)
    return Prepared(path)


def _symlink_to_file(path, elsewhere, content, who):
    target = os.path.join(elsewhere, "target")
    _file(target, elsewhere, content, who)
    os.symlink(target, path)
    return Prepared(path)


def _symlink_to_zero(path, elsewhere, content, who):
    os.symlink("/dev/zero", path)
    return Prepared(path)


def _missing(path, elsewhere, content, who):
    return Prepared(path)


def _fifo_no_writer(path, elsewhere, content, who):
    make_fifo(path)
    give(path, who)
    return Prepared(path)


def _fifo_writer(path, elsewhere, content, who):
    _fifo_no_writer(path, elsewhere, content, who)
    return _fifo_with(path, data=content)


def _fifo_endless(path, elsewhere, content, who):
    _fifo_no_writer(path, elsewhere, content, who)
    return _fifo_with(path, endless=content)


def _directory(path, elsewhere, content, who):
    os.mkdir(path)
    give(path, who)
    return Prepared(path)


def _unreadable(path, elsewhere, content, who):
    _file(path, elsewhere, content, who)
    os.chmod(path, 0)
    return Prepared(path)


def _sparse(path, elsewhere, content, who):
    sparse_file(path, int(content))
    give(path, who)
    return Prepared(path)


def _stdin_fd(fd):
    return Prepared("-", stdin=fd, finish=[lambda: os.close(fd)])


def _stdin_file(path, elsewhere, content, who):
    _file(path, elsewhere, content, who)
    return _stdin_fd(os.open(path, os.O_RDONLY))


def _stdin_sparse(path, elsewhere, content, who):
    _sparse(path, elsewhere, content, who)
    return _stdin_fd(os.open(path, os.O_RDONLY))


def _stdin_fifo_no_writer(path, elsewhere, content, who):
    _fifo_no_writer(path, elsewhere, content, who)
    return _stdin_fd(blocking_fifo_end(path))


INPUTS = {
    "file": _file,
    "symlink to a file elsewhere": _symlink_to_file,
    "symlink to /dev/zero": _symlink_to_zero,
    "missing": _missing,
    "FIFO without a writer": _fifo_no_writer,
    "FIFO with a writer": _fifo_writer,
    "FIFO, endless writer": _fifo_endless,
    "directory": _directory,
    "/dev/zero": lambda path, elsewhere, content, who: Prepared("/dev/zero"),
    "/dev/null": lambda path, elsewhere, content, who: Prepared("/dev/null"),
    "unreadable": _unreadable,
    "sparse file": _sparse,
    "pipe path": lambda path, elsewhere, content, who: _pipe_path(content, False, who),
    "pipe path, endless": lambda path, elsewhere, content, who: _pipe_path(content, True, who),
    "stdin pipe": lambda path, elsewhere, content, who: Prepared(
        "-", stdin=subprocess.PIPE, feed=write_and_close(content)),
    "stdin pipe, endless": lambda path, elsewhere, content, who: Prepared(
        "-", stdin=subprocess.PIPE, feed=write_endless(content)),
    "stdin file": _stdin_file,
    "stdin sparse file": _stdin_sparse,
    "stdin /dev/zero": lambda path, elsewhere, content, who: _stdin_fd(
        os.open("/dev/zero", os.O_RDONLY)),
    "stdin directory": lambda path, elsewhere, content, who: _stdin_fd(
        (os.mkdir(path), os.open(path, os.O_RDONLY))[1]),
    "stdin FIFO without a writer": _stdin_fifo_no_writer,
}


def prepare_input(kind, path, elsewhere, content, who):
    """Puts an input of `kind` at `path`; `content` may be a function that makes it, so that
    large texts are made only when their row runs."""
    return INPUTS[kind](path, elsewhere, content() if callable(content) else content, who)


# ---------------------------------------------------------------- snapshots


def snapshot(root):
    """Every entry below root: its kind and permission bits; for a file, its size, its
    modification time (any write moves it) and a digest of its bytes; for a device, its
    number and modification time; for a link, where it points."""
    entries = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                what = ("link", os.readlink(path))
            elif stat.S_ISREG(st.st_mode):
                what = ("file", st.st_size, st.st_mtime_ns, _digest(path))
            elif stat.S_ISDIR(st.st_mode):
                what = ("dir",)
            elif stat.S_ISFIFO(st.st_mode):
                what = ("fifo",)  # its writers are the rows' own; a reader tells what came
            else:
                what = ("node", stat.S_IFMT(st.st_mode), st.st_rdev, st.st_mtime_ns)
            entries[rel] = (what, stat.S_IMODE(st.st_mode))
    return entries


def _digest(path):
    """SHA-256 of a file's data ranges with their offsets (the holes of a sparse file are
    skipped, so a sparse gigabyte costs nothing)."""
    digest = hashlib.sha256()
    if not os.access(path, os.R_OK):
        return "unreadable"  # to an unprivileged driver; its size and time still tell
    with open(path, "rb") as f:
        fd = f.fileno()
        end = os.fstat(fd).st_size
        offset = 0
        while offset < end:
            try:
                offset = os.lseek(fd, offset, os.SEEK_DATA)
                hole = os.lseek(fd, offset, os.SEEK_HOLE)
            except OSError:
                break  # no data after offset
            digest.update(offset.to_bytes(8, "little"))
            os.lseek(fd, offset, os.SEEK_SET)
            while offset < hole:
                block = os.read(fd, min(MIB, hole - offset))
                if not block:
                    break
                digest.update(block)
                offset += len(block)
    return digest.hexdigest()


def changed(before, after):
    """The entries that appeared, went or changed."""
    return sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))


def slug(name):
    """A directory name for a row."""
    return "".join(c if c.isalnum() else "-" for c in name.lower()).strip("-")


def fresh_dir(path, who):
    if os.path.lexists(path):
        shutil.rmtree(path)
    os.makedirs(path)
    give(path, who)


def give(path, who):
    """Hands a tree to the identity that runs the tools."""
    if who.uid is None:
        return
    os.lchown(path, who.uid, who.gid)
    for dirpath, dirnames, filenames in os.walk(path):
        for name in dirnames + filenames:
            os.lchown(os.path.join(dirpath, name), who.uid, who.gid)


def make_fifo(path):
    os.mkfifo(path, 0o600)


def make_device(path, who):
    """A character device to write at: the null device made here as root, else /dev/null
    itself, which an unprivileged user can neither replace nor remove."""
    if who.is_root:
        os.mknod(path, 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        return path
    return "/dev/null"


# ---------------------------------------------------------------- the table's report


@dataclass
class Tally:
    title: str
    passed: int = 0
    failed: int = 0
    skipped: int = 0
    worst_seconds: float = 0.0
    worst_growth_kib: int = 0

    def row(self, name, problems, result=None, growth_kib=None):
        extra = ""
        if result is not None:
            self.worst_seconds = max(self.worst_seconds, result.seconds)
            extra = f" ({result.seconds:.2f} s"
            if growth_kib is not None:
                self.worst_growth_kib = max(self.worst_growth_kib, growth_kib)
                extra += f", peak {result.peak_kib} KiB, {growth_kib:+d} KiB"
            extra += ")"
        if problems:
            self.failed += 1
            print(f"FAIL {name}{extra}")
            for p in problems:
                print(f"    {p}")
        else:
            self.passed += 1
            print(f"ok   {name}{extra}")
        sys.stdout.flush()

    def skip(self, name, reason):
        self.skipped += 1
        print(f"skip {name}: {reason}")

    def finish(self):
        print(f"slowest row {self.worst_seconds:.2f} s, largest memory growth "
              f"{self.worst_growth_kib} KiB over the ordinary run")
        print(f"{self.title}: {self.passed} passed, {self.failed} failed, {self.skipped} skipped")
        return 0 if self.failed == 0 and self.passed > 0 else 1


def describe_result(result):
    if result.too_big:
        return (f"resident memory passed {MEMORY_CAP_KIB // KIB} MiB after {result.seconds:.1f}"
                " s: killed")
    if result.timed_out:
        return f"did not end within its time limit ({result.seconds:.1f} s): killed"
    if result.status is None:
        return f"killed by signal {result.signal}"
    return None


def check_common(result, want_status, want_err, limit_kib, growth_kib, problems):
    """The exit status, the whole of standard error, and the memory budget."""
    hung = describe_result(result)
    if hung:
        problems.append(hung)
        return
    if result.status != want_status:
        problems.append(f"exit status {result.status}, expected {want_status}")
    if want_err is not None and result.err.decode(errors="replace") != want_err:
        problems.append(f"standard error {result.err.decode(errors='replace')!r}, "
                        f"expected {want_err!r}")
    if limit_kib is not None and growth_kib > limit_kib:
        problems.append(f"peak memory {result.peak_kib} KiB, {growth_kib} KiB over the "
                        f"ordinary run; at most {limit_kib} KiB allowed")
