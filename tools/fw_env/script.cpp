// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Script lines: "NAME VALUE" sets, "NAME" alone deletes, blank lines and lines whose
// first non-blank character is '#' are skipped. The whole script is read into one buffer
// first, within script_limit bytes, and the changes point into it.
#include "script.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fw_env.h"
#include "input_file.h"

namespace fw_env_tool {

namespace {

using rlp_tool::for_each_line;
using rlp_tool::heap_array;
using rlp_tool::text_line;

// Turns a text script into an array of changes and applies them with a single fw_setenv_batch
// call. run_script reads line by line and passes each buffer to script::add, which keeps it, cuts
// it in place into name and value, and records pointers into it. The line buffers must therefore
// outlive the batch call, which the script object ensures by freeing them in its destructor.
// Nothing is applied until the whole script has been read without error.
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The name of the line's change, or null for a line without one.
char* name_of(text_line l) {
  char* name = l.start;
  while (name < l.end && is_blank(*name)) ++name;
  return name == l.end || *name == '#' ? nullptr : name;
}

// The line's change, its name and value ended by NULs written into the line.
fw_env_change parse(text_line l, char* name) {
  *l.end = '\0';  // the line's end, or the NUL after the whole text
  char* rest = name;
  while (*rest != '\0' && !is_blank(*rest)) ++rest;
  const char* value = nullptr;
  if (*rest != '\0') {
    *rest++ = '\0';
    while (is_blank(*rest)) ++rest;
    if (*rest != '\0') value = rest;
  }
  return {name, value};
}

// The line that holds text[offset], counted from 1.
std::size_t line_number_at(const char* text, std::size_t offset) {
  return 1 + static_cast<std::size_t>(std::count(text, text + offset, '\n'));
}

}  // namespace

int run_script(const char* path) {
  const bool from_stdin = std::strcmp(path, "-") == 0;
  const char* const shown = from_stdin ? "standard input" : path;
  rlp_tool::input_file in;
  if (from_stdin) {
    in.use_stdin();
  } else if (!in.open(path)) {
    (void)std::fprintf(stderr, "Cannot open script %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  heap_array<char> text;
  std::size_t length = 0;
  const rlp_tool::read_result read = rlp_tool::read_whole(in, script_limit, text, length);
  if (read == rlp_tool::read_result::failed) {
    (void)std::fprintf(stderr, "Cannot read script %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  // A NUL would cut its line short; what was read of an endless stream is looked at too.
  const std::size_t looked_at = length < script_limit ? length : script_limit;
  const void* nul = looked_at > 0 ? std::memchr(text.data(), '\0', looked_at) : nullptr;
  if (nul != nullptr) {
    (void)std::fprintf(
        stderr, "Error: line %zu of %s holds a NUL byte, nothing written\n",
        line_number_at(text.data(),
                       static_cast<std::size_t>(static_cast<const char*>(nul) - text.data())),
        shown);
    return 1;
  }
  if (read == rlp_tool::read_result::over_limit) {
    (void)std::fprintf(stderr, "Error: %s is larger than %zu bytes, nothing written\n", shown,
                       script_limit);
    return 1;
  }

  std::size_t count = 0;
  for_each_line(text.data(), length, [&](text_line l, std::size_t) {
    if (name_of(l) != nullptr) ++count;
  });
  if (count == 0) return 0;
  heap_array<fw_env_change> changes;
  heap_array<std::size_t> line_numbers;
  if (!changes.resize(count) || !line_numbers.resize(count)) {
    (void)std::fprintf(stderr, "Cannot read script %s: %s\n", path, std::strerror(ENOMEM));
    return 1;
  }
  std::size_t index = 0;
  for_each_line(text.data(), length, [&](text_line l, std::size_t number) {
    char* name = name_of(l);
    if (name == nullptr) return;
    changes[index] = parse(l, name);
    line_numbers[index] = number;
    ++index;
  });

  std::size_t failed = count;
  if (fw_setenv_batch(changes.data(), count, &failed) == 0) return 0;
  if (failed < count) {
    // The second pass numbered every line the first one counted: line_numbers is filled.
    // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage)
    (void)std::fprintf(stderr, "Error: line %zu of %s refused, nothing written\n",
                       line_numbers[failed], shown);
  }
  return 1;
}

}  // namespace fw_env_tool
