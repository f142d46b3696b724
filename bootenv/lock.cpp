// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Serialises the commands: a mutex between the threads of one process, and an advisory
// lock on the device node of the first configured copy between processes, shared for
// reading and exclusive for writing, waited for up to lock_wait_seconds.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "session.h"

namespace bootenv {

namespace {

// pthread from libc: std::mutex would bring in the C++ runtime.
constinit pthread_mutex_t command_mutex = PTHREAD_MUTEX_INITIALIZER;

constexpr long first_pause_ns = 1000000;  // 1 ms, doubled after every try ...
constexpr long last_pause_ns = 64000000;  // ... up to 64 ms
constexpr long long wait_ns = lock_wait_seconds * 1000000000LL;

// The pause of the one lock wait at a time (under command_mutex), and what is left of it
// when a signal ends it early.
constinit timespec pause = {};
constinit timespec left = {};

// flock without waiting, tried again after a short, growing pause until it is had or
// the time slept adds up to the wait (nanosleep measures it on CLOCK_MONOTONIC). An
// interrupted try is repeated at once. Uncontended, this is one flock.
int flock_within_deadline(int fd, int operation) {
  long long slept_ns = 0;
  long pause_ns = first_pause_ns;
  for (;;) {
    if (flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return -1;
    if (slept_ns >= wait_ns) return -1;  // errno EWOULDBLOCK
    pause.tv_nsec = pause_ns;
    left.tv_nsec = 0;
    (void)nanosleep(&pause, &left);  // a signal ends it early: left says how
    slept_ns += pause_ns - left.tv_nsec;
    if (pause_ns < last_pause_ns) pause_ns *= 2;
  }
}

}  // namespace

command_guard::command_guard() {
  (void)pthread_mutex_lock(&command_mutex);
}

command_guard::~command_guard() {
  (void)pthread_mutex_unlock(&command_mutex);
}

int lock_environment(rlp::unique_fd& lock, lock_mode mode) {
  // Only a process that can open the node holds a lock. Read-only for writers too: flock
  // does not look at the open mode, and a writer that may not write the node then fails
  // where it always did, at the write, after the load.
  lock.reset(open_copy(0, O_RDONLY));
  if (lock.get() < 0) return -1;
  if (flock_within_deadline(lock.get(), mode == lock_mode::shared ? LOCK_SH : LOCK_EX) != 0) {
    (void)std::fprintf(stderr, "Cannot lock %s: %s\n", device_table[0].path, std::strerror(errno));
    return -1;  // the session closes the descriptor; a close that succeeds keeps errno
  }
  return 0;
}

}  // namespace bootenv
