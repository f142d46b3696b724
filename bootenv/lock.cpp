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

std::int64_t monotonic_ns() {
  timespec now = {};
  static_cast<void>(clock_gettime(CLOCK_MONOTONIC, &now));
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// flock without waiting, tried again after a short, growing pause until it is had or
// the deadline has passed. An interrupted try is repeated at once. Uncontended, this is
// one flock and no clock read.
int flock_within_deadline(int fd, int operation) {
  bool waiting = false;
  std::int64_t deadline = 0;
  long pause_ns = first_pause_ns;
  for (;;) {
    if (flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return -1;
    const std::int64_t now = monotonic_ns();
    if (!waiting) {
      waiting = true;
      deadline = now + std::int64_t{lock_wait_seconds} * 1000000000;
    } else if (now >= deadline) {
      errno = EWOULDBLOCK;
      return -1;
    }
    const timespec pause = {0, pause_ns};
    static_cast<void>(nanosleep(&pause, nullptr));  // a signal only shortens the pause
    pause_ns = pause_ns * 2 < last_pause_ns ? pause_ns * 2 : last_pause_ns;
  }
}

}  // namespace

command_guard::command_guard() {
  static_cast<void>(pthread_mutex_lock(&command_mutex));
}

command_guard::~command_guard() {
  static_cast<void>(pthread_mutex_unlock(&command_mutex));
}

int lock_environment(owned_fd& lock, lock_mode mode) {
  const char* node = device_table[0].path;
  // A writer opens the node for writing: one that may not write the environment fails
  // here, before anything is read. Only a process that can open the node holds a lock.
  lock.reset(open(node, (mode == lock_mode::shared ? O_RDONLY : O_RDWR) | O_CLOEXEC));
  if (lock.get() < 0) {
    static_cast<void>(std::fprintf(stderr, "Can't open %s: %s\n", node, std::strerror(errno)));
    return -1;
  }
  if (flock_within_deadline(lock.get(), mode == lock_mode::shared ? LOCK_SH : LOCK_EX) != 0) {
    const int saved = errno;
    static_cast<void>(std::fprintf(stderr, "Cannot lock %s: %s\n", node, std::strerror(saved)));
    lock.reset(-1);
    errno = saved;
    return -1;
  }
  return 0;
}

}  // namespace bootenv
