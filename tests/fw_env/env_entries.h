// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Every entry point of the environment module, as the failure and hostile-environment
// tables run them: the exported commands (fw_getenv, fw_printenv, fw_setenv), the batch,
// and the command-line tools (fw_printenv, fw_setenv and its script mode), the tools
// through flashsim-run with a world's description. A test target that runs the tools
// defines RLP_FLASHSIM_RUN, RLP_FW_PRINTENV, RLP_FW_SETENV and RLP_EMULATOR
// (rlp_env_tool_paths() in tests/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace envtest {

enum class entry { getenv, printenv, setenv, batch, printenv_tool, setenv_tool, script_tool };

inline constexpr entry all_entries[] = {entry::getenv,     entry::printenv,      entry::setenv,
                                        entry::batch,      entry::printenv_tool, entry::setenv_tool,
                                        entry::script_tool};

const char* entry_name(entry e);
constexpr bool is_reader(entry e) {
  return e == entry::getenv || e == entry::printenv || e == entry::printenv_tool;
}
constexpr bool is_tool(entry e) {
  return e == entry::printenv_tool || e == entry::setenv_tool || e == entry::script_tool;
}

// What each entry point is asked: fw_getenv(get_name); fw_printenv with print_args; the
// writers set change_name to change_value (a batch of one change; change_name null: no
// name at all, which the tools take no part in).
struct request {
  const char* get_name = "a";
  std::vector<std::string> print_args = {};
  const char* change_name = "a";
  std::string change_value = "new";
};

// What an entry point gave.
struct result {
  int rc = 0;  // library: 0 or -1 (fw_getenv: 0, value tells); tool: exit status
  int err_no = 0;
  std::size_t failed = 0;  // fw_setenv_batch's index
  std::optional<std::string> value;
  std::string out, err;
  bool timed_out = false;
  double seconds = 0;
  std::uint64_t slept_ns = 0;      // on the simulator's virtual clock
  std::uint64_t device_calls = 0;  // calls on the simulated devices (library: /dev/mtd0, 1)
};

// Where the tools are, in the build that runs the test.
struct tool_paths {
  const char* flashsim_run;
  const char* printenv;
  const char* setenv;
  const char* emulator;  // empty natively
};

#if defined(RLP_FLASHSIM_RUN)
inline tool_paths build_tools() {
  return {RLP_FLASHSIM_RUN, RLP_FW_PRINTENV, RLP_FW_SETENV, RLP_EMULATOR};
}
#endif

// Runs a library entry point in this process, output captured.
result run_library(entry e, const request& r);

// Runs a library entry point in a child process within `limit_seconds` (real time); a
// hang kills it (timed_out).
result run_library_in_child(entry e, const request& r, double limit_seconds);

// Runs a tool on the world's saved description within `limit_seconds`; the script of the
// script mode and a counters file (for the virtual clock's figure) go into `scratch`,
// outside the world's directory.
result run_tool(entry e, const request& r, const tool_paths& tools, const rlp::test::World& world,
                const std::string& scratch, double limit_seconds);

}  // namespace envtest
