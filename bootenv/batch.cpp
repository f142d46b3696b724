// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_setenv_batch: several changes, checked by the rules of fw_setenv, in one write.
#include <cerrno>
#include <cstddef>

#include "env_list.h"
#include "fw_env.h"
#include "rlp_export.h"
#include "session.h"

using namespace bootenv;

extern "C" RLP_EXPORT int fw_setenv_batch(const struct fw_env_change* changes, size_t count,
                                          size_t* failed) {
  const auto fail = [&](size_t index) {
    if (failed != nullptr) {
      *failed = index;
    }
    return -1;
  };
  if (changes == nullptr || count == 0) {
    errno = EINVAL;
    return fail(count);
  }
  for (size_t index = 0; index < count; ++index) {
    if (changes[index].name == nullptr) {
      errno = EINVAL;
      return fail(index);
    }
  }

  command_session session;
  if (session.begin(lock_mode::exclusive) != 0) {
    return fail(count);
  }
  // Each change sees the ones before it, as a run of single commands would; the image in
  // memory is thrown away unless every change was applied.
  for (size_t index = 0; index < count; ++index) {
    const char* value = changes[index].value;
    const std::span<const char* const> parts(&value, value != nullptr ? 1U : 0U);
    const change_result changed = apply_change(variable_area(), changes[index].name, parts);
    if (changed != change_result::applied) {
      (void)refuse_change(changed, changes[index].name);
      return fail(index);
    }
  }
  if (write_environment() != 0) {
    return fail(count);
  }
  if (failed != nullptr) {
    *failed = count;
  }
  return 0;
}
