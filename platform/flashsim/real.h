// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The libc functions behind the ones this library defines, found once with
// dlsym(RTLD_NEXT): calls the simulator does not answer go there unchanged.
#ifndef FLASHSIM_REAL_H
#define FLASHSIM_REAL_H

#include <dlfcn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace flashsim::real {

// Returns the function that the next loaded object defines under a name, looking it up on first
// use and caching it in *slot. Each accessor generated below passes its own static slot, so later
// calls cost one atomic load. Two threads that both find null both run dlsym and store the same
// address. A failed lookup stores null, so the caller gets null and the next call searches again.
template <typename Fn>
Fn lookup(const char* name, Fn* slot) {
  Fn fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (fn == nullptr) {
    fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
  }
  return fn;
}

// Makes an accessor with the function's own name, so real::close()(fd) first fetches the pointer
// and then calls it. #name is the symbol searched for, and constinit lets the slot work before any
// constructor has run.
#define FLASHSIM_REAL(name, ret, params)       \
  using name##_fn = ret(*) params;             \
  inline name##_fn name() {                    \
    static constinit name##_fn slot = nullptr; \
    return lookup<name##_fn>(#name, &slot);    \
  }

// The pointer is cast without a check, so each signature must match the libc one, including the
// "..." of variadic functions.
FLASHSIM_REAL(open, int, (const char*, int, ...))
FLASHSIM_REAL(open64, int, (const char*, int, ...))
FLASHSIM_REAL(__open_2, int, (const char*, int))
FLASHSIM_REAL(__open64_2, int, (const char*, int))
FLASHSIM_REAL(openat, int, (int, const char*, int, ...))
FLASHSIM_REAL(openat64, int, (int, const char*, int, ...))
FLASHSIM_REAL(read, ssize_t, (int, void*, size_t))
FLASHSIM_REAL(__read_chk, ssize_t, (int, void*, size_t, size_t))
FLASHSIM_REAL(write, ssize_t, (int, const void*, size_t))
FLASHSIM_REAL(lseek, off_t, (int, off_t, int))
FLASHSIM_REAL(lseek64, off64_t, (int, off64_t, int))
FLASHSIM_REAL(close, int, (int))
FLASHSIM_REAL(flock, int, (int, int))
FLASHSIM_REAL(ioctl, int, (int, unsigned long, ...))
FLASHSIM_REAL(fopen, FILE*, (const char*, const char*))
FLASHSIM_REAL(fopen64, FILE*, (const char*, const char*))
FLASHSIM_REAL(stat, int, (const char*, struct stat*))
FLASHSIM_REAL(stat64, int, (const char*, struct stat64*))
FLASHSIM_REAL(lstat, int, (const char*, struct stat*))
FLASHSIM_REAL(lstat64, int, (const char*, struct stat64*))
FLASHSIM_REAL(fstat, int, (int, struct stat*))
FLASHSIM_REAL(fstat64, int, (int, struct stat64*))
FLASHSIM_REAL(clock_gettime, int, (clockid_t, struct timespec*))
FLASHSIM_REAL(nanosleep, int, (const struct timespec*, struct timespec*))
FLASHSIM_REAL(remove, int, (const char*))
FLASHSIM_REAL(unlink, int, (const char*))
FLASHSIM_REAL(rename, int, (const char*, const char*))
#if defined(__arm__)
FLASHSIM_REAL(__ioctl_time64, int, (int, unsigned long, ...))
#endif

#undef FLASHSIM_REAL

}  // namespace flashsim::real

#endif
