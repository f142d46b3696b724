// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The tools' documented rules written again, independently of the code under test, for the
// fuzz targets to hold the code to: the lines of a text and a change of a variable list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzmodel {

// The lines of a text, line 1 first: split at '\n', each without any '\r' at its end; a
// last line needs no '\n'.
inline std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos) newline = text.size();
    std::string_view line = text.substr(at, newline - at);
    at = newline + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

enum class Outcome { applied, protected_variable, overflow };

// One change of a list of entries in an area of `area` bytes: the name finds the first entry
// that begins with the name up to its first '=' and then '='; "serial#" once there stays;
// the entry found goes, and with a value the new entry goes at the end, if the area has room
// for it, its NUL and the NUL that closes the list.
inline Outcome change_list(std::vector<std::string>& entries, std::size_t area,
                           const std::string& name, const std::string* value) {
  const std::string key = name.substr(0, name.find('=')) + "=";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].compare(0, key.size(), key) != 0) continue;
    if (entries[i].compare(0, 8, "serial#=") == 0) return Outcome::protected_variable;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  if (value == nullptr) return Outcome::applied;
  std::size_t used = 0;
  for (const std::string& e : entries) used += e.size() + 1;
  if (area - used < name.size() + value->size() + 3) return Outcome::overflow;
  entries.push_back(name + "=" + *value);
  return Outcome::applied;
}

}  // namespace fuzzmodel
