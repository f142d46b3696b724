// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Owner of one file descriptor, shared by the libraries and the tools: closed when the
// owner goes, unless released.
#pragma once

#include <unistd.h>

namespace rlp {

class unique_fd {
 public:
  constexpr unique_fd() = default;
  explicit constexpr unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  constexpr int get() const { return fd_; }
  constexpr explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Takes `fd`, closing the one held before; that close's result is not looked at.
  void reset(int fd = -1) {
    // Linux releases the descriptor even when close reports an error.
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = fd;
  }
  // Closes the descriptor now, for a caller to whom a failing close matters (data may not
  // have reached the device): close's result, errno set by it. The descriptor is gone
  // either way.
  int close() { return ::close(release()); }

 private:
  int fd_ = -1;
};

}  // namespace rlp
