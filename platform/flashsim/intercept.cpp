// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The libc entry points. A call on a described device node, or on a descriptor
// opened on one, is answered by the simulator; a mapped path is rewritten to its
// host path; every other call goes to libc unchanged.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <limits>

#include "device.h"
#include "real.h"
#include "world.h"

#define FLASHSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace flashsim {
namespace {

constexpr unsigned kMtdMajor = 90;

// What a path names for the simulator, decided under the lock.
struct Route {
  int device = -1;             // a described node
  bool hidden = false;         // an undescribed /dev/mtd* node: ENOENT
  const char* path = nullptr;  // the path to hand to libc (mapped or as given)
  char buf[kPathMax];
};

void route(const char* path, Route& r) {
  r.path = path;
  if (path == nullptr) return;
  world_lock();
  (void)world();
  r.device = find_device(path);
  if (r.device < 0) {
    r.hidden = hidden_node(path);
    if (const char* mapped = map_path(path, r.buf, sizeof r.buf)) r.path = mapped;
  }
  world_unlock();
}

int fail(int err) {
  errno = err;
  return -1;
}

bool needs_mode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// The mode that follows the flags of open() and openat(); passed only when creating.
mode_t mode_argument(int flags, va_list ap) {
  return needs_mode(flags) ? va_arg(ap, mode_t) : 0;
}

// Whether the caller's effective ids may open the node for `accmode`: by the backing
// file's permissions, or by the node's own bits (mode=) against the backing file's owner
// and group, as the kernel checks a node; root may always read and write. Without mode=
// this costs one call on the backing file and nothing else.
bool node_allows(const Device& dev, int accmode) {
  const int wanted = accmode == O_RDONLY ? R_OK : (accmode == O_WRONLY ? W_OK : R_OK | W_OK);
  if (dev.mode < 0) return faccessat(AT_FDCWD, dev.file, wanted, AT_EACCESS) == 0;
  const uid_t uid = geteuid();
  if (uid == 0) return true;
  struct stat64 info {};
  if (real::stat64()(dev.file, &info) != 0) return false;
  unsigned shift = 0;  // the bits of others
  if (uid == info.st_uid) {
    shift = 6;
  } else {
    gid_t groups[64];
    const int count = getgroups(64, groups);
    bool member = getegid() == info.st_gid;
    for (int i = 0; i < count && !member; ++i) member = groups[i] == info.st_gid;
    if (member) shift = 3;
  }
  const unsigned bits = (static_cast<unsigned>(dev.mode) >> shift) & 7;
  const unsigned need = (wanted & R_OK ? 4U : 0U) | (wanted & W_OK ? 2U : 0U);
  return (bits & need) == need;
}

// Opens a described device. The caller gets a real descriptor number, an O_PATH
// descriptor of the backing file: every operation on it is answered here, and
// one that bypasses the simulator (say through dup2) fails with EBADF instead of
// quietly reaching the backing file.
int open_device(int index, int flags) {
  world_lock();
  Device& dev = world().devices[index];
  int err = 0;
  long short_count = -1;
  int fd = -1;
  if (take_fault(dev, FLASHSIM_OP_OPEN, &err, &short_count)) {
    errno = err;
  } else if (!node_allows(dev, flags & O_ACCMODE) ||
             (dev.read_only && (flags & O_ACCMODE) != O_RDONLY)) {
    // A read-only partition refuses writers, root too, as the kernel's MTD node does.
    errno = EACCES;
  } else {
    fd = real::open()(dev.file, O_PATH | (flags & O_CLOEXEC));
    if (fd >= 0 && new_fd(fd, index, flags & O_ACCMODE) == nullptr) {
      real::close()(fd);
      fd = fail(EMFILE);
    }
  }
  world_unlock();
  return fd;
}

template <typename Real>
int open_routed(const char* path, int flags, mode_t mode, Real real_open) {
  Route r;
  route(path, r);
  if (r.device >= 0) return open_device(r.device, flags);
  if (r.hidden) return fail(ENOENT);
  return needs_mode(flags) ? real_open(r.path, flags, mode) : real_open(r.path, flags);
}

template <typename Real>
int openat_routed(int dirfd, const char* path, int flags, mode_t mode, Real real_openat) {
  if (path != nullptr && path[0] != '/' && dirfd != AT_FDCWD)
    return real_openat(dirfd, path, flags, mode);
  Route r;
  route(path, r);
  if (r.device >= 0) return open_device(r.device, flags);
  if (r.hidden) return fail(ENOENT);
  return real_openat(dirfd, r.path, flags, mode);
}

// Runs op on the simulated device behind fd; false when fd is not one of ours.
template <typename Result, typename Op>
bool on_device(int fd, Result* result, Op op) {
  world_lock();
  OpenFd* f = find_fd(fd);
  if (f != nullptr) {
    if (f->device < 0) {
      *result = static_cast<Result>(fail(ENODEV));
    } else {
      *result = op(world().devices[f->device], *f);
    }
  }
  world_unlock();
  return f != nullptr;
}

// What stat reports for a described node: a character device of the MTD major, as
// udev creates it, with the node's permission bits (mode=, else the backing file's).
template <typename Stat>
void as_mtd_node(int device, int mode, Stat* st) {
  st->st_mode = S_IFCHR | (mode >= 0 ? static_cast<mode_t>(mode) : st->st_mode & 07777);
  st->st_size = 0;
  st->st_blocks = 0;
  st->st_rdev = makedev(kMtdMajor, static_cast<unsigned>(device) * 2);
}

template <typename Stat, typename Real>
int stat_routed(const char* path, Stat* st, Real real_stat) {
  Route r;
  route(path, r);
  if (r.hidden) return fail(ENOENT);
  if (r.device < 0) return real_stat(r.path, st);
  world_lock();
  char file[kPathMax];
  memcpy(file, world().devices[r.device].file, sizeof file);
  const int mode = world().devices[r.device].mode;
  world_unlock();
  if (real_stat(file, st) != 0) return -1;
  as_mtd_node(r.device, mode, st);
  return 0;
}

// fstat of a descriptor opened on a described device reports the node, as stat does;
// any other descriptor is libc's.
template <typename Stat, typename Real>
int fstat_routed(int fd, Stat* st, Real real_fstat) {
  int device = -2;
  int mode = -1;
  world_lock();
  if (const OpenFd* f = find_fd(fd)) {
    device = f->device;
    if (device >= 0) mode = world().devices[device].mode;
  }
  world_unlock();
  if (device == -2) return real_fstat(fd, st);
  if (device < 0) return fail(ENODEV);
  if (real_fstat(fd, st) != 0) return -1;  // the O_PATH descriptor of the backing file
  as_mtd_node(device, mode, st);
  return 0;
}

template <typename Real>
FILE* fopen_routed(const char* path, const char* mode, Real real_fopen) {
  Route r;
  route(path, r);
  if (r.device >= 0) {
    errno = EOPNOTSUPP;  // device nodes are served through open() only
    return nullptr;
  }
  if (r.hidden) {
    errno = ENOENT;
    return nullptr;
  }
  return real_fopen(r.path, mode);
}

template <typename Real>
int ioctl_routed(int fd, unsigned long request, void* arg, Real real_ioctl) {
  int rc = 0;
  if (on_device(fd, &rc, [&](Device& d, OpenFd& f) { return device_ioctl(d, f, request, arg); }))
    return rc;
  return real_ioctl(fd, request, arg);
}

}  // namespace
}  // namespace flashsim

using namespace flashsim;

FLASHSIM_EXPORT int open(const char* path, int flags, ...) {
  count_call(&flashsim_calls::open);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_argument(flags, ap);
  va_end(ap);
  return open_routed(path, flags, mode, real::open());
}

FLASHSIM_EXPORT int open64(const char* path, int flags, ...) {
  count_call(&flashsim_calls::open);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_argument(flags, ap);
  va_end(ap);
  return open_routed(path, flags, mode, real::open64());
}

FLASHSIM_EXPORT int __open_2(const char* path, int flags) {
  count_call(&flashsim_calls::open);
  return open_routed(path, flags, 0,
                     [](const char* p, int fl, ...) { return real::__open_2()(p, fl); });
}

FLASHSIM_EXPORT int __open64_2(const char* path, int flags) {
  count_call(&flashsim_calls::open);
  return open_routed(path, flags, 0,
                     [](const char* p, int fl, ...) { return real::__open64_2()(p, fl); });
}

FLASHSIM_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  count_call(&flashsim_calls::open);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_argument(flags, ap);
  va_end(ap);
  return openat_routed(dirfd, path, flags, mode, real::openat());
}

FLASHSIM_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  count_call(&flashsim_calls::open);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_argument(flags, ap);
  va_end(ap);
  return openat_routed(dirfd, path, flags, mode, real::openat64());
}

FLASHSIM_EXPORT ssize_t read(int fd, void* buf, size_t count) {
  count_call(&flashsim_calls::read);
  ssize_t n = 0;
  if (on_device(fd, &n, [&](Device& d, OpenFd& f) { return device_read(d, f, buf, count); }))
    return n;
  return real::read()(fd, buf, count);
}

FLASHSIM_EXPORT ssize_t __read_chk(int fd, void* buf, size_t count, size_t buflen) {
  count_call(&flashsim_calls::read);
  ssize_t n = 0;
  if (on_device(fd, &n, [&](Device& d, OpenFd& f) {
        if (count > buflen) __builtin_trap();  // as glibc's fortified read does
        return device_read(d, f, buf, count);
      }))
    return n;
  return real::__read_chk()(fd, buf, count, buflen);
}

FLASHSIM_EXPORT ssize_t write(int fd, const void* buf, size_t count) {
  count_call(&flashsim_calls::write);
  ssize_t n = 0;
  if (on_device(fd, &n, [&](Device& d, OpenFd& f) { return device_write(d, f, buf, count); }))
    return n;
  return real::write()(fd, buf, count);
}

FLASHSIM_EXPORT off64_t lseek64(int fd, off64_t offset, int whence) {
  count_call(&flashsim_calls::lseek);
  int64_t pos = 0;
  if (on_device(fd, &pos, [&](Device& d, OpenFd& f) { return device_lseek(d, f, offset, whence); }))
    return pos;
  return real::lseek64()(fd, offset, whence);
}

FLASHSIM_EXPORT off_t lseek(int fd, off_t offset, int whence) {
  count_call(&flashsim_calls::lseek);
  int64_t pos = 0;
  if (on_device(fd, &pos, [&](Device& d, OpenFd& f) {
        int64_t p = device_lseek(d, f, offset, whence);
        if (p > static_cast<int64_t>(std::numeric_limits<off_t>::max()))
          return static_cast<int64_t>(fail(EOVERFLOW));
        return p;
      }))
    return static_cast<off_t>(pos);
  return real::lseek()(fd, offset, whence);
}

FLASHSIM_EXPORT int close(int fd) {
  count_call(&flashsim_calls::close);
  int rc = 0;
  bool ours = on_device(fd, &rc, [&](Device& d, OpenFd&) { return device_close(d); });
  if (!ours) return real::close()(fd);
  // The descriptor is released whatever the result, as Linux does.
  int err = errno;
  world_lock();
  if (OpenFd* f = find_fd(fd)) {
    f->fd = -1;
    if (f->lock_fd >= 0) real::close()(f->lock_fd);  // drops its flock, as closing a node does
    f->lock_fd = -1;
  }
  world_unlock();
  real::close()(fd);
  errno = err;
  return rc;
}

// The O_PATH descriptor of a device cannot be locked, so each descriptor of a device
// gets its own open of the backing file for flock: processes that open the same node
// contend as they would on a real node, and a forked child shares its parent's lock.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"  // fcntl.h's struct flock shares the name
FLASHSIM_EXPORT int flock(int fd, int operation) {
  count_call(&flashsim_calls::flock);
  world_lock();
  (void)world();
  int err = 0;
  long short_count = -1;
  OpenFd* f = find_fd(fd);
  const bool on_device = f != nullptr && f->device >= 0;
  if (on_device ? take_fault(world().devices[f->device], FLASHSIM_OP_FLOCK, &err, &short_count)
                : take_any_fault(FLASHSIM_OP_FLOCK, &err, &short_count)) {
    world_unlock();
    return fail(err);  // an injected failure takes no lock
  }
  if (f == nullptr) {
    world_unlock();
    return real::flock()(fd, operation);
  }
  if (f->device < 0) {
    err = ENODEV;
  } else if (f->lock_fd < 0) {
    f->lock_fd = real::open()(world().devices[f->device].file, O_RDONLY | O_CLOEXEC);
    if (f->lock_fd < 0) err = errno;
  }
  const int lock_fd = f->lock_fd;
  world_unlock();
  if (err != 0) return fail(err);
  return real::flock()(lock_fd, operation);  // may wait: outside the simulator's lock
}
#pragma GCC diagnostic pop

FLASHSIM_EXPORT int ioctl(int fd, unsigned long request, ...) {
  count_call(&flashsim_calls::ioctl);
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return ioctl_routed(fd, request, arg, real::ioctl());
}

#if defined(__arm__)
FLASHSIM_EXPORT int __ioctl_time64(int fd, unsigned long request, ...) {
  count_call(&flashsim_calls::ioctl);
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return ioctl_routed(fd, request, arg, real::__ioctl_time64());
}
#endif

FLASHSIM_EXPORT FILE* fopen(const char* path, const char* mode) {
  count_call(&flashsim_calls::fopen);
  return fopen_routed(path, mode, real::fopen());
}

FLASHSIM_EXPORT FILE* fopen64(const char* path, const char* mode) {
  count_call(&flashsim_calls::fopen);
  return fopen_routed(path, mode, real::fopen64());
}

FLASHSIM_EXPORT int stat(const char* path, struct stat* st) {
  count_call(&flashsim_calls::stat);
  return stat_routed(path, st, real::stat());
}

FLASHSIM_EXPORT int stat64(const char* path, struct stat64* st) {
  count_call(&flashsim_calls::stat);
  return stat_routed(path, st, real::stat64());
}

FLASHSIM_EXPORT int lstat(const char* path, struct stat* st) {
  count_call(&flashsim_calls::stat);
  return stat_routed(path, st, real::lstat());
}

FLASHSIM_EXPORT int lstat64(const char* path, struct stat64* st) {
  count_call(&flashsim_calls::stat);
  return stat_routed(path, st, real::lstat64());
}

FLASHSIM_EXPORT int fstat(int fd, struct stat* st) {
  count_call(&flashsim_calls::fstat);
  return fstat_routed(fd, st, real::fstat());
}

FLASHSIM_EXPORT int fstat64(int fd, struct stat64* st) {
  count_call(&flashsim_calls::fstat);
  return fstat_routed(fd, st, real::fstat64());
}

FLASHSIM_EXPORT int unlink(const char* path) {
  count_call(&flashsim_calls::unlink);
  Route r;
  route(path, r);
  if (r.device >= 0) return fail(EPERM);  // as remove: a device node is not a file to delete
  if (r.hidden) return fail(ENOENT);
  return real::unlink()(r.path);
}

// The virtual clock: CLOCK_MONOTONIC is ahead of the real one by the sleeps asked for.
FLASHSIM_EXPORT int clock_gettime(clockid_t clock, struct timespec* ts) {
  const int rc = real::clock_gettime()(clock, ts);
  if (rc != 0 || clock != CLOCK_MONOTONIC || !clock_is_virtual()) return rc;
  const uint64_t ns = static_cast<uint64_t>(ts->tv_nsec) + virtual_slept();
  ts->tv_sec += static_cast<time_t>(ns / 1000000000U);
  ts->tv_nsec = static_cast<long>(ns % 1000000000U);
  return rc;
}

FLASHSIM_EXPORT int nanosleep(const struct timespec* request, struct timespec* remaining) {
  if (!clock_is_virtual()) return real::nanosleep()(request, remaining);
  if (request == nullptr || request->tv_sec < 0 || request->tv_nsec < 0 ||
      request->tv_nsec >= 1000000000) {
    return fail(EINVAL);
  }
  const uint64_t asked = static_cast<uint64_t>(request->tv_sec) * 1000000000U +
                         static_cast<uint64_t>(request->tv_nsec);
  uint64_t left = 0;
  if (!take_sleep_interrupt(left)) {
    virtual_sleep(asked);
    return 0;
  }
  if (left > asked) left = asked;
  virtual_sleep(asked - left);
  if (remaining != nullptr) {
    remaining->tv_sec = static_cast<time_t>(left / 1000000000U);
    remaining->tv_nsec = static_cast<long>(left % 1000000000U);
  }
  return fail(EINTR);
}

FLASHSIM_EXPORT int remove(const char* path) {
  count_call(&flashsim_calls::remove);
  Route r;
  route(path, r);
  if (r.device >= 0) return fail(EPERM);  // a device node is not a file to delete
  if (r.hidden) return fail(ENOENT);
  return real::remove()(r.path);
}

FLASHSIM_EXPORT int rename(const char* from, const char* to) {
  count_call(&flashsim_calls::rename);
  Route a;
  Route b;
  route(from, a);
  route(to, b);
  if (a.device >= 0 || b.device >= 0) return fail(EPERM);
  if (a.hidden) return fail(ENOENT);
  return real::rename()(a.path, b.path);
}

// Counters for out-of-process runs, at normal exit only (a power cut skips them).
__attribute__((destructor)) static void flashsim_at_exit() {
  world_lock();
  write_counters_file();
  world_unlock();
}
