// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Finding, deleting and appending variables in the list of a variable area.
#include "env_list.h"

#include <zlib.h>

#include <cerrno>

namespace bootenv {

// Edits a variable list held in memory as consecutive NUL-terminated entries closed by one more
// NUL. For a change, apply_change has find_variable locate the old entry and remove_entry close
// the gap, then walks the list again to its closing NUL, where append_entry writes the new entry.
// All of this happens in place in the caller's span, and no stored CRC is touched, so area_crc
// must run after the last change.
void report_not_terminated() {
  (void)fprintf(stderr, "## Error: environment not terminated\n");
}

namespace {

constexpr char protected_entry_prefix[] = "serial#=";

// Removes the entry at `found` by moving the entries after it up. False when the rest of
// the list is not terminated; nothing has changed then.
bool remove_entry(std::span<char> area, const lookup& found) {
  const std::size_t next = found.position + found.entry_length + 1;
  const walk_result rest = walk_list(area, next, [](const char*, std::size_t) { return false; });
  if (rest.end == walk_end::not_terminated) {
    return false;
  }
  // The closing NUL is not counted here and is written anew below. Removing the first entry of
  // "a=1", "b=2" gives next 4, rest.position 8 and moved 4.
  const std::size_t moved = rest.position - next;
  char* start = area.data() + found.position;
  std::memmove(start, area.data() + next, moved);
  start[moved] = '\0';
  if (moved == 0) {
    start[1] = '\0';  // the removed entry was the last: its first two bytes close the list
  }
  return true;
}

// The entry, its NUL and the NUL that closes the list.
std::uint64_t space_for_entry(const char* name, std::span<const char* const> parts) {
  // The 2 covers the '=' and the closing NUL; each part's extra byte is the blank after it or, for
  // the last part, the entry's NUL. Name "a" with parts "b" and "c" needs 7 bytes.
  std::uint64_t needed = std::strlen(name) + 2;
  for (const char* part : parts) {
    needed += std::strlen(part) + 1;
  }
  return needed;
}

// Checks no bounds: the caller must have compared the room with space_for_entry. `at` is the
// closing NUL, which the name overwrites.
void append_entry(char* at, const char* name, std::span<const char* const> parts) {
  const std::size_t name_length = std::strlen(name);
  std::memcpy(at, name, name_length);
  at += name_length;
  *at++ = '=';
  bool first = true;
  for (const char* part : parts) {
    if (!first) {
      *at++ = ' ';
    }
    first = false;
    const std::size_t part_length = std::strlen(part);
    std::memcpy(at, part, part_length);
    at += part_length;
  }
  at[0] = '\0';
  at[1] = '\0';
}

}  // namespace

// `name` may carry its own "=value", since comparing stops at the first '=': "a=1" matches the
// entry "a=2" and yields "2".
char* match_variable(const char* name, char* entry) {
  while (*name == *entry) {
    if (*name == '=') {
      return entry + 1;
    }
    if (*name == '\0') {
      return nullptr;
    }
    ++name;
    ++entry;
  }
  if (*name == '\0' && *entry == '=') {
    return entry + 1;
  }
  return nullptr;
}

lookup find_variable(std::span<char> area, const char* name) {
  lookup found = {walk_end::list_end, nullptr, nullptr, 0, 0};
  const walk_result walked = walk_list(area, 0, [&](char* entry, std::size_t length) {
    char* value = match_variable(name, entry);
    if (value == nullptr) {
      return false;
    }
    found.entry = entry;
    found.value = value;
    found.entry_length = length;
    return true;
  });
  found.end = walked.end;
  found.position = walked.position;
  return found;
}

change_result apply_change(std::span<char> area, const char* name,
                           std::span<const char* const> parts) {
  const lookup found = find_variable(area, name);
  if (found.end == walk_end::not_terminated) {
    return change_result::not_terminated;
  }
  if (found.end == walk_end::stopped) {
    // Tests the entry found, not `name`, and does so before anything is removed.
    if (std::strncmp(found.entry, protected_entry_prefix, sizeof(protected_entry_prefix) - 1) ==
        0) {
      return change_result::protected_variable;
    }
    if (!remove_entry(area, found)) {
      return change_result::not_terminated;
    }
  }

  if (!parts.empty()) {
    const walk_result list = walk_list(area, 0, [](const char*, std::size_t) { return false; });
    if (list.end == walk_end::not_terminated) {
      return change_result::not_terminated;
    }
    // Cannot wrap, because a list end lies inside the area.
    if (area.size() - list.position < space_for_entry(name, parts)) {
      return change_result::overflow;
    }
    append_entry(area.data() + list.position, name, parts);
  }
  return change_result::applied;
}

int refuse_change(change_result result, const char* name) {
  switch (result) {
    case change_result::applied:
      break;
    case change_result::not_terminated:  // the walk has reported it
      errno = EINVAL;
      break;
    case change_result::protected_variable:
      (void)fprintf(stderr, "Can't overwrite \"%s\"\n", name);
      errno = EROFS;
      break;
    case change_result::overflow:
      (void)fprintf(stderr, "Error: environment overflow, \"%s\" deleted\n", name);
      break;
  }
  return -1;
}

// Covers the whole span, so bytes left behind the closing NUL count too.
std::uint32_t area_crc(std::span<const char> area) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(area.data()), static_cast<uInt>(area.size())));
}

}  // namespace bootenv
