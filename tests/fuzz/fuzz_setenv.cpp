// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_setenv over arbitrary (CRC-valid) images and arguments: a write that reports
// success must leave a loadable, terminated environment that holds the new variable,
// and must never touch flash outside the copies' images.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "env_harness.h"
#include "fw_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzenv::Case c;
  if (!fuzzenv::prepare(data, size, c)) return 0;
  std::vector<char*> argv = fuzzenv::argv_of(c);
  const int argc = static_cast<int>(argv.size() - 1);
  const int rc = fw_setenv(argc, argv.data());
  if (rc != 0 && rc != -1) __builtin_trap();
  fuzzenv::check_outside_untouched(c);
  if (rc != 0) return 0;

  char program[] = "fuzz";
  char* print_all[] = {program, nullptr};
  if (fw_printenv(1, print_all) != 0) __builtin_trap();
  const std::string& name = c.args[0];
  if (argc > 2 && !name.empty() && name.find('=') == std::string::npos) {
    if (fw_getenv(name.c_str()) == nullptr) __builtin_trap();
  }
  return 0;
}
