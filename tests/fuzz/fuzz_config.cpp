// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The configuration parser over arbitrary files: it either fills the device table with
// entries every later step can rely on, or fails with EINVAL (EFBIG past 64 KiB).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "env_state.h"

namespace {

std::string g_dir;

void remove_work_dir() {
  std::remove((g_dir + "/fw_env.config").c_str());
  rmdir(g_dir.c_str());
}

const std::string& config_path() {
  static const std::string path = [] {
    const char* base = std::getenv("RLP_TEST_TMP");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/fuzzconfig.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    g_dir = tmpl;
    std::atexit(remove_work_dir);
    return g_dir + "/fw_env.config";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(config_path().c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  // Poison the table so that a field left unset shows.
  std::memset(bootenv::device_table, 0xA5, sizeof bootenv::device_table);
  errno = 0;
  const int rc = bootenv::read_device_config(config_path().c_str());
  if (rc != 0) {
    const bool too_large = size > 0x10000 && errno == EFBIG;
    if (rc != -1 || (errno != EINVAL && !too_large)) __builtin_trap();
    return 0;
  }
  if (bootenv::redundant != 0 && bootenv::redundant != 1) __builtin_trap();
  for (int i = 0; i <= bootenv::redundant; ++i) {
    const bootenv::env_device& d = bootenv::device_table[i];
    if (memchr(d.path, '\0', sizeof d.path) == nullptr || d.path[0] == '\0') __builtin_trap();
    if (d.erase_size == 0 || (d.erase_size & (d.erase_size - 1)) != 0) __builtin_trap();
    if (d.image_size < 5U + static_cast<unsigned>(bootenv::redundant)) __builtin_trap();
    // Every position the copy may use lies at or below 2^31.
    if (bootenv::range_top(d) > bootenv::device_position_limit) __builtin_trap();
    if (std::uint64_t{d.offset} + d.image_size > bootenv::device_position_limit) __builtin_trap();
  }
  return 0;
}
