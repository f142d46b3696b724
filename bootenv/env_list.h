// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The variable list in an image's variable area: walking it, finding a variable and
// changing one. Works on memory only; the commands and the image tool share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "env_state.h"

namespace bootenv {

enum class walk_end { list_end, stopped, not_terminated };

struct walk_result {
  walk_end end;
  std::size_t position;  // start of the entry the walk stopped at, or of the closing NUL
};

// "## Error: environment not terminated" on standard error.
void report_not_terminated();

// Walks the entries of the list from `start`, handing each NUL-terminated entry to
// visit(entry, length); visit returns true to stop there. Never reads at or past the
// end of the area. An unterminated list is reported on standard error, unless the
// caller reports it itself (`report_damage` false).
template <typename Visit>
walk_result walk_list(std::span<char> area, std::size_t start, Visit visit,
                      bool report_damage = true) {
  std::size_t position = start;
  while (position < area.size()) {
    char* entry = area.data() + position;
    if (*entry == '\0') {
      return {walk_end::list_end, position};
    }
    const void* nul = std::memchr(entry, '\0', area.size() - position);
    if (nul == nullptr) {
      break;
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(nul) - entry);
    if (visit(entry, length)) {
      return {walk_end::stopped, position};
    }
    position += length + 1;
  }
  if (report_damage) {
    report_not_terminated();
  }
  return {walk_end::not_terminated, position};
}

struct lookup {
  walk_end end;
  char* entry;
  char* value;
  std::size_t entry_length;
  std::size_t position;
};

// The first entry that match_variable accepts for `name`.
lookup find_variable(std::span<char> area, const char* name);

enum class change_result { applied, not_terminated, protected_variable, overflow };

// Deletes the variable `name` and, when `parts` is not empty, appends it anew with the
// parts joined by single blanks. A refused change leaves the area as it was, except that
// an overflow leaves the old entry deleted; only a damaged list is reported here.
change_result apply_change(std::span<char> area, const char* name,
                           std::span<const char* const> parts);

// A command's answer to a refused change of `name`: its message, and -1 with errno EINVAL
// for a damaged list and EROFS for the protected variable (an overflow sets none).
int refuse_change(change_result result, const char* name);

// CRC-32 of a variable area, as the loader checks it.
std::uint32_t area_crc(std::span<const char> area);

}  // namespace bootenv
