#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""Tests of scripts/check_docs.py on a small repository of its own: a clean one passes, and
each fault in the table is reported once, naming the page and the thing that is wrong."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import check_docs  # noqa: E402

# A repository in miniature: two exports per job, one tool with its manual page and its
# --help (the .help file, which stands for the built tool's output and is not written out),
# two scripts, two presets, two options, an environment variable used by the code, the
# simulator's operation names, a power-cut sweep of two layouts, a hostile-environment table
# of two rows, a mutation run of one unit, and the environment commands' lock.
FILES = {
    "exports.map": "/* list */\n{\n  global:\n    IPMI_RecordLogProvider_Create_InstanceMI;\n"
                   "    makeRecordLogPath;\n    fw_getenv;\n    default_environment;\n"
                   "  local:\n    *;\n};\n",
    "CMakePresets.json": '{"version": 6, "configurePresets": [{"name": "base", "hidden": true},'
                         ' {"name": "dev"}, {"name": "armhf"}],'
                         ' "buildPresets": [{"name": "dev"}, {"name": "armhf"}],'
                         ' "testPresets": [{"name": "dev"}]}',
    "CMakeLists.txt": 'option(RLP_WERROR "warnings" OFF)\n'
                      'set(RLP_SEL_LIBRARY "" CACHE FILEPATH "the SEL library")\n'
                      'set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)\n',
    "tools/fw_env/CMakeLists.txt": "add_executable(fw_printenv fw_printenv.cpp)\n",
    "tools/fw_env/fw_printenv.cpp": 'int main(int argc, char** argv) {\n'
                                    '  return getenv("RLP_SEL_STATE_DIR") ? fw_printenv(argc, argv) : 1;\n}\n',
    "tools/fw_env/fw_printenv.help": "Usage: fw_printenv [NAME...]\n       fw_printenv -n NAME\n"
                                     "-h or --help prints this help.\n"
                                     "Exit status 0 on success, 1 on any failure.\n",
    "tools/fw_env/fw_printenv.1": '.\\" a comment\n.TH FW_PRINTENV 1\n.SH NAME\nfw_printenv \\- print\n'
                                  ".SH DESCRIPTION\nEach run holds a shared lock on the first\n"
                                  "configured device node.\nIt waits at most 10 seconds, then fails with\n"
                                  '.BR "Cannot lock /dev/mtdN: Resource temporarily unavailable" .\n'
                                  ".SH OPTIONS\n.TP\n.BI \\-n \" NAME\"\nthe value alone.\n"
                                  '.TP\n.BR \\-h ", " \\-\\-help\nthe usage.\n'
                                  ".SH EXIT STATUS\n.TP\n.B 0\nprinted.\n.TP\n.B 1\nnot.\n"
                                  ".SH FILES\n.TP\n.I /etc/fw_env.config\nthe copies.\n"
                                  ".TP\n.I /dev/mtd*\nthe devices.\n",
    "bootenv/env_state.h": 'inline constexpr char config_file_path[] = "/etc/fw_env.config";\n',
    "bootenv/session.h": "inline constexpr int lock_wait_seconds = 10;\n",
    "bootenv/lock.cpp": '// flock on /dev/mtd nodes\n'
                        'fprintf(stderr, "Cannot lock %s: %s\\n", device_table[0].path, strerror(errno));\n',
    "bootenv/commands.cpp": "extern \"C\" RLP_EXPORT int fw_printenv(int argc, char* argv[]) {\n"
                            "  if (session.begin(lock_mode::shared) != 0) return -1;\n}\n"
                            "extern \"C\" RLP_EXPORT int fw_setenv(int argc, char* argv[]) {\n"
                            "  if (session.begin(lock_mode::exclusive) != 0) return -1;\n}\n",
    "platform/flashsim/world.cpp": 'constexpr const char* kOpNames[2] = {\n    "read", "MEMERASE"};\n',
    "tests/powercut/powercut_test.cpp": 'const Layout kLayouts[] = {\n'
                                        '    {"Nor", false, {}, {{"/dev/mtd0", 0, 0, 1}}, {"odd ddn"}},\n'
                                        '    // two copies\n'
                                        '    {"Nand", true, {0},\n     {{"/dev/mtd0", 0, 0, 1}},\n'
                                        '     {"ooo oon", "ooo onn"}},\n};\n',
    "tests/hostile/bootenv_paths_test.cpp": 'std::vector<row> rows() {\n  return {\n'
                                            '      {"node", "missing", [](scene&) {}},\n'
                                            '      {"lock", "held", [](scene&) {}, works()},\n'
                                            '  };\n}\n',
    "scripts/demo.sh": "#!/bin/sh\n",
    "scripts/test.sh": "#!/bin/sh\n",
    "scripts/check_docs.py": "",
    "scripts/mutate.py": 'print("| unit | tests |\\n|---|---|\\n| library | `config_test` |")\n',
    "README.md": "# Demo\n\n[Provider](docs/provider.md), [environment](docs/environment.md),\n"
                 "[building](docs/building.md), [tools](docs/tools.md),\n"
                 "[developing](docs/developing.md#presets), [flash](docs/flashsim.md),\n"
                 "[reliability](docs/reliability.md).\n",
    "docs/flashsim.md": "# Flash\n\nOP is one of `read MEMERASE`.\n",
    "docs/reliability.md": "# Power cuts\n\n| Layout | Loads, copy 0 current | Loads, copy 1 current |\n"
                           "|---|---|---|\n| NOR | `odd ddn` | |\n| NAND | `ooo oon` | `ooo onn` |\n"
                           "\n| Path | Neighbour | Readers |\n|---|---|---|\n"
                           "| node | `missing` | fails |\n| lock | `held` | waits |\n"
                           "\n%s (check_docs.py --write) -->\n| unit | tests |\n|---|---|\n"
                           "| library | `config_test` |\n%s\n"
                           % (check_docs.MUTATION_BEGIN, check_docs.MUTATION_END),
    "docs/provider.md": "# Provider\n\n`IPMI_RecordLogProvider_Create_InstanceMI` and\n"
                        "`makeRecordLogPath`. State in `RLP_SEL_STATE_DIR`.\n",
    "docs/environment.md": "# Environment\n\n`fw_getenv` and `default_environment`; the tool\n"
                           "`fw_printenv`. See [the tools](tools.md#fw_printenv).\n\n"
                           "## Tests\n\n## Tests\n\n[second](#tests-1)\n",
    "docs/tools.md": "# Tools\n\n| Tool | What |\n|---|---|\n| `fw_printenv` | prints |\n\n"
                     "## fw_printenv\n\nBuilt as `tools/fw_env/fw_printenv`; fuzz inputs in\n"
                     "`tests/fuzz/regressions/<target>/`. `-n NAME`, `-h`, `--help`.\n\n"
                     "| Finding | Severity |\n|---|---|\n| `config.line` | ok |\n",
    "tools/fw_envcheck/check.cpp": 'add(r, "config.line", severity::ok, i, "copy %d", i);\n',
    "tools/fw_envcheck/fw_envcheck.schema.json":
        '{"properties": {"findings": {"items": {"properties": {"id": {"enum": ["config.line"]}}}}}}',
    "docs/developing.md": "# Developing\n\n## Presets\n\n| Preset | Build |\n|---|---|\n"
                          "| `dev` | debug |\n| `armhf` | ARM |\n\n"
                          "`cmake --preset NAME`, `cmake --build --preset armhf`,\n"
                          "`ctest --preset dev`.\n\n| Script | What |\n|---|---|\n"
                          "| `scripts/demo.sh` | demo |\n| `scripts/test.sh` | tests |\n"
                          "| `scripts/check_docs.py` | this check |\n"
                          "| `scripts/mutate.py` | mutation run |\n",
    "docs/building.md": "# Building\n\n| Option | What |\n|---|---|\n"
                        "| `RLP_WERROR` | errors |\n| `RLP_SEL_LIBRARY` | SEL |\n\n"
                        "`-DRLP_SEL_LIBRARY=/x.so -DCMAKE_INSTALL_LIBDIR=lib -D_FILE_OFFSET_BITS=64`\n\n"
                        "%s\n" % check_docs.generated_exports(
                            ["IPMI_RecordLogProvider_Create_InstanceMI", "makeRecordLogPath",
                             "fw_getenv", "default_environment"]),
}


def append(path, text):
    return lambda files: files.update({path: files[path] + text})


def replace(path, old, new):
    def change(files):
        assert old in files[path], (path, old)
        files[path] = files[path].replace(old, new)
    return change


def remove(path):
    return lambda files: files.pop(path)


def both(*changes):
    def change(files):
        for c in changes:
            c(files)
    return change


def add_tool_page(tool):
    """A tool's manual page and --help that agree, and it runs no environment command."""
    return lambda files: files.update({
        "tools/fw_env/%s.1" % tool: ".TH X 1\n.SH OPTIONS\n.TP\n.B \\-\\-help\nusage.\n"
                                    ".SH EXIT STATUS\n.TP\n.B 0\nalways.\n",
        "tools/fw_env/%s.help" % tool: "--help prints this. Exit status 0 always.\n"})


PAGE = "tools/fw_env/fw_printenv.1"
HELP = "tools/fw_env/fw_printenv.help"


# (what, change to the fixture, the one problem expected: where, and a part of its text)
FAULTS = [
    ("export left out of its page", replace("docs/provider.md", "`makeRecordLogPath`", "it"),
     "docs/provider.md", "export makeRecordLogPath (exports.map) is not named on this page"),
    ("export that does not exist", append("docs/environment.md", "Call `fw_setenv_batch`.\n"),
     "docs/environment.md:11", "names fw_setenv_batch, which exports.map does not export"),
    ("export list out of date",
     replace("exports.map", "    fw_getenv;\n", "    fw_getenv;\n    fw_printenv;\n"),
     "docs/building.md:10", "lacks fw_printenv"),
    ("tool left out of the table", both(append("tools/fw_env/CMakeLists.txt", "# fw_setenv\n"),
                                        add_tool_page("fw_setenv")),
     "docs/tools.md", "the 'Tool' table lacks `fw_setenv`"),
    ("tool that does not exist", replace("docs/tools.md", "| `fw_printenv` | prints |\n",
                                         "| `fw_printenv` | prints |\n| `fw_cat` | cats |\n"),
     "docs/tools.md:6", "lists tool `fw_cat`, which is not in tools/"),
    ("option of a tool not on the tools page",
     replace("docs/tools.md", "`-n NAME`, ", ""),
     "docs/tools.md", "the section of `fw_printenv` does not name its option `-n`"),
    ("finding of the health check not in the table",
     append("tools/fw_envcheck/check.cpp", 'add(r, "copy.crc", severity::ok, i, "x");\n'),
     "docs/tools.md", "the 'Finding' table lacks `copy.crc` (found in tools/fw_envcheck/check.cpp)"),
    ("finding in the table that the health check does not give",
     append("docs/tools.md", "| `copy.nonsense` | ok |\n"),
     "docs/tools.md:15", "lists finding `copy.nonsense`, which is not in"),
    ("script left out of the table", lambda files: files.update({"scripts/lint.sh": ""}),
     "docs/developing.md", "the 'Script' table lacks `scripts/lint.sh`"),
    ("script that does not exist", append("docs/tools.md", "Run `scripts/run_all.sh`.\n"),
     "docs/tools.md:15", "names scripts/run_all.sh, which does not exist"),
    ("preset left out of the table", replace("docs/developing.md", "| `armhf` | ARM |\n", ""),
     "docs/developing.md", "the 'Preset' table lacks `armhf`"),
    ("test preset that does not exist",
     replace("docs/developing.md", "`ctest --preset dev`", "`ctest --preset armhf`"),
     "docs/developing.md:11", "CMakePresets.json has no test preset armhf"),
    ("option left out of the table", replace("docs/building.md", "| `RLP_WERROR` | errors |\n", ""),
     "docs/building.md", "the 'Option' table lacks `RLP_WERROR`"),
    ("option that does not exist", append("docs/building.md", "Add `-DRLP_FAST=ON`.\n"),
     "docs/building.md:16", "names option -DRLP_FAST, which no CMake file defines"),
    ("a forced cache setting is not an option",
     replace("docs/building.md", "| `RLP_SEL_LIBRARY` | SEL |\n",
             "| `RLP_SEL_LIBRARY` | SEL |\n| `INSTALL_GTEST` | no |\n"),
     "docs/building.md:7", "lists option `INSTALL_GTEST`, which is not in the CMake files"),
    ("name the code does not use", append("docs/provider.md", "Set `RLP_SEL_STATE`.\n"),
     "docs/provider.md:5", "names RLP_SEL_STATE, which occurs nowhere in the code"),
    ("path that does not exist", append("docs/tools.md", "Sources in `tools/fw_env/main.cpp`.\n"),
     "docs/tools.md:15", "names tools/fw_env/main.cpp, which does not exist"),
    ("link to a page that does not exist", append("docs/tools.md", "[gone](flash.md)\n"),
     "docs/tools.md:15", "links to flash.md, which does not exist"),
    ("link to an anchor that does not exist",
     replace("docs/environment.md", "tools.md#fw_printenv", "tools.md#usage"),
     "docs/environment.md:4", "docs/tools.md has no heading with anchor #usage"),
    ("page the README does not link", replace("README.md", "[tools](docs/tools.md),\n", ""),
     "README.md", "the contents do not link docs/tools.md"),
    ("fault operation left out", replace("docs/flashsim.md", "`read MEMERASE`", "`read`"),
     "docs/flashsim.md:3", "the fault operations lack MEMERASE"),
    ("fault operation that does not exist",
     replace("docs/flashsim.md", "`read MEMERASE`", "`read MEMERASE ioctl`"),
     "docs/flashsim.md:3", "lists fault operation ioctl, which platform/flashsim/world.cpp"),
    ("power-cut sequence changed in the sweep",
     replace("tests/powercut/powercut_test.cpp", '"ooo onn"', '"ooo nnn"'),
     "docs/reliability.md:6", "gives the loads ooo oon / ooo onn where"),
    ("power-cut layout added to the sweep",
     replace("tests/powercut/powercut_test.cpp", "\n};", '\n    {"X", false, {}, {}, {"on"}},\n};'),
     "docs/reliability.md", "table has 2 rows, tests/powercut/powercut_test.cpp has 3 layouts"),
    ("hostile row renamed in the tests",
     replace("tests/hostile/bootenv_paths_test.cpp", '"held"', '"held_shared"'),
     "docs/reliability.md:11", "gives the hostile row lock held where the tests hold lock held_shared"),
    ("hostile row added to the tests",
     replace("tests/hostile/bootenv_paths_test.cpp", "  };\n}", '      {"node", "fifo", f},\n  };\n}'),
     "docs/reliability.md", "the 'Path | Neighbour' tables have 2 rows"),
    ("mutation unit's tests changed in the script",
     replace("scripts/mutate.py", "config_test", "list_test"),
     "docs/reliability.md:14", "the mutation units differ from scripts/mutate.py --units"),
    ("mutation table gone from the page",
     replace("docs/reliability.md", check_docs.MUTATION_BEGIN, "<!-- a table"),
     "docs/reliability.md", "has no generated table of the mutation units"),
    ("tool without a manual page", remove(PAGE),
     "tools/fw_env", "tool fw_printenv has no manual page (tools/fw_env/fw_printenv.1)"),
    ("manual page lists an option the tool does not have",
     replace(PAGE, ".SH EXIT STATUS", ".TP\n.B \\-q\nquiet.\n.SH EXIT STATUS"),
     PAGE + ":18", "OPTIONS lists -q, which fw_printenv --help does not"),
    ("tool gained an option its page lacks",
     replace(HELP, "-h or --help", "-v for more, -h or --help"),
     PAGE, "OPTIONS lacks -v, which fw_printenv --help lists"),
    ("manual page gives an exit status the tool does not",
     replace(PAGE, "not.\n", "not.\n.TP\n.B 2\nusage.\n"),
     PAGE + ":25", "EXIT STATUS gives 2, which fw_printenv --help does not"),
    ("tool gained an exit status its page lacks",
     replace(HELP, "1 on any failure.", "1 on any failure, 2 on a usage error."),
     PAGE, "EXIT STATUS lacks 2, which fw_printenv --help gives"),
    ("tool's help gives no exit status", replace(HELP, "Exit status 0 on", "Prints 0 on"),
     PAGE, "fw_printenv --help gives no exit status"),
    ("FILES names a path the code does not",
     replace(PAGE, ".I /dev/mtd*", ".I /nv/fw_env.lock"),
     PAGE + ":29", "FILES names /nv/fw_env.lock, which occurs nowhere in the code"),
    ("FILES leaves out the configuration file",
     replace(PAGE, ".I /etc/fw_env.config\nthe copies.\n.TP\n", ""),
     PAGE, "FILES lacks /etc/fw_env.config, which the commands fw_printenv reads"),
    ("lock put back on the configuration file in a manual page",
     replace(PAGE, "lock on the first\nconfigured device node.", "lock on\n.I /etc/fw_env.config ."),
     PAGE + ":6", "puts the lock on /etc/fw_env.config"),
    ("lock put on the configuration file in a page",
     append("docs/environment.md", "Every command holds a lock on \"/etc/fw_env.config\".\n"),
     "docs/environment.md:11", "puts the lock on \"/etc/fw_env.config\""),
    ("lock's message names the configuration file",
     append("docs/environment.md", "It fails with `Cannot lock /etc/fw_env.config: Busy`.\n"),
     "docs/environment.md:11", "gives the message 'Cannot lock /etc/fw_env.config:'"),
    ("lock's message in a manual page names the configuration file",
     replace(PAGE, "Cannot lock /dev/mtdN:", "Cannot lock /etc/fw_env.config:"),
     PAGE + ":9", "gives the message 'Cannot lock /etc/fw_env.config:'"),
    ("lock's wait changed in the code",
     replace("bootenv/session.h", "= 10;", "= 15;"),
     PAGE + ":6", "says a run waits 10 seconds for the lock; the code waits 15"),
    ("reader's lock called exclusive", replace(PAGE, "a shared lock", "an exclusive lock"),
     PAGE + ":6", "calls the lock exclusive; fw_printenv takes it shared"),
    ("reader's command made a writer in the code",
     replace("bootenv/commands.cpp", "begin(lock_mode::shared)", "begin(lock_mode::exclusive)"),
     PAGE + ":6", "calls the lock shared; fw_printenv takes it exclusive"),
    ("lock not described",
     replace(PAGE, "Each run holds a shared lock on the first\nconfigured device node.\n"
             "It waits at most 10 seconds, then fails with\n"
             '.BR "Cannot lock /dev/mtdN: Resource temporarily unavailable" .\n', "Reads.\n"),
     PAGE, "does not describe the lock that fw_printenv takes (shared, fw_printenv)"),
    ("lock's object left out", replace(PAGE, " on the first\nconfigured device node", ""),
     PAGE, "does not say what is locked (the code: the first configured device node)"),
    ("lock's wait left out", replace(PAGE, "It waits at most 10 seconds, then", "Then it"),
     PAGE, "does not say how long a run waits for the lock (10 seconds"),
    ("lock's facts gone from the code",
     replace("bootenv/lock.cpp", '"Cannot lock %s: %s\\n", ', '"no lock\\n", '),
     "bootenv/lock.cpp", "the doc check finds no failure message (what is locked) of the lock"),
]


class CheckDocs(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)

    def problems(self, change=None):
        """The problems found in a fresh copy of the fixture with CHANGE made to it."""
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        files = dict(FILES)
        if change:
            change(files)
        helps = {os.path.basename(path)[:-len(".help")]: files.pop(path)
                 for path in list(files) if path.endswith(".help")}
        for path, text in files.items():
            os.makedirs(os.path.join(self.root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(self.root, path), "w") as f:
                f.write(text)
        tools_text = files["tools/fw_env/CMakeLists.txt"]
        tools = {"fw_printenv"} | ({"fw_setenv"} if "fw_setenv" in tools_text else set())
        facts = check_docs.Facts(
            exports=check_docs.read_exports(self.root), tools=tools,
            tool_dirs={"tools/fw_env": tools}, scripts=check_docs.read_scripts(self.root),
            presets=check_docs.read_presets(self.root), options=check_docs.read_options(self.root),
            code_text=check_docs.read_code_text(self.root),
            flash_ops=check_docs.read_flash_ops(self.root),
            powercut_loads=check_docs.read_powercut_loads(self.root),
            hostile_rows=check_docs.read_hostile_rows(self.root),
            finding_ids=check_docs.read_finding_ids(self.root),
            tool_sources={"fw_printenv": ["tools/fw_env/fw_printenv.cpp"]}, tool_help=helps,
            lock=check_docs.read_lock_facts(self.root))
        return [str(p) for p in check_docs.check(self.root, check_docs.read_pages(self.root), facts)]

    def test_clean_repository_passes(self):
        self.assertEqual(self.problems(), [])

    def test_each_fault_is_reported_once_where_it_is(self):
        for what, change, where, text in FAULTS:
            with self.subTest(what):
                problems = self.problems(change)
                self.assertEqual(len(problems), 1, problems)
                self.assertTrue(problems[0].startswith(where + ": "), problems)
                self.assertIn(text, problems[0])

    def export_facts(self):
        """What write_generated needs: the fixture's exports, nothing else."""
        return check_docs.Facts(exports=check_docs.read_exports(self.root), tools=set(),
                                tool_dirs={}, scripts=set(), presets={}, options=set(),
                                code_text="", flash_ops=[], powercut_loads=[])

    def test_write_regenerates_the_export_list(self):
        self.problems(replace("exports.map", "    fw_getenv;\n", "    fw_getenv;\n    fw_setenv;\n"))
        check_docs.write_generated(self.root, self.export_facts())
        text = check_docs.read_text(os.path.join(self.root, "docs/building.md"))
        self.assertIn("| boot-loader environment (3) | `fw_getenv`, `fw_setenv`, "
                      "`default_environment` |", text)
        self.assertEqual(text.count(check_docs.GENERATED_BEGIN), 1)

    def test_write_regenerates_the_mutation_units(self):
        self.problems(replace("scripts/mutate.py", "config_test", "list_test"))
        check_docs.write_generated(self.root, self.export_facts())
        text = check_docs.read_text(os.path.join(self.root, "docs/reliability.md"))
        self.assertIn("| library | `list_test` |\n" + check_docs.MUTATION_END, text)
        self.assertNotIn("config_test", text)
        self.assertEqual(text.count(check_docs.MUTATION_BEGIN), 1)
        self.assertEqual(check_docs.check_mutation_units(self.root, check_docs.read_pages(self.root)),
                         [])

    @unittest.skipUnless(shutil.which("cmake") and shutil.which("ninja") and shutil.which("cc"),
                         "needs cmake, ninja and a C compiler")
    def test_tools_are_the_executables_cmake_builds_under_tools(self):
        project = {
            "CMakeLists.txt": "cmake_minimum_required(VERSION 3.25)\nproject(t C)\n"
                              "add_subdirectory(tools)\nadd_subdirectory(other)\n",
            "tools/CMakeLists.txt": "foreach(t one two)\n  add_executable(${t} main.c)\n"
                                    "  target_compile_definitions(${t} PRIVATE NAME=\"${t}\")\n"
                                    "endforeach()\nadd_library(helper OBJECT main.c)\n"
                                    "add_executable(broken broken.c $<TARGET_OBJECTS:helper>)\n"
                                    "target_compile_definitions(helper PRIVATE main=helper_main)\n",
            "tools/main.c": "#include <stdio.h>\n#ifndef NAME\n#define NAME \"helper\"\n#endif\n"
                            "int main(void) { puts(\"Usage: \" NAME \" -q\"); return 0; }\n",
            "tools/broken.c": "int main(void) { return 3; }\n",
            "other/CMakeLists.txt": "add_executable(elsewhere ../tools/main.c)\n",
        }
        for path, text in project.items():
            os.makedirs(os.path.join(self.root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(self.root, path), "w") as f:
                f.write(text)
        build = os.path.join(self.root, "build")
        tools, tool_dirs, sources, artifacts = check_docs.read_tools(self.root, build)
        self.assertEqual(tools, {"one", "two", "broken"})
        self.assertEqual(tool_dirs, {"tools": {"one", "two", "broken"}})
        # Each tool's own sources; the objects it takes from a library are not among them.
        self.assertEqual(sources, {"one": ["tools/main.c"], "two": ["tools/main.c"],
                                   "broken": ["tools/broken.c"]})
        # Built and run with --help: the output, or None when it does not exit with 0.
        self.assertEqual(check_docs.read_tool_help(build, artifacts),
                         {"one": "Usage: one -q\n", "two": "Usage: two -q\n", "broken": None})


if __name__ == "__main__":
    unittest.main()
