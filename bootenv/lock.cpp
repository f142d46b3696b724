// Serialises the commands: a mutex between the threads of one process, and an advisory
// lock on the configuration file between processes, shared for reading and exclusive
// for writing.
#include <pthread.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "session.h"

namespace bootenv {

namespace {

// pthread from libc: std::mutex would bring in the C++ runtime.
constinit pthread_mutex_t command_mutex = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

command_guard::command_guard() {
  static_cast<void>(pthread_mutex_lock(&command_mutex));
}

command_guard::~command_guard() {
  static_cast<void>(pthread_mutex_unlock(&command_mutex));
}

int lock_config(int fd, lock_mode mode) {
  const int operation = mode == lock_mode::shared ? LOCK_SH : LOCK_EX;
  int rc = 0;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    static_cast<void>(
        std::fprintf(stderr, "Cannot lock %s: %s\n", config_file_path, std::strerror(errno)));
    return -1;
  }
  return 0;
}

}  // namespace bootenv
