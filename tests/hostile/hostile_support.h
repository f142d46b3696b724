// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Shared by the hostile-neighbour tables: rows that need root or an ordinary user, the
// entry points a row runs through, and one run of an entry point in a child process
// under a time limit.
#ifndef RLP_TESTS_HOSTILE_SUPPORT_H
#define RLP_TESTS_HOSTILE_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "test_support.h"

namespace hostile {

// A run that takes longer is killed by an alarm and fails its row.
inline constexpr unsigned kRowSeconds = 20;

// True, after printing why, when the row cannot run as this user: a device node or
// another user's directory needs root; an unreadable file means nothing to root.
inline bool skipRow(const char* row, bool needsRoot, bool needsOrdinaryUser) {
  const bool root = geteuid() == 0;
  if ((needsRoot && !root) || (needsOrdinaryUser && root)) {
    std::printf("skipped row \"%s\": needs %s\n", row,
                needsRoot ? "root" : "an ordinary user (root opens and writes any file)");
    return true;
  }
  return false;
}

// An entry point of a table, and its name in a row's trace.
template <typename Id>
struct EntryPoint {
  Id id;
  const char* name;
};

// Runs fn in a child, its standard output and error captured, and checks that the
// child ended by itself within the limit.
inline rlp::test::ChildResult boundedRun(const std::function<int()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  auto child = rlp::test::run_in_child([&] {
    alarm(kRowSeconds);
    return fn();
  });
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(child.exited) << "killed by signal " << child.signal;
  EXPECT_LT(seconds.count(), kRowSeconds);
  return child;
}

}  // namespace hostile

#endif  // RLP_TESTS_HOSTILE_SUPPORT_H
