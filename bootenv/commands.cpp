// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The exported variable commands: fw_getenv, fw_printenv and fw_setenv.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "env_list.h"
#include "env_state.h"
#include "fw_env.h"
#include "rlp_export.h"
#include "session.h"

namespace bootenv {

namespace {

// The value handed back by fw_getenv; grows to the longest value asked for.
constinit char* lookup_result = nullptr;
constinit std::size_t lookup_capacity = 0;

// Keeps the old result when the larger buffer cannot be had.
char* store_lookup_result(const char* value, std::size_t length) {
  // The extra byte is for the terminating NUL: a 5-byte value needs capacity 6, and a later 3-byte
  // value reuses that buffer.
  if (length + 1 > lookup_capacity) {
    void* grown = realloc(lookup_result, length + 1);
    if (grown == nullptr) {
      // Said apart from "not defined", which is silent.
      (void)fprintf(stderr, "Cannot malloc %u bytes: %s\n", static_cast<unsigned>(length + 1),
                    strerror(errno));
      return nullptr;
    }
    lookup_result = static_cast<char*>(grown);
    lookup_capacity = length + 1;
  }
  std::memcpy(lookup_result, value, length + 1);
  return lookup_result;
}

// Every entry before the end of the list (or its damage) as one line each, in one write:
// the entries' closing NULs become newlines in the image, which the command frees after.
// A damaged list's message follows what was printed, as it does when each line goes out
// on its own.
int print_all(std::span<char> area) {
  std::size_t listed = 0;
  const walk_result walked = walk_list(
      area, 0,
      [&listed](char* entry, std::size_t length) {
        entry[length] = '\n';
        listed += length + 1;
        return false;
      },
      false);
  (void)fwrite(area.data(), 1, listed, stdout);
  if (walked.end == walk_end::not_terminated) {
    (void)fflush(stdout);
    report_not_terminated();
    return -1;
  }
  return 0;
}

}  // namespace

}  // namespace bootenv

using namespace bootenv;

extern "C" RLP_EXPORT char* fw_getenv(const char* name) {
  command_session session;
  if (session.begin(lock_mode::shared) != 0) {
    return nullptr;
  }
  const lookup found = find_variable(variable_area(), name);
  if (found.end != walk_end::stopped) {
    return nullptr;
  }
  const auto value_length =
      found.entry_length - static_cast<std::size_t>(found.value - found.entry);
  return store_lookup_result(found.value, value_length);
}

extern "C" RLP_EXPORT int fw_printenv(int argc, char* argv[]) {
  command_session session;
  if (session.begin(lock_mode::shared) != 0) {
    return -1;
  }
  const std::span<char> area = variable_area();
  if (argc <= 1) {
    return print_all(area);
  }

  const bool values_only = std::strcmp(argv[1], "-n") == 0;
  if (values_only && argc != 3) {
    (void)fprintf(stderr, "## Error: `-n' option requires exactly one argument\n");
    return -1;
  }

  int result = 0;
  for (int index = values_only ? 2 : 1; index < argc; ++index) {
    const char* name = argv[index];
    const lookup found = find_variable(area, name);
    switch (found.end) {
      case walk_end::stopped:
        if (values_only) {
          (void)printf("%s\n", found.value);
        } else {
          (void)printf("%s=%s\n", name, found.value);
        }
        break;
      case walk_end::list_end:
        (void)fprintf(stderr, "## Error: \"%s\" not defined\n", name);
        result = -1;
        break;
      case walk_end::not_terminated:
        return -1;
    }
  }
  return result;
}

extern "C" RLP_EXPORT int fw_setenv(int argc, char* argv[]) {
  if (argc <= 1) {
    errno = EINVAL;
    return -1;
  }
  command_session session;
  if (session.begin(lock_mode::exclusive) != 0) {
    return -1;
  }
  const std::span<const char* const> parts(argv + 2, static_cast<std::size_t>(argc - 2));
  const change_result changed = apply_change(variable_area(), argv[1], parts);
  if (changed != change_result::applied) {
    return refuse_change(changed, argv[1]);
  }
  return write_environment();
}
