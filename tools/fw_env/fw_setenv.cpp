// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_setenv: sets or deletes boot-loader environment variables.
#include <cstdio>

#include <cstring>

#include "fw_env.h"
#include "script.h"
#include "tool_version.h"
#include "usage.h"

namespace {

// Turns a command line into one call that changes the environment: fw_setenv for a single
// variable, run_script for a file of changes. Help and version are answered before either. The
// synopsis stands apart because both the full help and the message for a misused -s print it.
constexpr char synopsis[] =
    "Usage: fw_setenv NAME [VALUE...]\n"
    "       fw_setenv -s SCRIPT\n";

// The stream is a parameter because help that was asked for goes to standard output, while a call
// without arguments gets it on standard error.
void print_help(FILE* out) {
  (void)std::fprintf(out,
                     "%s"
                     "Sets NAME to the VALUE parts joined by single blanks, or deletes NAME\n"
                     "when no value is given, and writes the environment back to flash.\n"
                     "The variable serial# can be set once and never changed or deleted.\n"
                     "\n"
                     "With -s, applies every change in SCRIPT (- for standard input) and\n"
                     "writes the environment once; if any change is refused, nothing is\n"
                     "written. One change per line: NAME, blanks, VALUE (the rest of the\n"
                     "line, as it is) sets NAME; NAME alone deletes it. Empty lines and\n"
                     "lines whose first non-blank character is '#' are skipped. A script\n"
                     "holds at most 1 MiB; a larger one, or a NUL byte in it, is refused.\n"
                     "\n"
                     "-h or --help prints this help, --version the version (each as the only\n"
                     "argument).\n"
                     "Exit status 0 when the environment was written, 1 otherwise.\n"
                     "\n"
                     "%s"
                     "\n"
                     "Examples:\n"
                     "  fw_setenv bootdelay 5\n"
                     "  fw_setenv bootcmd bootm 21400000\n"
                     "  fw_setenv bootargs\n"
                     "  printf 'bootdelay 5\\nipaddr 10.0.0.2\\nbootargs\\n' | fw_setenv -s -\n",
                     synopsis, fw_env_tool::config_help);
}

}  // namespace

int main(int argc, char* argv[]) {
  // This test has to stay first: the code below reads argv[1].
  if (argc <= 1) {
    (void)std::fputs("fw_setenv: no variable name given\n", stderr);
    print_help(stderr);
    return 1;
  }
  if (fw_env_tool::wants_help(argc, argv)) {
    print_help(stdout);
    return 0;
  }
  if (rlp_tool::wants_version(argc, argv)) {
    rlp_tool::print_version("fw_setenv");
    return 0;
  }
  // Only the first argument is compared, so -s after a name is part of the value.
  if (std::strcmp(argv[1], "-s") == 0) {
    // Exactly three: "fw_setenv -s" lacks its script, and "fw_setenv -s a b" is refused instead of
    // dropping b.
    if (argc != 3) {
      (void)std::fprintf(
          stderr, "fw_setenv: -s takes exactly one SCRIPT (- for standard input)\n%s", synopsis);
      return 1;
    }
    return fw_env_tool::run_script(argv[2]);
  }
  return fw_setenv(argc, argv) == 0 ? 0 : 1;
}
