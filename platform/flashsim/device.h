// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Flash semantics of one simulated MTD character device, as the Linux NOR and NAND
// drivers show them to user space. Each returns what the system call would, with
// errno set on failure. Call with the world lock held.
#ifndef FLASHSIM_DEVICE_H
#define FLASHSIM_DEVICE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "world.h"

namespace flashsim {

ssize_t device_read(Device& dev, OpenFd& fd, void* buf, size_t count);
ssize_t device_write(Device& dev, OpenFd& fd, const void* buf, size_t count);
int64_t device_lseek(Device& dev, OpenFd& fd, int64_t offset, int whence);
int device_close(Device& dev);
int device_ioctl(Device& dev, OpenFd& fd, unsigned long request, void* arg);

}  // namespace flashsim

#endif
