// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/*
 * Test-side control of the SEL stand-in: prepares its state directory, sets
 * the figures and failure switches it answers with, and reads back the calls
 * it received and what console_log printed.
 */
#ifndef RLP_SEL_CONTROL_H
#define RLP_SEL_CONTROL_H

#include <cstdint>
#include <string>
#include <vector>

namespace sel_standin {

struct standin_state {
  int64_t max_records = 512;
  int64_t current_records = 0;
  int64_t log_enabled = 2;     // CIM EnabledState: 2 enabled, 3 disabled
  int64_t init_result = 1;     // what GlobalParaInit answers; 0 makes it fail
  int64_t channel_access = 1;  // what UtilChannelAccessAble answers
};

// Empties (creating it if needed) the directory, makes it writable by its owner alone
// (mode 0755), and points RLP_SEL_STATE_DIR at it.
void use_state_dir(const std::string& dir);
void write_state(const standin_state& state);
standin_state read_state();
// The calls received since use_state_dir, in order ("UtilSelClrAll 1").
std::vector<std::string> calls();
// How often the named function was called (matches the call's first word).
int call_count(const std::string& function);
std::string console_output();

}  // namespace sel_standin

#endif  // RLP_SEL_CONTROL_H
