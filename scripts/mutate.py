#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""Mutation run over every unit that ships: the library (bootenv/, provider/ and the
numeric constants of cmpi/cmpi_own.h), the SEL library over the IPMI driver
(sel/ipmi/), the owners they share (common/) and the tools (tools/).

Makes one small change at a time to a copy of the sources (a comparison flipped, a
constant off by one, && for ||, a statement deleted, a return value changed, a condition
negated), rebuilds the copy and runs the fast tests against it. A change that every test
passes "survives": either it cannot change behaviour (then it belongs in the accepted
list, scripts/mutation-accepted.toml, with the reason) or it is behaviour that no test
holds.

    scripts/mutate.py                      # every shipped unit, default workers
    scripts/mutate.py bootenv/config.cpp   # one file (or a unit name: config, provider)
    scripts/mutate.py ipmi_sel tools       # a directory's units by its name
    scripts/mutate.py platform/broker/cmpi_broker.cpp   # a stand-in's file, named
    scripts/mutate.py -j 8 --sample 100 --seed 7
    scripts/mutate.py --survivors          # only the survivors of the last run
    scripts/mutate.py --survivors OLD/results.json   # ... or of an earlier one
    scripts/mutate.py --list               # print the changes, build nothing
    scripts/mutate.py --units              # the units and their tests, build nothing

Fast tests, per change: first the tests that hold the changed unit most directly (its
GoogleTest executables, run directly and stopping at the first failure, then the ctest
tests named for it), then every other test of the native ctest of the build, stopping at
the first failure.

The working tree is never written: each worker owns a copy of the tracked files and a
build directory under build/mutation/work/ (kept between runs, so that only the first run
builds everything). Each build and test run is its own session; on a timeout the whole
session is killed. Runs are limited in the size of any file they write (RLIMIT_FSIZE) and
write no core files. The report goes to build/mutation/report.md, the raw results to
build/mutation/results.json.
"""

from __future__ import annotations

import argparse
import dataclasses
import difflib
import fcntl
import json
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time
import tomllib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_OUT = ROOT / "build" / "mutation"
DEFAULT_ACCEPTED = ROOT / "scripts" / "mutation-accepted.toml"



@dataclasses.dataclass(frozen=True)
class Unit:
    """A directory of shipped code: its .cpp and .h files (or only those named in
    `files`), the GoogleTest executables that hold it (paths in the build directory) and
    the ctest tests named for it, which run before the rest of ctest."""
    directory: str
    tests: tuple[str, ...] = ()
    ctests: tuple[str, ...] = ()
    files: tuple[str, ...] = ()  # empty: every .cpp and .h of the directory
    operators: frozenset[str] | None = None  # the kinds of change made (None: all)


BOOTENV_TESTS = (
    "tests/bootenv/bootenv_config_test",
    "tests/bootenv/bootenv_blocks_test",
    "tests/bootenv/bootenv_list_test",
    "tests/fw_env/fw_env_transfer_test",
    "tests/fw_env/fw_env_commands_test",
    "tests/batch/fw_env_batch_test",
    "tests/lock/fw_env_lock_test",
    "tests/faults/faults_test",
)
PROVIDER_TESTS = ("tests/provider/provider_test", "tests/provider/provider_debug_log_test",
                  "tests/hostile/hostile_provider_paths_test")

# Every unit that ships. The CMPI header's constants are the numbers an object manager
# reads (status, type and state codes); its records' layout is held by the compile-time
# layout check and the ABI tests, and its comments are never changed.
UNITS = (
    Unit("bootenv", BOOTENV_TESTS),
    Unit("provider", PROVIDER_TESTS),
    Unit("cmpi", ("tests/provider/cmpi_abi_test",) + PROVIDER_TESTS, files=("cmpi_own.h",),
         operators=frozenset({"constant"})),
    Unit("sel/ipmi", ("tests/ipmi_sel/ipmi_sel_test", "tests/hostile/hostile_ipmi_paths_test"),
         ("ipmi_sel_library_checks",)),
    Unit("common", BOOTENV_TESTS + PROVIDER_TESTS +
         ("tests/ipmi_sel/ipmi_sel_test", "tests/hostile/hostile_ipmi_paths_test"),
         ("ipmi_sel_library_checks", "tool_command_lines")),
    Unit("tools/fw_env", ("tests/faults/fw_setenv_script_test", "tests/faults/faults_test"),
         ("tool_command_lines",)),
    Unit("tools/fw_envimage", (), ("fw_envimage_cases", "fw_envimage_round_trips", "fw_envimage_help",
                                   "tool_command_lines")),
    Unit("tools/cmpi_host", (), ("cmpi_host_usage", "cmpi_host_bad_command", "cmpi_host_demo",
                                 "tool_command_lines")),
    Unit("tools/fw_envcheck", (), ("fw_envcheck_cases", "tool_command_lines")),
    Unit("tools/common", (), ("tool_command_lines",)),
)
PRODUCTION_SUFFIXES = (".cpp", ".h")
# The stand-ins of the platform (everything under platform/, and the SEL stand-in):
# changed only when a file of theirs is named, to see what the tests that rely on a
# stand-in would notice of a change to it. Such a change runs the whole ctest.
STAND_IN_DIRS = ("platform/", "sel/standin/")
# Which tests hold a stand-in's file most directly: they run first for a change to it.
STAND_IN_FIRST = {
    "platform/broker/cmpi_broker.cpp": ("tests/provider/provider_test",),
    "platform/broker/cmpi_broker.h": ("tests/provider/provider_test",),
}
# Which of a unit's tests hold one of its files most directly: they run first.
UNIT_FIRST = {
    "bootenv/config.cpp": ["tests/bootenv/bootenv_config_test"],
    "bootenv/flash_blocks.cpp": ["tests/bootenv/bootenv_blocks_test"],
    "bootenv/env_list.cpp": ["tests/bootenv/bootenv_list_test"],
    "bootenv/env_list.h": ["tests/bootenv/bootenv_list_test"],
    "bootenv/transfer.cpp": ["tests/fw_env/fw_env_transfer_test"],
    "bootenv/batch.cpp": ["tests/batch/fw_env_batch_test"],
    "bootenv/lock.cpp": ["tests/lock/fw_env_lock_test"],
}


def units_table() -> str:
    """The units and the tests that hold each, as the table of docs/reliability.md."""
    lines = ["| unit | GoogleTest executables | `ctest` tests first |", "|---|---|---|"]
    for unit in UNITS:
        where = ", ".join(f"`{unit.directory}/{name}`" for name in unit.files) or \
            f"`{unit.directory}/`"
        if unit.operators:
            where += " (" + ", ".join(sorted(unit.operators)) + " changes only)"
        tests = ", ".join(f"`{Path(t).name}`" for t in unit.tests)
        ctests = ", ".join(f"`{t}`" for t in unit.ctests)
        lines.append(f"| {where} | {tests} | {ctests} |")
    return "\n".join(lines)


def unit_of(file: str) -> Unit | None:
    """The unit a file belongs to: the one whose directory holds it directly."""
    directory = file.rsplit("/", 1)[0] if "/" in file else ""
    for unit in UNITS:
        if unit.directory == directory:
            name = file.rsplit("/", 1)[-1]
            if unit.files and name not in unit.files:
                return None
            return unit
    return None


KEYWORDS = {
    "alignas", "alignof", "auto", "bool", "break", "case", "char", "class", "const",
    "constexpr", "consteval", "constinit", "continue", "default", "delete", "do", "double",
    "else", "enum", "explicit", "extern", "false", "float", "for", "goto", "if", "inline",
    "int", "long", "namespace", "new", "noexcept", "nullptr", "operator", "private",
    "protected", "public", "return", "short", "signed", "sizeof", "static", "static_assert",
    "static_cast", "reinterpret_cast", "const_cast", "struct", "switch", "template", "this",
    "true", "typedef", "typename", "union", "unsigned", "using", "virtual", "void",
    "volatile", "while", "decltype", "concept", "requires", "co_return", "co_await",
}
ASSIGNMENT_OPS = {"=", "+=", "-=", "*=", "/=", "%=", "|=", "&=", "^=", "<<=", ">>="}

OPERATORS = ("relational", "logical", "arithmetic", "bitwise", "constant", "boolean",
             "statement", "return", "condition")

# ----------------------------------------------------------------------------- lexing

TOKEN_RE = re.compile(
    r"""
     (?P<ws>[ \t\r\f\v]+)
    |(?P<newline>\n)
    |(?P<comment>//[^\n]*|/\*.*?\*/)
    |(?P<string>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"
                |(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
    |(?P<char>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])*')
    |(?P<number>(?:0[xX][0-9a-fA-F']+|0[bB][01']+|\d[\d']*(?:\.\d*)?(?:[eE][+-]?\d+)?
                |\.\d+(?:[eE][+-]?\d+)?)[uUlLfFzZ]*)
    |(?P<ident>[A-Za-z_]\w*)
    |(?P<punct>\.\.\.|<<=|>>=|<=>|::|->|\+\+|--|<<|>>|<=|>=|==|!=|&&|\|\||[-+*/%&|^]=
               |[{}\[\]();:,.?~!+\-*/%&|^=<>\#])
    """,
    re.S | re.X,
)


@dataclasses.dataclass
class Token:
    kind: str
    text: str
    start: int
    end: int


def tokenize(source: str) -> list[Token]:
    """The significant tokens of a C++ source; comments, literals' insides and
    preprocessor lines are never mutated, so directives are dropped entirely."""
    tokens: list[Token] = []
    pos = 0
    line_start = True
    while pos < len(source):
        if line_start:
            stripped = re.match(r"[ \t]*#", source[pos:pos + 200])
            if stripped:
                # A directive runs to the end of the line, with backslash continuations.
                end = pos
                while True:
                    nl = source.find("\n", end)
                    if nl < 0:
                        end = len(source)
                        break
                    if source[nl - 1] == "\\":
                        end = nl + 1
                        continue
                    end = nl
                    break
                pos = end
                continue
        match = TOKEN_RE.match(source, pos)
        if match is None:
            raise ValueError(f"cannot read the source at offset {pos}: {source[pos:pos + 20]!r}")
        kind = match.lastgroup if match.lastgroup != "delim" else "string"
        if match.group("string") is not None:
            kind = "string"
        text = match.group(0)
        if kind == "newline":
            line_start = True
        elif kind not in ("ws", "comment"):
            line_start = False
            tokens.append(Token(kind, text, match.start(), match.end()))
        elif kind == "comment" and "\n" in text:
            line_start = False
        pos = match.end()
    return tokens


# ----------------------------------------------------------------------------- mutants


@dataclasses.dataclass
class Mutant:
    file: str  # relative to the repository
    start: int
    end: int
    replacement: str
    operator: str
    line: int = 0
    before: str = ""  # the lines touched, as they are
    after: str = ""   # the same lines changed
    status: str = "pending"
    killer: str = ""
    seconds: float = 0.0
    accepted: str = ""  # the reason, when the accepted list holds this survivor

    @property
    def key(self) -> tuple[str, str, str]:
        return (self.file, normalise(self.before), normalise(self.after))

    def apply(self, source: str) -> str:
        return source[:self.start] + self.replacement + source[self.end:]


def normalise(text: str) -> str:
    return " ".join(text.split())


def spaced(source: str, token: Token) -> bool:
    """A binary operator as clang-format writes it: blanks on both sides. Template
    brackets, unary operators and pointer declarators never are."""
    return (token.start > 0 and source[token.start - 1] in " \t\n"
            and token.end < len(source) and source[token.end] in " \t\n")


def matching(tokens: list[Token], index: int) -> int:
    """The index of the bracket closing the one at `index`, or -1."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    opening = tokens[index].text
    closing = pairs[opening]
    depth = 0
    for j in range(index, len(tokens)):
        if tokens[j].text == opening:
            depth += 1
        elif tokens[j].text == closing:
            depth -= 1
            if depth == 0:
                return j
    return -1


def shifted_number(text: str, delta: int) -> str | None:
    match = re.fullmatch(r"(0[xX])?([0-9a-fA-F']+)([uUlLzZ]*)", text)
    if match is None or "." in text:
        return None
    prefix, digits, suffix = match.groups()
    digits = digits.replace("'", "")
    if prefix:
        value = int(digits, 16)
    elif len(digits) > 1 and digits.startswith("0"):
        return None  # octal: none in our code, leave it alone
    else:
        try:
            value = int(digits, 10)
        except ValueError:
            return None
    value += delta
    if value < 0:
        return None
    if prefix:
        body = format(value, "X" if any(c in "ABCDEF" for c in digits) else "x")
        return prefix + body + suffix
    return str(value) + suffix


STATEMENT_STARTERS = {";", "{", "}"}


def statement_ends(tokens: list[Token], start: int) -> int:
    """The index of the ';' that ends a statement beginning at `start` at the current
    bracket depth, or -1 when a ',' or a closing bracket comes first (not a statement)."""
    depth = 0
    for j in range(start, len(tokens)):
        text = tokens[j].text
        if text in "([{":
            depth += 1
        elif text in ")]}":
            if depth == 0:
                return -1
            depth -= 1
        elif depth == 0 and text == ",":
            return -1
        elif depth == 0 and text == ";":
            return j
    return -1


def is_expression_statement(tokens: list[Token], start: int) -> bool:
    """A call or an assignment, not a declaration: (void)f(...), static_cast<void>(...),
    [*|++|--] name(::name)* (.name|->name|[...])* followed by '(' or an assignment."""
    i = start
    texts = [t.text for t in tokens]
    if texts[i:i + 3] == ["(", "void", ")"]:
        return True
    if texts[i:i + 4] == ["static_cast", "<", "void", ">"]:
        return True
    while i < len(tokens) and texts[i] in ("*", "++", "--"):
        i += 1
    if i >= len(tokens) or tokens[i].kind != "ident" or texts[i] in KEYWORDS:
        return False
    i += 1
    while i < len(tokens):
        if texts[i] == "::" and i + 1 < len(tokens) and tokens[i + 1].kind == "ident":
            i += 2
        elif texts[i] in (".", "->") and i + 1 < len(tokens) and tokens[i + 1].kind == "ident":
            i += 2
        elif texts[i] == "[":
            close = matching(tokens, i)
            if close < 0:
                return False
            i = close + 1
        else:
            break
    if i >= len(tokens):
        return False
    return texts[i] == "(" or texts[i] in ASSIGNMENT_OPS or texts[i] in ("++", "--")


def generate(file: str, source: str, operators: set[str]) -> list[Mutant]:
    tokens = tokenize(source)
    texts = [t.text for t in tokens]
    mutants: list[Mutant] = []

    def add(start: int, end: int, replacement: str, operator: str) -> None:
        if operator in operators:
            mutants.append(Mutant(file, start, end, replacement, operator))

    # Where a control header ends: ')' of if/while/for/switch, so that the statement after
    # it counts as a statement start.
    header_ends: set[int] = set()
    for i, token in enumerate(tokens):
        if token.text in ("if", "while", "for", "switch") and i + 1 < len(tokens):
            j = i + 1
            if texts[j] == "constexpr":
                j += 1
            if j < len(tokens) and texts[j] == "(":
                close = matching(tokens, j)
                if close > 0:
                    header_ends.add(close)

    # Numbers inside __attribute__((...)) are not the code's: leave them.
    attribute_tokens: set[int] = set()
    for i, token in enumerate(tokens):
        if token.text == "__attribute__" and i + 1 < len(tokens) and texts[i + 1] == "(":
            attribute_tokens.update(range(i, matching(tokens, i + 1) + 1))

    for i, token in enumerate(tokens):
        text = token.text
        prev = texts[i - 1] if i > 0 else ""

        if token.kind == "punct" and spaced(source, token):
            swaps = {
                "relational": {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=",
                               "!=": "=="},
                "logical": {"&&": "||", "||": "&&"},
                "arithmetic": {"+": "-", "-": "+", "+=": "-=", "-=": "+=", "*": "/",
                               "/": "*", "%": "*"},
                "bitwise": {"&": "|", "|": "&", "^": "&", "<<": ">>", ">>": "<<",
                            "&=": "|=", "|=": "&="},
            }
            for operator, table in swaps.items():
                if text in table:
                    add(token.start, token.end, table[text], operator)
        if token.kind == "punct" and text in ("++", "--"):
            add(token.start, token.end, "--" if text == "++" else "++", "arithmetic")

        if token.kind == "number" and i not in attribute_tokens:
            # -1 as an error code: -2 is one more error code and tells nothing; 0 is the
            # change that counts.
            minus_one = prev == "-" and text == "1" and not spaced(source, tokens[i - 1])
            for delta in ((-1,) if minus_one else (1, -1)):
                changed = shifted_number(text, delta)
                if changed is not None:
                    add(token.start, token.end, changed, "constant")

        if token.kind == "ident" and text in ("true", "false") and prev != "return":
            add(token.start, token.end, "false" if text == "true" else "true", "boolean")

        if text == "return" and i + 1 < len(tokens):
            end = statement_ends(tokens, i + 1)
            if end > i + 1:
                expression = texts[i + 1:end]
                first, last = tokens[i + 1], tokens[end - 1]
                if expression == ["true"]:
                    add(first.start, last.end, "false", "return")
                elif expression == ["false"]:
                    add(first.start, last.end, "true", "return")
                elif (expression[0] != "{" and expression != ["nullptr"]
                      and not (len(expression) == 1 and tokens[i + 1].kind == "number")
                      and not (len(expression) == 2 and expression[0] == "-"
                               and tokens[i + 2].kind == "number")):
                    add(first.start, last.end, "0", "return")

        if text in ("if", "while") and i + 1 < len(tokens) and texts[i + 1] == "(":
            close = matching(tokens, i + 1)
            if close > i + 2:
                inner_start = tokens[i + 2].start
                inner_end = tokens[close - 1].end
                add(inner_start, inner_end, "!(" + source[inner_start:inner_end] + ")",
                    "condition")
        if text == "!" and not spaced(source, token) and not (
                prev == "(" and i >= 2 and texts[i - 2] in ("if", "while")):
            add(token.start, token.end, "", "condition")

        starts_statement = (prev in STATEMENT_STARTERS or (i - 1) in header_ends
                            or prev in ("else", "do") or i == 0)
        if starts_statement and is_expression_statement(tokens, i):
            end = statement_ends(tokens, i)
            if end > i:
                add(token.start, tokens[end].end, "{}", "statement")

    line_starts = [0] + [m.end() for m in re.finditer("\n", source)]
    for mutant in mutants:
        describe(mutant, source, line_starts)
    # One change per distinct result: the same text reached twice is one mutant.
    unique: dict[tuple[int, int, str], Mutant] = {}
    for mutant in mutants:
        unique.setdefault((mutant.start, mutant.end, mutant.replacement), mutant)
    return list(unique.values())


def describe(mutant: Mutant, source: str, line_starts: list[int]) -> None:
    import bisect
    first = bisect.bisect_right(line_starts, mutant.start) - 1
    last = bisect.bisect_right(line_starts, max(mutant.start, mutant.end - 1)) - 1
    begin = line_starts[first]
    stop = source.find("\n", line_starts[last])
    stop = len(source) if stop < 0 else stop
    mutant.line = first + 1
    mutant.before = source[begin:stop]
    mutant.after = (source[begin:mutant.start] + mutant.replacement + source[mutant.end:stop])


def read_source(path: Path) -> str:
    with path.open(encoding="utf-8", newline="") as stream:
        return stream.read()


def write_source(path: Path, text: str) -> None:
    with path.open("w", encoding="utf-8", newline="") as stream:
        stream.write(text)


def production_files() -> list[str]:
    return sorted(f for f in git_files() if f.endswith(PRODUCTION_SUFFIXES) and unit_of(f))


def git_files() -> list[str]:
    listed = subprocess.run(
        ["git", "-C", str(ROOT), "ls-files", "--cached", "--others", "--exclude-standard", "-z"],
        check=True, capture_output=True).stdout.decode()
    return [f for f in listed.split("\0") if f and (ROOT / f).is_file()]


def select_files(selectors: list[str]) -> list[str]:
    production = production_files()
    if not selectors:
        return production
    chosen: list[str] = []
    for selector in selectors:
        selector = selector.rstrip("/")
        try:
            relative = str((Path.cwd() / selector).resolve().relative_to(ROOT))
        except ValueError:
            relative = selector
        hits = [f for f in production
                if f == relative or f.startswith(relative + "/") or f == selector
                or Path(f).stem == selector or Path(f).name == selector
                or selector in f.split("/")[:-1]]
        if not hits and relative.startswith(STAND_IN_DIRS) and relative.endswith(
                PRODUCTION_SUFFIXES) and relative in git_files():
            hits = [relative]  # a stand-in's file, named
        if not hits:
            sys.exit(f"mutate: no production unit matches {selector!r}")
        chosen.extend(h for h in hits if h not in chosen)
    return chosen


# ----------------------------------------------------------------------------- accepted list


@dataclasses.dataclass
class Accepted:
    file: str
    before: str
    after: str
    why: str
    used: bool = False


def read_accepted(path: Path) -> list[Accepted]:
    if not path.exists():
        return []
    with path.open("rb") as stream:
        data = tomllib.load(stream)
    entries = []
    for entry in data.get("accepted", []):
        missing = {"file", "from", "to", "why"} - entry.keys()
        if missing:
            sys.exit(f"mutate: {path}: an entry lacks {sorted(missing)}: {entry}")
        entries.append(Accepted(entry["file"], entry["from"], entry["to"], entry["why"].strip()))
    return entries


# ----------------------------------------------------------------------------- running

ACTIVE_SESSIONS: set[int] = set()
ACTIVE_LOCK = threading.Lock()
STOP = threading.Event()


def limit_files(file_size_limit: int) -> None:
    """Limits every file this run and its children write (a changed loop can write
    without end) and turns core files off; the children inherit both limits."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def kill_session(session: int) -> None:
    """Kills every process of a session this script started (its leader's pid is the
    session id): the process group first, then any member that moved to a group of
    its own."""
    try:
        os.killpg(session, signal.SIGKILL)
    except ProcessLookupError:
        pass
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 3 and int(fields[3]) == session:
            try:
                os.kill(int(entry.name), signal.SIGKILL)
            except ProcessLookupError:
                pass


@dataclasses.dataclass
class RunResult:
    code: int | None  # None: timed out (or stopped)
    output: str
    seconds: float


def run_limited(command: list[str], cwd: Path, env: dict[str, str], timeout: float,
                log: Path) -> RunResult:
    began = time.monotonic()
    with log.open("wb") as out:
        process = subprocess.Popen(command, cwd=cwd, env=env, stdout=out,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   start_new_session=True)
        with ACTIVE_LOCK:
            ACTIVE_SESSIONS.add(process.pid)
        code: int | None
        try:
            while True:
                try:
                    code = process.wait(timeout=0.2)
                    break
                except subprocess.TimeoutExpired:
                    if STOP.is_set() or time.monotonic() - began > timeout:
                        code = None
                        break
        finally:
            kill_session(process.pid)  # also what it left behind after a normal end
            process.wait()
            with ACTIVE_LOCK:
                ACTIVE_SESSIONS.discard(process.pid)
    output = log.read_text(errors="replace")
    return RunResult(code, output, time.monotonic() - began)


def first_gtest_failure(output: str) -> str:
    match = re.search(r"^\[  FAILED  \] (\S+)", output, re.M)
    if match:
        return match.group(1)
    started = re.findall(r"^\[ RUN      \] (\S+)", output, re.M)
    where = started[-1] if started else "before any test"
    for pattern in ("AddressSanitizer", "runtime error", "LeakSanitizer"):
        if pattern in output:
            return f"{where} ({pattern})"
    return f"{where} (crashed or exited)"


def first_ctest_failure(output: str) -> str:
    listed = re.search(r"The following tests FAILED:\s*\n\s*\d+ - (.+?)\s*\(([^)]*)\)", output)
    if listed:
        return f"{listed.group(1)} ({listed.group(2)})"
    return "ctest failed"


def preset_environment(preset: str) -> dict[str, str]:
    """The environment of the named test preset, its inherited presets included."""
    data = json.loads((ROOT / "CMakePresets.json").read_text())
    presets = {p["name"]: p for p in data.get("testPresets", [])}
    env: dict[str, str] = {}

    def collect(name: str) -> None:
        preset_data = presets.get(name)
        if preset_data is None:
            return
        inherits = preset_data.get("inherits", [])
        for parent in [inherits] if isinstance(inherits, str) else inherits:
            collect(parent)
        env.update(preset_data.get("environment", {}))

    collect(preset)
    return env


class Worker:
    def __init__(self, index: int, args: argparse.Namespace, out: Path, sources: dict[str, str]):
        self.index = index
        self.args = args
        self.root = out / "work" / f"w{index}"
        self.src = self.root / "src"
        self.logs = self.root / "logs"
        self.tmp = self.root / "tmp"
        self.build = self.src / "build" / args.preset
        self.env = dict(os.environ)
        self.env.update(preset_environment(args.preset))
        self.env["TMPDIR"] = str(self.tmp)
        self.env["RLP_TEST_TMP"] = str(self.build / "test-tmp")
        self.stage2_numbers: dict[tuple, tuple[list[int], list[int]]] = {}
        self.ctest_list: list[dict] | None = None
        self.originals = sources
        self.test_timeout = 120.0
        self.dirty: str | None = None  # a file of the copy that holds a change
        self.last_file: str | None = None  # the file changed last: its object is fresh
        self.not_direct: set[str] = set()
        self.unit_timeouts: dict[str, float] = {}

    # -- the copy

    def sync(self, files: list[str]) -> None:
        """Makes the copy's tracked files equal to the working tree's, rewriting only
        those that differ so that the build stays incremental."""
        for relative in files:
            source = ROOT / relative
            target = self.src / relative
            kept = self.originals.get(relative)
            data = kept.encode() if kept is not None else source.read_bytes()
            if target.exists() and target.read_bytes() == data:
                continue
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
            shutil.copymode(source, target)

    def prepare(self, files: list[str]) -> str | None:
        for path in (self.src, self.logs, self.tmp):
            path.mkdir(parents=True, exist_ok=True)
        self.sync(files)
        configure = run_limited(["cmake", "--preset", self.args.preset], self.src, self.env,
                                600, self.logs / "configure.log")
        if configure.code != 0:
            return f"configure failed, see {self.logs / 'configure.log'}"
        built = self.build_copy(timeout=1800)
        if built.code != 0:
            return f"the unchanged sources do not build, see {self.logs / 'build.log'}"
        return None

    def build_copy(self, timeout: float) -> RunResult:
        return run_limited(["cmake", "--build", str(self.build), "-j", str(self.args.build_jobs)],
                           self.src, self.env, timeout, self.logs / "build.log")

    # -- the tests

    def unit_tests(self, file: str) -> list[str]:
        unit = unit_of(file)
        ordered = list(UNIT_FIRST.get(file, STAND_IN_FIRST.get(file, [])))
        ordered += [t for t in (unit.tests if unit else ()) if t not in ordered]
        return [t for t in ordered if (self.build / t).exists() and t not in self.not_direct]

    def listed_tests(self) -> list[dict]:
        if self.ctest_list is None:
            listed = subprocess.run(["ctest", "--test-dir", str(self.build),
                                     "--show-only=json-v1"], capture_output=True, check=True,
                                    env=self.env)
            self.ctest_list = json.loads(listed.stdout)["tests"]
        return self.ctest_list

    def ctest_numbers(self, file: str) -> tuple[list[int], list[int]]:
        """The numbers of the ctest tests named for the file's unit, and of every other
        ctest test that stage 1 has not run already."""
        unit_tests = self.unit_tests(file)
        unit = unit_of(file)
        named = set(unit.ctests if unit else ())
        key = (tuple(unit_tests), tuple(sorted(named)))
        if key not in self.stage2_numbers:
            run_first = {str(self.build / t) for t in unit_tests}
            first: list[int] = []
            rest: list[int] = []
            for number, test in enumerate(self.listed_tests(), start=1):
                if test.get("command") and test["command"][0] in run_first:
                    continue
                (first if test.get("name") in named else rest).append(number)
            self.stage2_numbers[key] = (first, rest)
        return self.stage2_numbers[key]

    def clear_test_files(self) -> None:
        for path in (self.tmp, self.build / "test-tmp"):
            shutil.rmtree(path, ignore_errors=True)
            path.mkdir(parents=True, exist_ok=True)

    def run_tests(self, file: str, timeout: float) -> tuple[str, str]:
        """('passed', '') or ('caught', what failed) or ('timeout', where)."""
        began = time.monotonic()
        self.clear_test_files()
        for test in self.unit_tests(file):
            left = min(timeout - (time.monotonic() - began), self.unit_timeouts.get(test, timeout))
            result = run_limited([str(self.build / test), "--gtest_fail_fast"],
                                 self.build, self.env, left, self.logs / "unit.log")
            name = Path(test).name
            if result.code is None:
                return ("timeout", name)
            if result.code != 0:
                return ("caught", f"{name}: {first_gtest_failure(result.output)}")
        for numbers in self.ctest_numbers(file):
            if not numbers:
                continue
            left = timeout - (time.monotonic() - began)
            command = ["ctest", "--test-dir", str(self.build), "--stop-on-failure",
                       "-j", str(self.args.ctest_jobs), "--timeout", str(self.args.test_timeout),
                       "-I", "0,0,0," + ",".join(map(str, numbers))]
            result = run_limited(command, self.build, self.env, left, self.logs / "ctest.log")
            if result.code is None:
                return ("timeout", "ctest")
            if result.code != 0:
                return ("caught", first_ctest_failure(result.output))
        return ("passed", "")

    def baseline(self) -> str | None:
        """Every test passes on the unchanged copy; sets the timeout from its time. An
        executable that fails when run whole (rather than one test per process, as ctest
        runs it) is left to the ctest stage."""
        began = time.monotonic()
        self.clear_test_files()
        for test in sorted({t for unit in UNITS for t in unit.tests}):
            if not (self.build / test).exists():
                continue
            result = run_limited([str(self.build / test), "--gtest_brief=1"], self.build,
                                 self.env, 900, self.logs / "unit.log")
            # An executable that hangs under a change is stopped long before the whole limit.
            self.unit_timeouts[test] = max(self.args.timeout / 4, 5 * result.seconds)
            if result.code != 0:
                self.not_direct.add(test)
                print(f"mutate: worker {self.index}: {test} fails when run whole; "
                      "ctest runs it", flush=True)
        result = run_limited(["ctest", "--test-dir", str(self.build), "-j",
                              str(self.args.ctest_jobs), "--timeout", str(self.args.test_timeout)],
                             self.build, self.env, 1800, self.logs / "ctest.log")
        if result.code != 0:
            return ("the unchanged sources fail their tests "
                    f"({first_ctest_failure(result.output)}); see {self.logs / 'ctest.log'}")
        self.test_timeout = max(self.args.timeout, 3 * (time.monotonic() - began) + 30)
        return None

    # -- one change

    def restore(self) -> None:
        if self.dirty is not None:
            write_source(self.src / self.dirty, self.originals[self.dirty])
            self.dirty = None

    def try_mutant(self, mutant: Mutant) -> None:
        began = time.monotonic()
        original = self.originals[mutant.file]
        target = self.src / mutant.file
        self.dirty = mutant.file
        write_source(target, mutant.apply(original))
        try:
            built = self.build_copy(timeout=self.args.build_timeout)
            if STOP.is_set():
                mutant.status = "pending"
                return
            if built.code != 0:
                mutant.status = "uncompiled"
                mutant.killer = "build" if built.code is not None else "build timed out"
                return
            status, what = self.run_tests(mutant.file, self.test_timeout)
            if STOP.is_set():
                mutant.status = "pending"
                return
            mutant.status = {"passed": "survived", "caught": "caught", "timeout": "timeout"}[status]
            mutant.killer = what
        finally:
            self.restore()
            mutant.seconds = time.monotonic() - began


# ----------------------------------------------------------------------------- the report


def summary(mutants: list[Mutant]) -> dict[str, int]:
    count = lambda *states: sum(1 for m in mutants if m.status in states)  # noqa: E731
    survived = [m for m in mutants if m.status == "survived"]
    return {
        "made": len(mutants),
        "compiled": count("caught", "timeout", "survived"),
        "uncompiled": count("uncompiled"),
        "caught": count("caught", "timeout"),
        "timeouts": count("timeout"),
        "survived": len(survived),
        "accepted": sum(1 for m in survived if m.accepted),
        "unjudged": sum(1 for m in survived if not m.accepted),
        "not run": count("pending"),
    }


def diff_of(mutant: Mutant) -> str:
    lines = difflib.unified_diff(mutant.before.splitlines(), mutant.after.splitlines(),
                                 lineterm="", n=0)
    body = [line for line in lines if not line.startswith(("---", "+++", "@@"))]
    return "\n".join(body)


def source_state() -> tuple[str, bool]:
    """The commit the sources are at, and whether the tree holds changes of its own."""
    head = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"],
                          capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain"],
                           capture_output=True, text=True).stdout.strip()
    return head, bool(dirty)


def write_report(out: Path, mutants: list[Mutant], accepted: list[Accepted],
                 args: argparse.Namespace, seconds: float, complete: bool,
                 sources: tuple[str, bool]) -> Path:
    """The report; `sources` is the state of the tree when the run read it."""
    figures = summary(mutants)
    head, dirty = sources
    lines = [
        "# Mutation run",
        "",
        f"Sources at {head}{' with uncommitted changes' if dirty else ''}; preset "
        f"`{args.preset}`; {args.workers} workers; {seconds / 60:.1f} min"
        f"{'' if complete else '; STOPPED before the end'}.",
        "",
        "| made | compiled | caught | of them by timeout | survived | accepted | to judge |",
        "|---:|---:|---:|---:|---:|---:|---:|",
        f"| {figures['made']} | {figures['compiled']} | {figures['caught']} | "
        f"{figures['timeouts']} | {figures['survived']} | {figures['accepted']} | "
        f"{figures['unjudged']} |",
        "",
    ]
    if figures["not run"]:
        lines += [f"{figures['not run']} changes were not run.", ""]
    def unit_name(file: str) -> str:
        unit = unit_of(file)
        return f"{unit.directory}/" + (", ".join(unit.files) if unit and unit.files else "") \
            if unit else "stand-in " + file
    for title, key in (("unit", unit_name), ("file", lambda file: file)):
        lines += [f"| {title} | made | compiled | caught | survived | accepted | to judge |",
                  "|---|---:|---:|---:|---:|---:|---:|"]
        for name in sorted({key(m.file) for m in mutants}):
            f = summary([m for m in mutants if key(m.file) == name])
            lines.append(f"| {name} | {f['made']} | {f['compiled']} | {f['caught']} | "
                         f"{f['survived']} | {f['accepted']} | {f['unjudged']} |")
        lines.append("")
    survivors = sorted((m for m in mutants if m.status == "survived"),
                       key=lambda m: (bool(m.accepted), m.file, m.line))
    lines += ["## Survivors", "",
              "Each passed every fast test. Judge each: a change that cannot alter behaviour "
              "goes into scripts/mutation-accepted.toml with the reason; any other is "
              "behaviour to hold with a test (or a fault to fix).", ""]
    for mutant in survivors:
        state = f"accepted: {mutant.accepted}" if mutant.accepted else "to judge"
        lines += [f"### {mutant.file}:{mutant.line} ({mutant.operator}) — {state}", "",
                  "```diff", diff_of(mutant), "```", ""]
    stale = [a for a in accepted if not a.used and any(m.file == a.file for m in mutants)]
    if stale and complete and not args.sample and not args.survivors:
        lines += ["## Accepted entries that matched no survivor", "",
                  "Either the change is caught now or the line changed: remove or update "
                  "the entry.", ""]
        for entry in stale:
            lines += [f"- {entry.file}: `{normalise(entry.before)}` → `{normalise(entry.after)}`"]
        lines.append("")
    report = out / "report.md"
    report.write_text("\n".join(lines))
    results = out / "results.json"
    results.write_text(json.dumps({
        "head": head, "preset": args.preset, "seconds": seconds, "complete": complete,
        "figures": figures,
        "mutants": [{k: v for k, v in dataclasses.asdict(m).items()
                     if k not in ("start", "end")} for m in mutants],
    }, indent=1))
    return report


# ----------------------------------------------------------------------------- main


def parse_args() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("units", nargs="*",
                        help="files or units to change (bootenv/config.cpp, config, provider, "
                             "ipmi_sel, tools); default: every shipped unit")
    parser.add_argument("-j", "--workers", type=int,
                        default=max(1, min(6, (os.cpu_count() or 2) // 2)),
                        help="parallel workers, each with its own copy and build (default %(default)s)")
    parser.add_argument("--sample", type=int, default=0,
                        help="run only this many changes, chosen at random")
    parser.add_argument("--seed", type=int, default=1, help="seed of --sample (default 1)")
    parser.add_argument("--operators", default=",".join(OPERATORS),
                        help="comma-separated kinds of change (default: all: %(default)s)")
    parser.add_argument("--survivors", nargs="?", type=Path, const=True, default=None,
                        metavar="RESULTS",
                        help="run only the changes that survived the last run (its "
                             "results.json in --out, or the RESULTS file given)")
    parser.add_argument("--list", action="store_true", help="print the changes and stop")
    parser.add_argument("--units", action="store_true", dest="show_units",
                        help="print the units and the tests that hold each (a Markdown table)")
    parser.add_argument("--preset", default="dev",
                        help="configure preset of the worker builds (default %(default)s)")
    parser.add_argument("--build-jobs", type=int, default=3, help="ninja jobs per worker")
    parser.add_argument("--ctest-jobs", type=int, default=2, help="ctest jobs per worker")
    parser.add_argument("--timeout", type=float, default=60,
                        help="least time in seconds for one change's tests (default %(default)s; "
                             "raised to three times the unchanged tests' time plus 30 s)")
    parser.add_argument("--test-timeout", type=int, default=60,
                        help="ctest's limit per test in seconds (default %(default)s)")
    parser.add_argument("--build-timeout", type=float, default=600,
                        help="limit of one rebuild in seconds (default %(default)s)")
    parser.add_argument("--max-file-mb", type=int, default=2048,
                        help="largest file a build or test may write, in MiB (default %(default)s)")
    parser.add_argument("--accepted", type=Path, default=DEFAULT_ACCEPTED,
                        help="list of accepted survivors (default %(default)s)")
    parser.add_argument("--out", type=Path, default=DEFAULT_OUT,
                        help="report and work directory (default %(default)s)")
    return parser.parse_args()


def main() -> int:
    args = parse_args()
    if args.show_units:
        print(units_table())
        return 0
    operators = set(args.operators.split(","))
    unknown = operators - set(OPERATORS)
    if unknown:
        sys.exit(f"mutate: unknown operators {sorted(unknown)}; known: {', '.join(OPERATORS)}")
    files = select_files(args.units)
    # Read once: the changes are made to these texts, whatever happens to the tree later.
    sources_read = source_state()
    sources = {file: read_source(ROOT / file) for file in files}
    mutants: list[Mutant] = []
    for file in files:
        unit = unit_of(file)
        allowed = operators & unit.operators if unit and unit.operators else operators
        mutants += generate(file, sources[file], allowed)

    out = args.out.resolve()
    if args.survivors:
        previous = out / "results.json" if args.survivors is True else args.survivors
        if not previous.exists():
            sys.exit(f"mutate: no earlier results in {previous}")
        wanted = {(m["file"], normalise(m["before"]), normalise(m["after"]))
                  for m in json.loads(previous.read_text())["mutants"] if m["status"] == "survived"}
        mutants = [m for m in mutants if m.key in wanted]
    if args.sample and args.sample < len(mutants):
        mutants = random.Random(args.seed).sample(mutants, args.sample)
    # Neighbouring changes of one file rebuild one object: keep them together.
    mutants.sort(key=lambda m: (m.file, m.start, m.replacement))

    if args.list:
        for mutant in mutants:
            print(f"{mutant.file}:{mutant.line} [{mutant.operator}]")
            print("  " + diff_of(mutant).replace("\n", "\n  "))
        print(f"{len(mutants)} changes")
        return 0
    if not mutants:
        print("mutate: nothing to change")
        return 0

    accepted = read_accepted(args.accepted)
    out.mkdir(parents=True, exist_ok=True)
    # Two runs on one work directory would rewrite each other's copies and builds.
    run_lock = (out / "run.lock").open("w")
    try:
        fcntl.flock(run_lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        sys.exit(f"mutate: another run is using {out}; wait for it or give --out")
    limit_files(args.max_file_mb * 1024 * 1024)
    tracked = git_files()
    workers = [Worker(i, args, out, sources) for i in range(max(1, min(args.workers, len(mutants))))]
    print(f"mutate: {len(mutants)} changes over {len(files)} files, {len(workers)} workers, "
          f"preset {args.preset}; report in {out / 'report.md'}", flush=True)

    def on_signal(signum, _frame):
        STOP.set()
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_signal)
    began = time.monotonic()
    queue = list(mutants)
    queue_lock = threading.Lock()
    done = [0]
    failures: list[str] = []

    def work(worker: Worker) -> None:
        problem = worker.prepare(tracked) or worker.baseline()
        if problem is not None:
            failures.append(f"worker {worker.index}: {problem}")
            STOP.set()
            return
        try:
            while not STOP.is_set():
                with queue_lock:
                    if not queue:
                        return
                    # Stay on the file this worker changed last when it can.
                    pick = next((i for i, m in enumerate(queue) if m.file == worker.last_file), 0)
                    mutant = queue.pop(pick)
                worker.last_file = mutant.file
                worker.try_mutant(mutant)
                with queue_lock:
                    done[0] += 1
                    if mutant.status == "survived":
                        print(f"  survived: {mutant.file}:{mutant.line} [{mutant.operator}] "
                              f"{normalise(mutant.after)}", flush=True)
                    if done[0] % 25 == 0:
                        elapsed = time.monotonic() - began
                        print(f"  {done[0]}/{len(mutants)} done, {elapsed / 60:.1f} min",
                              flush=True)
        finally:
            worker.restore()

    threads = [threading.Thread(target=work, args=(w,), daemon=True) for w in workers]
    complete = False
    try:
        for thread in threads:
            thread.start()
        while any(t.is_alive() for t in threads):
            for thread in threads:
                thread.join(timeout=0.5)
        complete = not STOP.is_set()
    except KeyboardInterrupt:
        STOP.set()
        print("\nmutate: stopping; killing the running builds and tests", flush=True)
        with ACTIVE_LOCK:
            sessions = list(ACTIVE_SESSIONS)
        for session in sessions:
            kill_session(session)
        for thread in threads:
            thread.join(timeout=30)
    finally:
        for worker in workers:
            worker.restore()

    for failure in failures:
        print(f"mutate: {failure}", file=sys.stderr)
    if failures:
        return 2

    by_key: dict[tuple[str, str, str], list[Accepted]] = {}
    for entry in accepted:
        by_key.setdefault((entry.file, normalise(entry.before), normalise(entry.after)),
                          []).append(entry)
    for mutant in mutants:
        for entry in by_key.get(mutant.key, []):
            if mutant.status == "survived":
                mutant.accepted = entry.why
            entry.used = entry.used or mutant.status == "survived"

    seconds = time.monotonic() - began
    report = write_report(out, mutants, accepted, args, seconds, complete, sources_read)
    figures = summary(mutants)
    print(f"mutate: made {figures['made']}, compiled {figures['compiled']}, caught "
          f"{figures['caught']} ({figures['timeouts']} by timeout), survived "
          f"{figures['survived']} ({figures['accepted']} accepted, {figures['unjudged']} to "
          f"judge) in {seconds / 60:.1f} min; {report}")
    return 0 if complete else 130


if __name__ == "__main__":
    sys.exit(main())
