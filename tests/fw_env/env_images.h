// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Environment images for the tests: build them, place them on simulated flash and
// read them back; and the commands run with their output captured.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace envtest {

using rlp::test::Bytes;

// "a=1", "b=2" -> "a=1\0b=2\0\0": a terminated variable list.
std::string list_of(std::initializer_list<std::string_view> entries);

// An image of `size` bytes: CRC word, the flag byte when one is given, then the variable
// area holding `area` followed by zeros. A bad CRC is the good one with all bits flipped.
Bytes make_image(std::uint32_t size, std::optional<std::uint8_t> flag, std::string_view area,
                 bool good_crc = true);

// A backing file of `file_size` erased bytes with `image` at `offset`.
void place_image(const std::string& file, std::uint64_t file_size, std::uint32_t offset,
                 const Bytes& image);

struct StoredCopy {
  bool crc_ok = false;
  int flag = -1;                     // -1 without a flag byte
  std::string area;                  // the whole variable area
  std::vector<std::string> entries;  // the list, up to its closing NUL
};

StoredCopy read_stored(const std::string& file, std::uint32_t offset, std::uint32_t size,
                       bool with_flag);

// The default environment as the library must print it, one entry per line.
extern const char default_listing[];

// What a command returned, errno after it, and what it printed.
struct Outcome {
  int rc = 0;
  int err_no = 0;
  std::string out, err;
};

// Runs `command` with errno cleared and stdout/stderr captured.
Outcome run(const std::function<int()>& command);

// Calls a command-line entry (fw_printenv, fw_setenv) with `args` after a program name.
int call(int (*command)(int, char**), std::vector<std::string> args);

// call() under run().
Outcome run_argv(int (*command)(int, char**), std::vector<std::string> args);

}  // namespace envtest
