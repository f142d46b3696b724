// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_getenv over arbitrary (CRC-valid) images and names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "env_harness.h"
#include "fw_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzenv::Case c;
  if (!fuzzenv::prepare(data, size, c)) return 0;
  const std::string name = c.args.empty() ? std::string() : c.args[0];
  const char* value = fw_getenv(name.c_str());
  // The same lookup twice gives the same text; the first result is replaced, not kept.
  const std::string first = value != nullptr ? value : "\x01<null>";
  const char* again = fw_getenv(name.c_str());
  if (first != (again != nullptr ? again : "\x01<null>")) __builtin_trap();
  fuzzenv::check_outside_untouched(c);
  return 0;
}
