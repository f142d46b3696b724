#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""Checks README.md and docs/*.md against the code, so that no page names a thing
that does not exist or leaves out one that does:

  exports   every name of exports.map is named on its job's page (docs/provider.md or
            docs/environment.md); a name in the docs that looks like an export is one;
            the generated export list (docs/building.md) is up to date
  tools     the table of docs/tools.md lists exactly the executables under tools/, and each
            tool's section there names every option of its manual page's OPTIONS; its table
            of fw_envcheck's findings lists exactly the identifiers of the tool's code and
            of its JSON schema
  scripts   the table of docs/developing.md lists every file in scripts/; every
            scripts/NAME in the docs exists
  presets   the table of docs/developing.md lists exactly the visible configure
            presets; every "--preset NAME" in the docs names a preset of its kind
  options   the table of docs/building.md lists exactly the CMake options and cache
            settings of the project; every -DNAME in the docs is one (or CMake's own)
  names     every RLP_, FLASHSIM_ or KTIER_ name in the docs occurs in the code
  paths     every repository path in the docs exists
  links     every relative link resolves, anchors included; README links every page
  lists     the simulator's fault operations (docs/flashsim.md) are those of its name table;
            the power-cut table (docs/reliability.md) gives, row by row, the load sequences
            that the power-cut sweep holds; its hostile-environment table lists the rows of
            the hostile tests, in their order
  man pages every tool CMake builds has one beside it; its OPTIONS are the options of
            TOOL --help and its EXIT STATUS the statuses --help gives; its FILES exist in
            the code and name the configuration file when the tool runs the environment
            commands; such a tool's page describes their lock as the code takes it (shared
            or exclusive, on what, how long a run waits, the message); no page puts the lock
            anywhere else

Timings are never compared. usage: check_docs.py [--root DIR] [--build-dir DIR] [--write]
--write rewrites the generated parts; without it, exit status 1 when anything is wrong.
The tools are configured and built natively in the build directory (default build/doccheck),
without tests, to run their --help.
"""
import argparse
import dataclasses
import glob
import json
import os
import re
import subprocess
import sys

PAGES = "docs"
GENERATED_BEGIN = "<!-- generated from exports.map by scripts/check_docs.py --write; do not edit -->"
GENERATED_END = "<!-- end of generated part -->"
EXPORTS_PAGE = "docs/building.md"
TOOLS_PAGE = "docs/tools.md"
DEVELOPING_PAGE = "docs/developing.md"
OPTIONS_PAGE = "docs/building.md"
# Export families and the page that must name each of their exports.
ENVIRONMENT_EXPORT = re.compile(r"^(fw_|default_environment)")
FAMILY_PAGES = {"environment": "docs/environment.md", "provider": "docs/provider.md"}
# What an export of either family looks like where the docs name one.
EXPORT_LIKE = re.compile(
    r"(?<![\w.])(IPMI_RecordLogProvider\w+|makeRecordLog\w*|fw_(?:get|set|print)env\w*"
    r"|default_environment\w*)(?![\w.])")
OUR_NAME = re.compile(r"(?<!\w)((?:RLP|FLASHSIM|KTIER)_[A-Z0-9_]+)(?!\w)")
TOP_DIRS = ("bootenv", "provider", "cmpi", "sel", "common", "platform", "tools", "tests", "scripts", "deploy", "cmake",
            "include", "bench", "docs", ".ci")
REPO_PATH = re.compile(r"(?<![\w./<-])((?:%s)/[\w./+<>*-]*)" % "|".join(re.escape(d) for d in TOP_DIRS))
PRESET_USE = re.compile(r"\b(cmake\s+--build|ctest|cmake)\s+(?:--\S+\s+)*--preset[= ]([\w.-]+)")
DEFINE_USE = re.compile(r"(?<![\w-])-D([A-Za-z_][A-Za-z0-9_]*)")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
# Lists that a page repeats from the code, and where the code keeps them.
FLASH_OPS_SOURCE = "platform/flashsim/world.cpp"
FLASH_OPS_PAGE = "docs/flashsim.md"
FLASH_OPS_LIST = re.compile(r"OP is one of\s+`([^`]+)`")
POWERCUT_SOURCE = "tests/powercut/powercut_test.cpp"
POWERCUT_PAGE = "docs/reliability.md"
POWERCUT_HEADER = "Loads, copy 0 current"
LOADS = re.compile(r'"([odns ]+)"')
# The hostile-environment tables: each test file's rows, in order, in the page's tables
# headed "Path | Neighbour".
HOSTILE_SOURCES = ["tests/hostile/bootenv_paths_test.cpp"]
HOSTILE_PAGE = "docs/reliability.md"
HOSTILE_ROW = re.compile(r'\{"(\w+)",\s*"(\w+)",')
# The health check's findings: the identifiers its code gives, its JSON schema's list and the
# tools page's table headed "Finding".
FINDINGS_SOURCE = "tools/fw_envcheck/check.cpp"
FINDINGS_SCHEMA = "tools/fw_envcheck/fw_envcheck.schema.json"
FINDING_ID = re.compile(r'"((?:config|device|lock|load|copy|redundancy|defaults)\.[a-z-]+)"')
# The manual pages, and the facts of the code they are held to: the options and exit
# statuses each tool's --help gives, the configuration file, and the cross-process lock of
# the environment commands (what is locked, how, and how long a run waits for it).
MAN_PAGE = re.compile(r"\.[1-9]$")
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")
EXIT_STATUS = re.compile(r"Exit status(.*?)\.(?:\s|$)", re.S)
STATUS_NUMBER = re.compile(r"(?<![\w.])(\d+)(?![\w.])")
CONFIG_SOURCE = "bootenv/env_state.h"
CONFIG_PATH = re.compile(r"config_?file_?path\s*\[\]\s*=\s*\"([^\"]+)\"", re.I)
WAIT_SOURCE = "bootenv/session.h"
WAIT_SECONDS = re.compile(r"lock_?wait_?seconds\s*=\s*(\d+)", re.I)
LOCK_SOURCE = "bootenv/lock.cpp"
LOCK_MESSAGE_ARGUMENT = re.compile(r'"Cannot lock %s[^"]*"\s*,\s*([^,)]+)')
COMMAND_SOURCES = "bootenv/*.cpp"
COMMAND_DEFINITION = re.compile(r"RLP_EXPORT\b[^(;{]*?\b(fw_\w+)\s*\(")
COMMAND_LOCK_MODE = re.compile(r"\bbegin\s*\(\s*lock_?mode::k?(\w+)", re.I)
COMMAND_CALL = re.compile(r"(?<![\w\"])(fw_\w+)\s*\(")
DIRECT_LOCK = re.compile(r"\block_environment\s*\([^;]*?lock_?mode::k?(\w+)", re.I)
# "a shared lock (flock) on the first configured device node": what a sentence locks.
# (The object ends at a stop, a comma or a parenthesis; a dot inside a path does not end it.)
LOCK_ON = re.compile(r"\block\b(?:\s*\([^)]*\))?\s+(?:is\s+)?(?:held\s+)?on\s+"
                     r"((?:[^.;,(]|[.,](?=[\w/]))+)", re.I)
LOCK_KIND = re.compile(r"\b(shared|exclusive)\s+lock\b", re.I)
LOCK_MESSAGE = re.compile(r"Cannot lock (\S+?):")
SECONDS = re.compile(r"\b(\d+)\s+seconds?\b")


def read_text(path, errors="strict"):
    with open(path, encoding="utf-8", errors=errors) as f:
        return f.read()


@dataclasses.dataclass
class Facts:
    exports: list       # names, in exports.map order
    tools: set          # executable targets under tools/
    tool_dirs: dict     # tools/<dir> -> names of the executables built there
    scripts: set        # file names in scripts/
    presets: dict       # kind ("configure", "build", "test") -> names; configure: visible only
    options: set        # option() and non-forced cache settings of our CMake files
    code_text: str      # every file outside the docs, for the RLP_... names
    flash_ops: list     # the simulator's fault operations, in its table's order
    powercut_loads: list  # per layout of the power-cut sweep: its load sequences, per copy
    hostile_rows: list = dataclasses.field(default_factory=list)  # (path family, neighbour)
    finding_ids: dict = dataclasses.field(default_factory=dict)  # source -> identifiers
    tool_sources: dict = dataclasses.field(default_factory=dict)  # tool -> its source files
    tool_help: dict = dataclasses.field(default_factory=dict)  # tool -> its --help, or None
    lock: dict = dataclasses.field(default_factory=dict)  # read_lock_facts()


@dataclasses.dataclass
class Problem:
    where: str
    text: str
    subject: str = ""  # what is wrong, so that two checks report it once per place

    def __str__(self):
        return "%s: %s" % (self.where, self.text)


# --- facts from the code ------------------------------------------------------------

def read_exports(root):
    text = read_text(os.path.join(root, "exports.map"))
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    m = re.search(r"global:(.*?)(?:local:|\})", text, flags=re.S)
    return re.findall(r"([A-Za-z_]\w*)\s*;", m.group(1)) if m else []


def family(name):
    return "environment" if ENVIRONMENT_EXPORT.match(name) else "provider"


def read_presets(root):
    data = json.loads(read_text(os.path.join(root, "CMakePresets.json")))
    return {
        "configure": {p["name"] for p in data.get("configurePresets", []) if not p.get("hidden")},
        "build": {p["name"] for p in data.get("buildPresets", []) if not p.get("hidden")},
        "test": {p["name"] for p in data.get("testPresets", []) if not p.get("hidden")},
    }


def cmake_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if d not in ("build", ".git", ".deps", "docs")]
        for f in filenames:
            if f == "CMakeLists.txt" or f.endswith(".cmake"):
                yield os.path.join(dirpath, f)


def read_options(root):
    options = set()
    for path in cmake_files(root):
        text = re.sub(r"#[^\n]*", "", read_text(path))
        options.update(re.findall(r"\boption\s*\(\s*(\w+)", text))
        for m in re.finditer(r"\bset\s*\(\s*(\w+)([^)]*)\)", text):
            args = m.group(2)
            if re.search(r"\bCACHE\b", args) and not re.search(r"\b(FORCE|INTERNAL)\b", args):
                options.add(m.group(1))
    return options


def read_scripts(root):
    folder = os.path.join(root, "scripts")
    return {f for f in os.listdir(folder)
            if os.path.isfile(os.path.join(folder, f)) and not f.endswith(".pyc")}


def read_code_text(root):
    parts = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames
                       if d not in ("build", ".git", ".deps", "docs", "corpus", "regressions",
                                    "__pycache__")]
        for f in filenames:
            path = os.path.join(dirpath, f)
            if os.path.relpath(path, root) == "README.md" or MAN_PAGE.search(f):
                continue  # the docs, which are what is checked
            try:
                parts.append(read_text(path, errors="replace"))
            except OSError:
                pass
    return "\n".join(parts)


def read_flash_ops(root):
    """The operations the simulator can fail, from its name table."""
    text = read_text(os.path.join(root, FLASH_OPS_SOURCE))
    m = re.search(r"kOpNames\[[^\]]*\]\s*=\s*\{(.*?)\};", text, flags=re.S)
    return re.findall(r'"(\w+)"', m.group(1)) if m else []


def read_powercut_loads(root):
    """What the power-cut sweep's reboots load, per layout: each layout's braced list of
    load sequences (strings of o, n, d, s), in the order of its layout table."""
    text = read_text(os.path.join(root, POWERCUT_SOURCE))
    m = re.search(r"kLayouts\[\]\s*=\s*\{(.*?)\n\};", text, flags=re.S)
    body = re.sub(r"//[^\n]*", "", m.group(1)) if m else ""
    return [tuple(LOADS.findall(group))
            for group in re.findall(r'\{(\s*"[odns ]+"(?:\s*,\s*"[odns ]+")*\s*)\}', body)]


def read_hostile_rows(root):
    """The rows of the hostile-environment tables, (path family, neighbour), from each test
    file's rows() function, in order."""
    rows = []
    for source in HOSTILE_SOURCES:
        text = read_text(os.path.join(root, source))
        m = re.search(r"\brows\(\)\s*\{(.*?)\n\}", text, flags=re.S)
        rows += HOSTILE_ROW.findall(m.group(1)) if m else []
    return rows


def read_tools(root, build_dir):
    """Executable targets whose CMakeLists.txt lies under tools/, from CMake's file API
    (one configure of the library and the tools, without tests)."""
    query = os.path.join(build_dir, ".cmake", "api", "v1", "query")
    os.makedirs(query, exist_ok=True)
    with open(os.path.join(query, "codemodel-v2"), "w"):
        pass
    generator = ["-G", "Ninja"] if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")) \
        else []
    run = subprocess.run(["cmake", "-S", root, "-B", build_dir, *generator,
                          "-DRLP_BUILD_TESTS=OFF"], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("check_docs: cmake configure failed:\n" + run.stdout + run.stderr)
    reply = os.path.join(build_dir, ".cmake", "api", "v1", "reply")
    index = json.loads(read_text(sorted(glob.glob(os.path.join(reply, "index-*.json")))[-1]))
    codemodel_file = next(o["jsonFile"] for o in index["objects"] if o["kind"] == "codemodel")
    codemodel = json.loads(read_text(os.path.join(reply, codemodel_file)))
    tools, tool_dirs, sources, artifacts = set(), {}, {}, {}
    for target in codemodel["configurations"][0]["targets"]:
        info = json.loads(read_text(os.path.join(reply, target["jsonFile"])))
        source = info["paths"]["source"]
        if info["type"] == "EXECUTABLE" and (source == "tools" or source.startswith("tools/")):
            tools.add(info["name"])
            tool_dirs.setdefault(source, set()).add(info["name"])
            # Its own source files (objects of the libraries it takes in are not).
            sources[info["name"]] = [s["path"] for s in info.get("sources", [])
                                     if not s.get("isGenerated") and not os.path.isabs(s["path"])
                                     and re.search(r"\.(c|cc|cpp|cxx)$", s["path"])]
            artifacts[info["name"]] = os.path.join(build_dir, info["artifacts"][0]["path"])
    return tools, tool_dirs, sources, artifacts


def read_tool_help(build_dir, artifacts):
    """Each tool built in BUILD_DIR and run with --help: its standard output, or None when it
    does not exit with 0."""
    if not artifacts:
        return {}
    run = subprocess.run(["cmake", "--build", build_dir, "--target", *sorted(artifacts)],
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("check_docs: building the tools failed:\n" + run.stdout + run.stderr)
    helps = {}
    for name, path in artifacts.items():
        out = subprocess.run([path, "--help"], capture_output=True, text=True, timeout=60)
        helps[name] = out.stdout if out.returncode == 0 else None
    return helps


def read_lock_facts(root):
    """What the code says of the configuration file and the environment commands' lock:
    config (the file's path), wait (seconds a run waits for another's lock), on ("node":
    the first configured device node, or "config": the configuration file, by what the
    lock's failure message names), modes (export -> "shared" or "exclusive"). A fact that
    cannot be found is missing from the result."""
    facts = {"modes": {}}
    for key, source, pattern in (("config", CONFIG_SOURCE, CONFIG_PATH),
                                 ("wait", WAIT_SOURCE, WAIT_SECONDS),
                                 ("on", LOCK_SOURCE, LOCK_MESSAGE_ARGUMENT)):
        try:
            m = pattern.search(read_text(os.path.join(root, source)))
        except OSError:
            m = None
        if m:
            facts[key] = m.group(1).strip()
    if "wait" in facts:
        facts["wait"] = int(facts["wait"])
    if "on" in facts:
        argument = facts["on"].lower()
        facts["on"] = "config" if "config" in argument else "node"
    for path in sorted(glob.glob(os.path.join(root, COMMAND_SOURCES))):
        text = read_text(path)
        starts = [(m.start(), m.group(1)) for m in COMMAND_DEFINITION.finditer(text)]
        for (start, name), (end, _) in zip(starts, starts[1:] + [(len(text), "")]):
            mode = COMMAND_LOCK_MODE.search(text, start, end)
            if mode:
                facts["modes"][name] = mode.group(1).lower()
    return facts


def read_finding_ids(root):
    """The health check's finding identifiers, from its code and from its JSON schema."""
    found = {}
    source = os.path.join(root, FINDINGS_SOURCE)
    if os.path.exists(source):
        found[FINDINGS_SOURCE] = set(FINDING_ID.findall(read_text(source)))
    schema = os.path.join(root, FINDINGS_SCHEMA)
    if os.path.exists(schema):
        finding = json.loads(read_text(schema))["properties"]["findings"]["items"]
        found[FINDINGS_SCHEMA] = set(finding["properties"]["id"]["enum"])
    return found


def gather(root, build_dir):
    tools, tool_dirs, sources, artifacts = read_tools(root, build_dir)
    return Facts(exports=read_exports(root), tools=tools, tool_dirs=tool_dirs,
                 scripts=read_scripts(root), presets=read_presets(root),
                 options=read_options(root), code_text=read_code_text(root),
                 flash_ops=read_flash_ops(root), powercut_loads=read_powercut_loads(root),
                 hostile_rows=read_hostile_rows(root), finding_ids=read_finding_ids(root),
                 tool_sources=sources, tool_help=read_tool_help(build_dir, artifacts),
                 lock=read_lock_facts(root))


# --- the docs ---------------------------------------------------------------------------

def doc_files(root):
    files = ["README.md"] + sorted(os.path.relpath(p, root)
                                   for p in glob.glob(os.path.join(root, PAGES, "*.md")))
    return [f for f in files if os.path.exists(os.path.join(root, f))]


def read_pages(root):
    return {f: read_text(os.path.join(root, f)) for f in doc_files(root)}


def line_of(text, index):
    return text.count("\n", 0, index) + 1


def without_code_blocks(text):
    """The text with fenced code blocks blanked out (line numbers kept)."""
    return re.sub(r"^```.*?^```", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text,
                  flags=re.S | re.M)


def slug(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(text):
    seen, result = {}, set()
    for m in re.finditer(r"^#{1,6}\s+(.*?)\s*#*\s*$", without_code_blocks(text), flags=re.M):
        base = slug(m.group(1))
        n = seen.get(base, 0)
        seen[base] = n + 1
        result.add(base if n == 0 else "%s-%d" % (base, n))
    return result


def table_rows(text, is_header):
    """(line number, cells) of each body row of the tables whose header row IS_HEADER accepts
    (a function of the header's cells); separator rows are left out."""
    rows, in_table = [], False
    for lineno, line in enumerate(text.split("\n"), 1):
        if not line.startswith("|"):
            in_table = False
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if not in_table:
            in_table = is_header(cells)
        elif not set("".join(cells)) <= set("-: "):
            rows.append((lineno, cells))
    return rows


def first_column(text, header):
    """Backticked names in the first column of the tables whose first header cell is HEADER."""
    return [(n, lineno) for lineno, cells in table_rows(text, lambda cells: cells[0] == header)
            for n in re.findall(r"`([^`]+)`", cells[0])]


def generated_exports(exports):
    rows = []
    for job, label in (("provider", "record-log provider"), ("environment", "boot-loader environment")):
        names = [n for n in exports if family(n) == job]
        rows.append("| %s (%d) | %s |" % (label, len(names), ", ".join("`%s`" % n for n in names)))
    return "\n".join([GENERATED_BEGIN, "| Job | Exports |", "|---|---|", *rows, GENERATED_END])


def generated_span(text):
    start = text.find(GENERATED_BEGIN)
    end = text.find(GENERATED_END, start)
    return (start, end + len(GENERATED_END)) if start >= 0 and end >= 0 else None


MUTATION_PAGE = "docs/reliability.md"
MUTATION_BEGIN = "<!-- generated by scripts/mutate.py --units"
MUTATION_END = "<!-- end of generated part -->"


def mutation_units(root):
    """The table of units and their tests, as scripts/mutate.py --units prints it."""
    run = subprocess.run([sys.executable, os.path.join(root, "scripts", "mutate.py"), "--units"],
                         capture_output=True, text=True)
    return run.stdout.strip() if run.returncode == 0 else None


def mutation_span(text):
    """Where the generated table lies: the lines between its two marker lines."""
    start = text.find(MUTATION_BEGIN)
    if start < 0:
        return None
    body = text.find("\n", start) + 1
    end = text.find(MUTATION_END, body)
    return (body, end) if body > 0 and end >= 0 else None


def check_mutation_units(root, pages):
    text = pages.get(MUTATION_PAGE, "")
    span = mutation_span(text)
    if span is None:
        return [Problem(MUTATION_PAGE, "has no generated table of the mutation units")]
    table = mutation_units(root)
    if table is None:
        return [Problem("scripts/mutate.py", "--units fails")]
    if text[span[0]:span[1]].strip() != table:
        return [Problem("%s:%d" % (MUTATION_PAGE, line_of(text, span[0])),
                        "the mutation units differ from scripts/mutate.py --units "
                        "(scripts/check_docs.py --write rewrites them)")]
    return []


def write_generated(root, facts):
    path = os.path.join(root, EXPORTS_PAGE)
    text = read_text(path)
    span = generated_span(text)
    if span is None:
        sys.exit("check_docs: %s has no generated part (%s ... %s)"
                 % (EXPORTS_PAGE, GENERATED_BEGIN, GENERATED_END))
    new = text[:span[0]] + generated_exports(facts.exports) + text[span[1]:]
    if new != text:
        with open(path, "w") as f:
            f.write(new)
        print("check_docs: rewrote the export list in " + EXPORTS_PAGE)
    path = os.path.join(root, MUTATION_PAGE)
    text = read_text(path)
    span, table = mutation_span(text), mutation_units(root)
    if span is not None and table is not None:
        new = text[:span[0]] + table + "\n" + text[span[1]:]
        if new != text:
            with open(path, "w") as f:
                f.write(new)
            print("check_docs: rewrote the mutation units in " + MUTATION_PAGE)


# --- the checks -----------------------------------------------------------------------

def check_exports(pages, facts):
    problems = []
    exports = set(facts.exports)
    for job, page in FAMILY_PAGES.items():
        text = pages.get(page, "")
        for name in facts.exports:
            if family(name) == job and not re.search(r"(?<!\w)%s(?!\w)" % re.escape(name), text):
                problems.append(Problem(page, "export %s (exports.map) is not named on this page"
                                        % name))
    for page, text in pages.items():
        for m in EXPORT_LIKE.finditer(text):
            name = m.group(1)
            if name not in exports and name not in facts.tools and not name.endswith("_test"):
                problems.append(Problem("%s:%d" % (page, line_of(text, m.start())),
                                        "names %s, which exports.map does not export" % name))
    text = pages.get(EXPORTS_PAGE, "")
    span = generated_span(text)
    if span is None:
        problems.append(Problem(EXPORTS_PAGE, "the generated export list is missing (run "
                                "python3 scripts/check_docs.py --write after adding its markers)"))
    elif text[span[0]:span[1]] != generated_exports(facts.exports):
        listed = set(re.findall(r"`(\w+)`", text[span[0]:span[1]]))
        detail = []
        if exports - listed:
            detail.append("lacks " + ", ".join(sorted(exports - listed)))
        if listed - exports:
            detail.append("lists " + ", ".join(sorted(listed - exports)) + " not in exports.map")
        problems.append(Problem("%s:%d" % (EXPORTS_PAGE, line_of(text, span[0])),
                                "the export list is out of date (%s); run python3 "
                                "scripts/check_docs.py --write"
                                % ("; ".join(detail) or "order or layout")))
    return problems


def check_table(pages, page, header, actual, what, source):
    """The first column of PAGE's HEADER table holds exactly ACTUAL."""
    problems = []
    text = pages.get(page, "")
    listed = first_column(text, header)
    if not listed:
        return [Problem(page, "has no table headed '%s' listing the %s" % (header, what))]
    names = {n for n, _ in listed}
    for name, lineno in listed:
        if name not in actual:
            problems.append(Problem("%s:%d" % (page, lineno),
                                    "lists %s `%s`, which is not in %s" % (what[:-1], name, source),
                                    name))
    for name in sorted(actual - names):
        problems.append(Problem(page, "the '%s' table lacks `%s` (found in %s)"
                                % (header, name, source)))
    return problems


def check_scripts(pages, facts):
    problems = check_table(pages, DEVELOPING_PAGE, "Script",
                           {"scripts/" + name for name in facts.scripts}, "scripts", "scripts/")
    return problems


def check_presets(pages, facts):
    problems = check_table(pages, DEVELOPING_PAGE, "Preset", facts.presets["configure"],
                           "presets", "CMakePresets.json")
    for page, text in pages.items():
        for m in PRESET_USE.finditer(text):
            tool, name = " ".join(m.group(1).split()), m.group(2)
            if name.isupper() or name.startswith("<"):
                continue  # a placeholder such as NAME
            kind = "test" if tool == "ctest" else "build" if tool == "cmake --build" else "configure"
            if name not in facts.presets[kind]:
                problems.append(Problem("%s:%d" % (page, line_of(text, m.start())),
                                        "'%s --preset %s': CMakePresets.json has no %s preset %s"
                                        % (tool, name, kind, name)))
    return problems


def check_options(pages, facts):
    problems = check_table(pages, OPTIONS_PAGE, "Option", facts.options, "options",
                           "the CMake files")
    for page, text in pages.items():
        for m in DEFINE_USE.finditer(text):
            name = m.group(1)
            if name.startswith("CMAKE_") or name in facts.options or not name.isupper() \
                    or name.endswith("_"):
                continue  # CMake's own, ours, or a compiler definition such as -D_FILE...
            if name.startswith("RLP_"):
                problems.append(Problem("%s:%d" % (page, line_of(text, m.start())),
                                        "names option -D%s, which no CMake file defines" % name))
    return problems


def check_names(pages, facts):
    problems = []
    known = set(OUR_NAME.findall(facts.code_text))
    for page, text in pages.items():
        for m in OUR_NAME.finditer(text):
            if m.group(1) not in known:
                problems.append(Problem("%s:%d" % (page, line_of(text, m.start())),
                                        "names %s, which occurs nowhere in the code" % m.group(1)))
    return problems


def check_tools(pages, facts):
    return check_table(pages, TOOLS_PAGE, "Tool", facts.tools, "tools", "tools/")


def man_page_options(text):
    """The options a manual page's OPTIONS section lists: the first words of each .TP item."""
    section = re.search(r"^\.SH OPTIONS\n(.*?)(?=^\.SH )", text, re.S | re.M)
    options = []
    if section:
        lines = section.group(1).splitlines()
        for i, line in enumerate(lines[:-1]):
            if line.startswith(".TP"):
                for option in re.findall(r"(?<![\w-])((?:\\-){1,2}[A-Za-z][\w-]*)", lines[i + 1]):
                    options.append(option.replace("\\-", "-"))
    return options


def tool_section(text, tool):
    """The part of the tools page from the first heading that names the tool to the next one."""
    match = re.search(r"^#+ [^\n]*\b%s\b[^\n]*\n(.*?)(?=^#+ |\Z)" % re.escape(tool), text,
                      re.S | re.M)
    return match.group(1) if match else None


def check_tool_options(root, pages, facts):
    """Every option of a tool (listed by its manual page and its --help alike) is named in the
    tool's section of the tools page, or in the page's introduction, which speaks for every
    tool (-h, --help, --version)."""
    problems = []
    text = pages.get(TOOLS_PAGE, "")
    intro = re.split(r"^## ", text, maxsplit=1, flags=re.M)[0]
    for folder, names in sorted(facts.tool_dirs.items()):
        for tool in sorted(names):
            page = os.path.join(root, folder, tool + ".1")
            if not os.path.exists(page):
                continue
            section = tool_section(text, tool)
            if section is None:
                # A tool the page does not name at all is check_tools' to report.
                if "`%s`" % tool in text:
                    problems.append(Problem(TOOLS_PAGE, "has no section for `%s`" % tool))
                continue
            # The options its manual page lists that the tool really has (its --help): a
            # manual page that differs from --help is check_man_pages' to report.
            help_text = facts.tool_help.get(tool)
            options = man_page_options(read_text(page))
            if help_text:
                options = [o for o in options if o in set(OPTION.findall(help_text))]
            for option in options:
                named = r"(?<![\w-])%s(?![\w-])" % re.escape(option)
                if not re.search(named, section) and not re.search(named, intro):
                    problems.append(Problem(TOOLS_PAGE, "the section of `%s` does not name its "
                                            "option `%s`" % (tool, option), tool + option))
    return problems


def check_findings(pages, facts):
    """The tools page's findings table, the health check's code and its schema name the same."""
    problems = []
    for source, ids in sorted(facts.finding_ids.items()):
        problems += check_table(pages, TOOLS_PAGE, "Finding", ids, "findings", source)
    return problems


def built_in(root, folder):
    """Executables that FOLDER's CMakeLists.txt adds by a literal name."""
    try:
        text = read_text(os.path.join(root, folder, "CMakeLists.txt"))
    except OSError:
        return set()
    return set(re.findall(r"\badd_executable\s*\(\s*([\w.+-]+)", text))


def check_paths(root, pages, facts):
    problems = []
    for page, text in pages.items():
        for m in REPO_PATH.finditer(text):
            path = m.group(1).rstrip(".,:;")
            if "<" in path or "*" in path or "..." in path:
                continue
            if os.path.exists(os.path.join(root, path)):
                continue
            head, name = os.path.split(path.rstrip("/"))
            if name in facts.tool_dirs.get(head, ()) or name in built_in(root, head):
                continue  # an executable where the build puts it, relative to the build directory
            problems.append(Problem("%s:%d" % (page, line_of(text, m.start())),
                                    "names %s, which does not exist" % path, path))
    return problems


def check_links(root, pages):
    problems = []
    page_anchors = {}
    for page, text in pages.items():
        for m in LINK.finditer(without_code_blocks(text)):
            target = m.group(1)
            if re.match(r"^[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            where = "%s:%d" % (page, line_of(text, m.start()))
            if not os.path.exists(os.path.join(root, resolved)):
                problems.append(Problem(where, "links to %s, which does not exist" % target))
                continue
            if anchor and resolved.endswith(".md"):
                if resolved not in page_anchors:
                    page_anchors[resolved] = anchors(read_text(os.path.join(root, resolved)))
                if anchor not in page_anchors[resolved]:
                    problems.append(Problem(where, "links to %s: %s has no heading with anchor #%s"
                                            % (target, resolved, anchor)))
    readme = pages.get("README.md", "")
    linked = {os.path.normpath(m.group(1).partition("#")[0]) for m in LINK.finditer(readme)}
    for page in pages:
        if page != "README.md" and page not in linked:
            problems.append(Problem("README.md", "the contents do not link %s" % page))
    return problems


def check_flash_ops(pages, facts):
    text = pages.get(FLASH_OPS_PAGE, "")
    m = FLASH_OPS_LIST.search(text)
    if not facts.flash_ops:
        return [Problem(FLASH_OPS_SOURCE, "has no table of operation names (kOpNames)")]
    if not m:
        return [Problem(FLASH_OPS_PAGE, "does not list the fault operations (OP is one of `...`)")]
    listed, where = m.group(1).split(), "%s:%d" % (FLASH_OPS_PAGE, line_of(text, m.start()))
    problems = [Problem(where, "lists fault operation %s, which %s does not name"
                        % (op, FLASH_OPS_SOURCE)) for op in listed if op not in facts.flash_ops]
    problems += [Problem(where, "the fault operations lack %s (named in %s)"
                         % (op, FLASH_OPS_SOURCE)) for op in facts.flash_ops if op not in listed]
    return problems


def check_powercut_table(pages, facts):
    rows = table_rows(pages.get(POWERCUT_PAGE, ""), lambda cells: POWERCUT_HEADER in cells)
    if not facts.powercut_loads:
        return [Problem(POWERCUT_SOURCE, "has no layout table with load sequences (kLayouts)")]
    if not rows:
        return [Problem(POWERCUT_PAGE, "has no table headed '%s'" % POWERCUT_HEADER)]
    problems = []
    for (lineno, cells), loads in zip(rows, facts.powercut_loads):
        shown = tuple(n for c in cells for n in re.findall(r"`([odns ]+)`", c))
        if shown != loads:
            problems.append(Problem("%s:%d" % (POWERCUT_PAGE, lineno),
                                    "gives the loads %s where %s holds %s"
                                    % (" / ".join(shown) or "none", POWERCUT_SOURCE,
                                       " / ".join(loads))))
    if len(rows) != len(facts.powercut_loads):
        problems.append(Problem(POWERCUT_PAGE, "the '%s' table has %d rows, %s has %d layouts"
                                % (POWERCUT_HEADER, len(rows), POWERCUT_SOURCE,
                                   len(facts.powercut_loads))))
    return problems


def check_hostile_table(pages, facts):
    rows = table_rows(pages.get(HOSTILE_PAGE, ""), lambda cells: cells[:2] == ["Path", "Neighbour"])
    if not facts.hostile_rows:
        return [Problem(", ".join(HOSTILE_SOURCES), "no hostile-environment rows found (rows())")]
    shown = [(cells[0], "".join(re.findall(r"`([^`]+)`", cells[1])) if len(cells) > 1 else "")
             for _, cells in rows]
    problems = []
    for (lineno, _), got, want in zip(rows, shown, facts.hostile_rows):
        if got != tuple(want):
            problems.append(Problem("%s:%d" % (HOSTILE_PAGE, lineno),
                                    "gives the hostile row %s %s where the tests hold %s %s"
                                    % (got + tuple(want))))
    if len(rows) != len(facts.hostile_rows):
        problems.append(Problem(HOSTILE_PAGE, "the 'Path | Neighbour' tables have %d rows, %s "
                                "have %d" % (len(rows), ", ".join(HOSTILE_SOURCES),
                                             len(facts.hostile_rows))))
    return problems


# --- the manual pages -------------------------------------------------------------------

ROFF_ESCAPES = [(r"\-", "-"), (r"\(dq", '"'), (r"\(aq", "'"), (r"\(em", "--"), (r"\ ", " "),
                (r"\~", " "), (r"\&", ""), (r"\fB", ""), (r"\fI", ""), (r"\fR", ""),
                (r"\fP", ""), (r"\e", "\\")]
ALTERNATING = {"BR", "RB", "IR", "RI", "BI", "IB"}


def roff_words(text):
    """The arguments of a macro line, double quotes grouping blanks."""
    return [a or b for a, b in re.findall(r'"([^"]*)"|(\S+)', text)]


def roff_unescape(text):
    for escape, plain in ROFF_ESCAPES:
        text = text.replace(escape, plain)
    return text


@dataclasses.dataclass
class ManLine:
    lineno: int
    section: str  # the .SH it is under
    text: str     # what it shows, escapes resolved
    tag: bool     # the tag of a .TP item
    breaks: bool  # a paragraph starts before it (.PP, .TP, .IP, .SH)


def read_man(text):
    """The text lines of a manual page, with the section and line number of each."""
    lines, section, after_tp, breaks = [], "", False, True
    for lineno, line in enumerate(text.split("\n"), 1):
        if line.startswith(('.\\"', "'\\\"")) or not line.strip():
            continue
        m = re.match(r"^\.(\w+)\s*(.*)$", line)
        if m:
            macro, rest = m.groups()
            if macro in ("SH", "SS"):
                section = roff_unescape(" ".join(roff_words(rest))).upper()
                breaks = True
                continue
            if macro in ("B", "I", "SM", "SB") or macro in ALTERNATING:
                shown = ("" if macro in ALTERNATING else " ").join(roff_words(rest))
            else:
                breaks = breaks or macro in ("PP", "LP", "P", "TP", "IP", "TH")
                after_tp = macro == "TP" or (after_tp and macro not in ("PP", "LP", "P", "IP"))
                continue
        else:
            shown = line
        lines.append(ManLine(lineno, section, roff_unescape(shown), after_tp, breaks))
        after_tp, breaks = False, False
    return lines


def man_paragraphs(lines, section=None):
    """(line number, text) of each paragraph, of one section or of all."""
    paragraphs = []
    for line in lines:
        if section is not None and line.section != section:
            continue
        if line.breaks or not paragraphs:
            paragraphs.append([line.lineno, line.text])
        else:
            paragraphs[-1][1] += " " + line.text
    return [(lineno, re.sub(r"\s+", " ", text)) for lineno, text in paragraphs]


def man_pages(root, facts):
    """tool -> (its page's path, or None) for every tool CMake builds under tools/."""
    pages = {}
    for folder, names in facts.tool_dirs.items():
        for name in names:
            found = sorted(p for p in glob.glob(os.path.join(root, folder, name + ".*"))
                           if MAN_PAGE.search(p))
            pages[name] = os.path.relpath(found[0], root) if found else None
    return pages


def statuses_of_help(help_text):
    m = EXIT_STATUS.search(help_text)
    return set(STATUS_NUMBER.findall(m.group(1))) if m else None


def code_only(text):
    """C/C++ source without its comments and string literals."""
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"', " ", text, flags=re.S)


def lock_commands(root, facts, tool):
    """What of the lock TOOL's sources take: each environment command they call that takes
    it, and each direct call of the lock itself, with its mode ("shared" or "exclusive")."""
    taken = {}
    for source in facts.tool_sources.get(tool, []):
        try:
            text = code_only(read_text(os.path.join(root, source)))
        except OSError:
            continue
        for name in COMMAND_CALL.findall(text):
            if name in facts.lock.get("modes", {}):
                taken[name] = facts.lock["modes"][name]
        for mode in DIRECT_LOCK.findall(text):
            taken["lock_environment"] = mode.lower()
    return taken


def lock_placement_problems(where_of, text, lock):
    """Sentences that put the lock elsewhere than the code does, in any page: its object
    ("a lock on ...") and its failure message ("Cannot lock PATH:")."""
    problems, config = [], lock.get("config", "")
    for m in LOCK_ON.finditer(text):
        thing = m.group(1)
        on_config = (config and config in thing) or re.search(r"configuration file", thing, re.I)
        if lock.get("on") == "node" and on_config:
            problems.append(Problem(where_of(m.start()), "puts the lock on %s; the code locks the "
                                    "first configured device node (%s)"
                                    % (thing.strip(), LOCK_SOURCE), "lock-on"))
        elif lock.get("on") == "config" and not on_config and re.search(r"\bnode\b", thing):
            problems.append(Problem(where_of(m.start()), "puts the lock on %s; the code locks %s "
                                    "(%s)" % (thing.strip(), config, LOCK_SOURCE), "lock-on"))
    for m in LOCK_MESSAGE.finditer(text):
        path = m.group(1).strip("`*")
        if path.isupper() or path.startswith("<"):
            continue  # a placeholder such as NODE
        wrong = (not path.startswith("/dev/")) if lock.get("on") == "node" else path != config
        if wrong:
            problems.append(Problem(where_of(m.start()), "gives the message 'Cannot lock %s:'; "
                                    "the code names %s there (%s)"
                                    % (path, "the device node" if lock.get("on") == "node"
                                       else config, LOCK_SOURCE), "lock-message"))
    return problems


def check_man_page(root, facts, tool, path):
    problems = []
    text = read_text(os.path.join(root, path))
    lines = read_man(text)
    where = lambda lineno: "%s:%d" % (path, lineno)  # noqa: E731
    # Options: the tags of OPTIONS against --help.
    help_text = facts.tool_help.get(tool)
    if help_text is None:
        return [Problem(path, "%s --help does not exit with 0, so its options cannot be "
                        "compared" % tool)]
    listed = {}
    for line in lines:
        if line.section == "OPTIONS" and line.tag:
            for option in OPTION.findall(line.text):
                listed.setdefault(option, line.lineno)
    offered = set(OPTION.findall(help_text))
    for option, lineno in sorted(listed.items()):
        if option not in offered:
            problems.append(Problem(where(lineno), "OPTIONS lists %s, which %s --help does not"
                                    % (option, tool)))
    for option in sorted(offered - set(listed)):
        problems.append(Problem(path, "OPTIONS lacks %s, which %s --help lists" % (option, tool)))
    # Exit statuses: the tags of EXIT STATUS against what --help says.
    given = {}
    for line in lines:
        if line.section == "EXIT STATUS" and line.tag:
            for number in STATUS_NUMBER.findall(line.text):
                given.setdefault(number, line.lineno)
    said = statuses_of_help(help_text)
    if said is None:
        problems.append(Problem(path, "%s --help gives no exit status ('Exit status ...') to "
                                "compare EXIT STATUS with" % tool))
    else:
        for number, lineno in sorted(given.items()):
            if number not in said:
                problems.append(Problem(where(lineno), "EXIT STATUS gives %s, which %s --help "
                                        "does not" % (number, tool)))
        for number in sorted(said - set(given)):
            problems.append(Problem(path, "EXIT STATUS lacks %s, which %s --help gives"
                                    % (number, tool)))
    # Files: each absolute path exists in the code; the configuration file is named.
    files = [line for line in lines if line.section == "FILES" and line.tag]
    for line in files:
        for m in re.finditer(r"(?<![\w$])(/[\w.+-][\w./+-]*)", line.text):
            stem = m.group(1)
            if stem not in facts.code_text:
                problems.append(Problem(where(line.lineno), "FILES names %s, which occurs nowhere "
                                        "in the code" % stem))
    commands = lock_commands(root, facts, tool)
    config = facts.lock.get("config")
    if commands and config and not any(config in line.text for line in files):
        problems.append(Problem(path, "FILES lacks %s, which the commands %s reads"
                                % (config, tool)))
    # The lock, for a tool that runs the commands that take it.
    if commands:
        paragraphs = [(n, p) for n, p in man_paragraphs(lines) if re.search(r"\block\b", p, re.I)]
        kind = "exclusive" if "exclusive" in commands.values() else "shared"
        if not paragraphs:
            problems.append(Problem(path, "does not describe the lock that %s takes (%s, %s)"
                                    % (tool, kind, ", ".join(sorted(commands)))))
        kinds = [(n, m.group(1).lower()) for n, p in paragraphs for m in LOCK_KIND.finditer(p)]
        if paragraphs and not kinds:
            problems.append(Problem(path, "does not say that %s's lock is %s" % (tool, kind)))
        for lineno, said_kind in kinds:
            if said_kind != kind:
                problems.append(Problem(where(lineno), "calls the lock %s; %s takes it %s (%s)"
                                        % (said_kind, tool, kind, ", ".join(sorted(commands)))))
        if paragraphs and lock_object_missing(paragraphs, facts.lock):
            problems.append(Problem(path, "does not say what is locked (the code: %s)"
                                    % ("the first configured device node"
                                       if facts.lock.get("on") == "node" else config)))
        waits = [(n, int(s)) for n, p in paragraphs for s in SECONDS.findall(p)]
        if paragraphs and not waits:
            problems.append(Problem(path, "does not say how long a run waits for the lock (%d "
                                    "seconds, %s)" % (facts.lock.get("wait", 0), WAIT_SOURCE)))
        for lineno, seconds in waits:
            if seconds != facts.lock.get("wait"):
                problems.append(Problem(where(lineno), "says a run waits %d seconds for the lock; "
                                        "the code waits %s (%s)"
                                        % (seconds, facts.lock.get("wait"), WAIT_SOURCE)))
    return problems


def lock_object_missing(paragraphs, lock):
    """True when no paragraph about the lock says what is locked: neither what the code
    locks nor the other thing (which lock_placement_problems reports)."""
    config = lock.get("config", "?")
    for _, paragraph in paragraphs:
        for m in LOCK_ON.finditer(paragraph):
            if re.search(r"\bnode\b|/dev/|configuration file", m.group(1)) or config in m.group(1):
                return False
    return True


def check_man_pages(root, pages, facts):
    problems = []
    lock = facts.lock
    for key, source in (("config", CONFIG_SOURCE), ("wait", WAIT_SOURCE), ("on", LOCK_SOURCE)):
        if key not in lock:
            problems.append(Problem(source, "the doc check finds no %s of the lock here"
                                    % {"config": "configuration file", "wait": "wait",
                                       "on": "failure message (what is locked)"}[key]))
    if not lock.get("modes"):
        problems.append(Problem(COMMAND_SOURCES, "the doc check finds no command that takes "
                                "the lock (RLP_EXPORT ... begin(lock_mode::...))"))
    if problems:
        return problems
    for tool, path in sorted(man_pages(root, facts).items()):
        if path is None:
            folder = next(f for f, names in facts.tool_dirs.items() if tool in names)
            problems.append(Problem(folder, "tool %s has no manual page (%s/%s.1)"
                                    % (tool, folder, tool)))
            continue
        problems += check_man_page(root, facts, tool, path)
        # The page's text line by line (macro names and comments dropped), so that a
        # sentence over several lines is read whole and a problem keeps its line.
        text = "\n".join("" if line.startswith('.\\"') else
                         roff_unescape(re.sub(r"^\.\w+ ?", "", line))
                         for line in read_text(os.path.join(root, path)).split("\n"))
        problems += lock_placement_problems(
            lambda index, p=path, s=text: "%s:%d" % (p, line_of(s, index)), text, lock)
    for page, text in pages.items():
        problems += lock_placement_problems(
            lambda index, p=page, s=text: "%s:%d" % (p, line_of(s, index)),
            text.replace("`", " "), lock)
    return problems



def check(root, pages, facts):
    found = (check_exports(pages, facts) + check_tools(pages, facts)
             + check_tool_options(root, pages, facts) + check_findings(pages, facts)
             + check_scripts(pages, facts)
             + check_presets(pages, facts) + check_options(pages, facts)
             + check_names(pages, facts) + check_paths(root, pages, facts)
             + check_links(root, pages) + check_flash_ops(pages, facts)
             + check_powercut_table(pages, facts) + check_hostile_table(pages, facts)
             + check_mutation_units(root, pages) + check_man_pages(root, pages, facts))
    seen, problems = set(), []
    for p in found:
        key = (p.where, p.subject or p.text)
        if key not in seen:
            seen.add(key)
            problems.append(p)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                       ".."))
    parser.add_argument("--build-dir")
    parser.add_argument("--write", action="store_true")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    facts = gather(root, os.path.abspath(args.build_dir or os.path.join(root, "build", "doccheck")))
    if args.write:
        write_generated(root, facts)
    pages = read_pages(root)
    problems = check(root, pages, facts)
    for p in problems:
        print(p)
    if problems:
        print("check_docs: %d problems in the docs (see above)" % len(problems))
        return 1
    print("check_docs: %d pages name exactly the %d exports, %d tools, %d scripts, %d presets and "
          "%d options, the %d fault operations, the %d power-cut layouts and the %d hostile rows; "
          "every path, name and link exists; the %d manual pages give their tools' options, "
          "exit statuses, files and lock"
          % (len(pages), len(facts.exports), len(facts.tools), len(facts.scripts),
             len(facts.presets["configure"]), len(facts.options), len(facts.flash_ops),
             len(facts.powercut_loads), len(facts.hostile_rows),
             sum(1 for p in man_pages(root, facts).values() if p)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
