// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The monotonic clock in milliseconds, and a short pause: the time base of every
// bounded wait in this library.
#ifndef IPMI_SEL_MONOTONIC_CLOCK_H
#define IPMI_SEL_MONOTONIC_CLOCK_H

#include <stdint.h>
#include <time.h>

namespace ipmi_sel {

inline int64_t monotonic_ms() {
  timespec now{};
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// A pause cut short by a signal is not resumed: callers check their deadline.
inline void pause_ms(long ms) {
  const timespec interval{.tv_sec = ms / 1000, .tv_nsec = (ms % 1000) * 1000000L};
  (void)nanosleep(&interval, nullptr);
}

}  // namespace ipmi_sel

#endif  // IPMI_SEL_MONOTONIC_CLOCK_H
