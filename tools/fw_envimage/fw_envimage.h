// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_envimage's command line as a function, so that a test can run the commands in process.
#pragma once

namespace fw_envimage_tool {

// The whole tool: argv as main gets it; returns the exit status.
int run(int argc, char* argv[]);

}  // namespace fw_envimage_tool
