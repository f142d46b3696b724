// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The environment commands from eight threads of one process at once, on simulated
// flash: the commands are serialised, so every change of every thread is there at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "env_images.h"
#include "fw_env.h"
#include "test_support.h"

namespace {

using envtest::list_of;
using envtest::make_image;
using envtest::place_image;

constexpr std::uint64_t kDevSize = 0x20000;
constexpr std::uint32_t kErase = 0x10000;
constexpr std::uint32_t kImage = 0x4000;
constexpr int kThreads = 8;
constexpr int kRounds = 12;

std::string var(char kind, int thread, int round) {
  return std::string(1, kind) + std::to_string(thread) + "_" + std::to_string(round);
}

// Each thread, round by round: sets s<t>_<r>; in one batch sets b<t>_<r> and deletes its
// s<t>_<r-1>; reads b<t>_<r> back; prints one variable that nobody changes.
int work(int thread, std::mutex& lookup) {
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string value = std::to_string(round);
    if (envtest::call(fw_setenv, {var('s', thread, round), value}) != 0) ++failures;

    const std::string set = var('b', thread, round);
    const std::string gone = var('s', thread, round - 1);
    const fw_env_change changes[] = {{set.c_str(), value.c_str()}, {gone.c_str(), nullptr}};
    std::size_t failed = 0;
    if (fw_setenv_batch(changes, 2, &failed) != 0) ++failures;

    {
      // The value lives until the next fw_getenv in any thread: copy it under a lock of
      // the caller's, as the header asks.
      const std::lock_guard<std::mutex> hold(lookup);
      const char* got = fw_getenv(set.c_str());
      if (got == nullptr || value != got) ++failures;
    }
    if (envtest::call(fw_printenv, {"base"}) != 0) ++failures;
  }
  return failures;
}

TEST(EnvThreads, MixedCommandsFromEightThreadsLoseNoChange) {
  rlp::test::TempDir dir;
  rlp::test::World world(dir);
  world.nor("/dev/mtd0", kDevSize, kErase).nor("/dev/mtd1", kDevSize, kErase);
  world.config("/dev/mtd0 0x0 0x4000 0x10000\n/dev/mtd1 0x0 0x4000 0x10000\n");
  place_image(world.image("/dev/mtd0"), kDevSize, 0, make_image(kImage, 1, list_of({"base=1"})));
  place_image(world.image("/dev/mtd1"), kDevSize, 0, make_image(kImage, 0, list_of({"old=1"})));
  world.load();

  std::mutex lookup;
  std::atomic<int> failures{0};
  std::string out, err;
  {
    rlp::test::Capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &lookup, &failures] { failures += work(t, lookup); });
    }
    for (std::thread& thread : threads) thread.join();
    out = capture.out();
    err = capture.err();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(err, "");
  // Each print is one whole line of its own.
  std::istringstream lines(out);
  int printed = 0;
  for (std::string line; std::getline(lines, line); ++printed) EXPECT_EQ(line, "base=1");
  EXPECT_EQ(printed, kThreads * kRounds);

  // Every thread's changes, in its own order, survived everyone else's writes.
  int missing = 0;
  {
    rlp::test::Capture quiet;
    for (int t = 0; t < kThreads; ++t) {
      for (int r = 0; r < kRounds; ++r) {
        const char* batch = fw_getenv(var('b', t, r).c_str());
        if (batch == nullptr || std::to_string(r) != batch) ++missing;
        const char* single = fw_getenv(var('s', t, r).c_str());
        const bool kept = r == kRounds - 1;
        if ((single != nullptr) != kept || (kept && std::to_string(r) != single)) ++missing;
      }
    }
  }
  EXPECT_EQ(missing, 0);
  for (const char* node : {"/dev/mtd0", "/dev/mtd1"}) {
    EXPECT_TRUE(envtest::read_stored(world.image(node), 0, kImage, true).crc_ok) << node;
  }
  flashsim_reset();
}

}  // namespace
