// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_envcheck: says, before anything is written, whether /etc/fw_env.config fits the flash
// and whether the environment's copies are healthy. Reads only; never erases or writes.
#include <sysexits.h>

#include <cstdio>
#include <cstring>

#include "check.h"
#include "report.h"
#include "tool_version.h"

namespace {

// Goes to stdout when help is asked for and to stderr after a usage error. The exit statuses 0 to
// 2 named here are the severity values that exit_status() returns, so the two must change
// together.
constexpr char usage[] =
    "Usage: fw_envcheck [--json]\n"
    "Checks /etc/fw_env.config against the MTD devices and each copy of the\n"
    "boot loader's environment, and says what the next load and the next\n"
    "fw_setenv will do. It reads the configuration, takes the readers' lock and\n"
    "reads the copies exactly as fw_printenv does, and writes nothing.\n"
    "\n"
    "Each finding is one line: SEVERITY ID: TEXT (hint: WHAT TO CHANGE), with\n"
    "SEVERITY ok, warning or error; the last line sums them up.\n"
    "  --json   the same findings and the facts behind them as one JSON object\n"
    "           (schema fw_envcheck/1)\n"
    "-h or --help prints this help, --version the version (each as the only\n"
    "argument).\n"
    "\n"
    "Exit status: 0 healthy, 1 usable but degraded or risky (a warning), 2 unusable\n"
    "or misconfigured (an error), 64 a wrong command line.\n";

// Prints the two strings back to back, so the caller puts the separating space into one of them.
// The result is meant to be returned from main as it is.
int usage_error(const char* what, const char* argument) {
  (void)std::fprintf(stderr, "fw_envcheck: %s%s\n%s", what, argument, usage);
  return EX_USAGE;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Tested ahead of the loop because the loop refuses any --version it meets.
  if (rlp_tool::wants_version(argc, argv)) {
    rlp_tool::print_version("fw_envcheck");
    return 0;
  }
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Help counts only when argc is 2: "--help --json" has argc 3, so its first argument falls
    // through to the refusal below.
    if (argc == 2 && (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0)) {
      (void)std::fputs(usage, stdout);
      return 0;
    }
    const bool asks_help = std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0;
    if (std::strcmp(arg, "--json") == 0) {
      if (json) return usage_error("--json given twice", "");
      json = true;
    } else if (asks_help || std::strcmp(arg, "--version") == 0) {
      return usage_error(arg, " is an option only as the only argument");
    } else if (arg[0] == '-') {
      return usage_error("unknown option ", arg);
    } else {
      // An empty argument ends here too, since its first character is the terminator; a lone "-"
      // is an unknown option.
      return usage_error("unexpected argument ", arg);
    }
  }
  envcheck::report report;  // some 28 KiB, on the main thread's stack
  envcheck::run_check(report);
  if (json) {
    envcheck::print_json(report, RLP_PROJECT_VERSION);
  } else {
    envcheck::print_human(report);
  }
  // The status is the same in both output forms.
  return envcheck::exit_status(report);
}
