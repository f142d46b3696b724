// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// What the fuzz targets of the tools share: a work directory of their own, whole-file reads
// and writes, the messages a command prints (captured at the stdio level, so that the
// sanitizers' reports still reach standard error) and a pipe as standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzio {

// NAME in the process's work directory (made under RLP_TEST_TMP on first use, removed with
// everything in it at exit).
std::string work_file(const char* name);

void write_file(const std::string& path, std::string_view bytes);
// The whole file; false when it cannot be opened.
bool read_file(const std::string& path, std::string& bytes);
bool file_exists(const std::string& path);

// What a command printed through stdout and stderr between begin and end.
struct Printed {
  std::string out;
  std::string err;
};
void capture_begin();
const Printed& capture_end();

// Standard input as a pipe that a thread fills with `bytes` and then closes; finish_stdin
// puts the old standard input back (a reader that stopped early makes the writer stop).
void feed_stdin(std::string_view bytes);
void finish_stdin();

}  // namespace fuzzio
