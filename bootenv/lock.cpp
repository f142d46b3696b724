// Serialises the commands of all processes: an advisory lock on the first configured
// device node, shared for reading and exclusive for writing.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "session.h"

namespace bootenv {

int lock_environment(lock_mode mode) {
  const char* path = device_table[0].path;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    (void)fprintf(stderr, "Cannot lock %s: %s\n", path, strerror(errno));
    return -1;
  }
  const int operation = mode == lock_mode::shared ? LOCK_SH : LOCK_EX;
  int rc = 0;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    (void)close(fd);
    (void)fprintf(stderr, "Cannot lock %s: %s\n", path, strerror(err));
    return -1;
  }
  return fd;
}

void unlock_environment(int fd) {
  if (fd >= 0) {
    (void)close(fd);  // closing the last descriptor releases the lock
  }
}

}  // namespace bootenv
