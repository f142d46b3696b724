// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The library's time base on the fake's standing clock: milliseconds that never run
// backwards at a second boundary, and pauses of exactly the length asked for.
#include <time.h>

#include "ipmi_sel_fixture.h"
#include "monotonic_clock.h"

namespace ipmi_sel_test {
namespace {

TEST_F(SelTest, MonotonicMillisecondsRunOnAcrossSecondBoundaries) {
  struct ClockCase {
    int64_t seconds;
    long nanoseconds;
    int64_t ms;
  };
  // In order: each reading is one the clock can give after the one before it.
  const ClockCase cases[] = {
      {0, 0, 0},
      {0, 999999, 0},
      {0, 1000000, 1},
      {0, 999000000, 999},
      {0, 999999999, 999},
      {1, 0, 1000},
      {1, 1, 1000},
      {1, 1000000, 1001},
      {41, 998999999, 41998},
      {41, 999000000, 41999},
      {42, 0, 42000},
      {42, 500000000, 42500},
      // Past what 32 bits of milliseconds hold (about 24.9 days of uptime).
      {2147483, 647999999, 2147483647},
      {2147483, 648000000, 2147483648},
      {4294968, 0, 4294968000},
  };
  int64_t previous = -1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s " << c.nanoseconds << " ns");
    fake_bmc::set_clock(c.seconds, c.nanoseconds);
    const int64_t now = ipmi_sel::monotonic_ms();
    EXPECT_EQ(now, c.ms);
    EXPECT_GE(now, previous);
    previous = now;
  }
}

// To the nanosecond: the fake's nanosleep moves its clock by the interval asked for.
TEST_F(SelTest, APauseTakesExactlyTheTimeAskedFor) {
  const long pauses_ms[] = {0, 1, 100, 999, 1000, 1001, 2500, 10000};
  for (const long pause : pauses_ms) {
    SCOPED_TRACE(pause);
    fake_bmc::set_clock(3600, 999000000);
    ipmi_sel::pause_ms(pause);
    timespec now{};
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &now), 0);
    EXPECT_EQ(int64_t{now.tv_sec} * 1000000000 + now.tv_nsec,
              int64_t{3600999000000} + int64_t{pause} * 1000000);
  }
}

}  // namespace
}  // namespace ipmi_sel_test
