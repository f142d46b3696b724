// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// --version of the command-line tools: the project's version, set by the build.
#pragma once

#include <cstdio>
#include <cstring>

#ifndef RLP_PROJECT_NAME
#error "RLP_PROJECT_NAME and RLP_PROJECT_VERSION come from the build (target rlp_tool_common)"
#endif

namespace rlp_tool {

// True when the only argument asks for the version.
inline bool wants_version(int argc, char* argv[]) {
  return argc == 2 && std::strcmp(argv[1], "--version") == 0;
}

// Prints "PROGRAM (PROJECT) VERSION" on standard output.
inline void print_version(const char* program) {
  (void)std::printf("%s (%s) %s\n", program, RLP_PROJECT_NAME, RLP_PROJECT_VERSION);
}

}  // namespace rlp_tool
