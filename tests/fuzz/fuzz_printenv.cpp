// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_printenv over arbitrary (CRC-valid) images and arguments.
#include <cstddef>
#include <cstdint>

#include "env_harness.h"
#include "fw_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzenv::Case c;
  if (!fuzzenv::prepare(data, size, c)) return 0;
  std::vector<char*> argv = fuzzenv::argv_of(c);
  const int rc = fw_printenv(static_cast<int>(argv.size() - 1), argv.data());
  if (rc != 0 && rc != -1) __builtin_trap();
  fuzzenv::check_outside_untouched(c);  // printing never writes
  return 0;
}
