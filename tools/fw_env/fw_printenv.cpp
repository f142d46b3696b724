// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_printenv: prints boot-loader environment variables.
#include <cstdio>

#include "fw_env.h"
#include "tool_version.h"
#include "usage.h"

// Answers --version and --help itself and leaves every other command line to fw_printenv, whose
// result is folded into exit status 0 or 1. Both options count only as the sole argument, so with
// anything after them they reach fw_printenv as ordinary arguments. The two tests come first so
// that neither option touches the environment.
int main(int argc, char* argv[]) {
  if (rlp_tool::wants_version(argc, argv)) {
    rlp_tool::print_version("fw_printenv");
    return 0;
  }
  if (fw_env_tool::wants_help(argc, argv)) {
    (void)std::printf(
        "Usage: fw_printenv [NAME...]\n"
        "       fw_printenv -n NAME\n"
        "Prints every variable of the boot loader's environment, or the named ones\n"
        "as NAME=VALUE; with -n the value of the one named variable alone.\n"
        "-h or --help prints this help, --version the version (each as the only\n"
        "argument).\n"
        "Exit status 0 on success, 1 on any failure or undefined name.\n"
        "\n"
        "%s"
        "\n"
        "Examples:\n"
        "  fw_printenv\n"
        "  fw_printenv bootcmd ipaddr\n"
        "  fw_printenv -n ethaddr\n",
        fw_env_tool::config_help);
    return 0;
  }
  return fw_printenv(argc, argv) == 0 ? 0 : 1;
}
