// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_setenv's script mode: one change per line, all applied in one write.
#pragma once

#include <cstddef>

namespace fw_env_tool {

// The most a script may hold: more than any environment a boot loader keeps, and the bound
// of the memory a script costs, whatever is behind the path (an endless stream included).
inline constexpr std::size_t script_limit = std::size_t{1} << 20;

// Reads the script at `path` ("-" for standard input) and applies its changes with
// fw_setenv_batch. Returns the exit status: 0 when the environment was written (or the
// script holds no change), 1 otherwise, after one message per failure.
int run_script(const char* path);

}  // namespace fw_env_tool
