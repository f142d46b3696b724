// Owner of one file descriptor: closed when the owner goes, unless released.
#ifndef IPMI_SEL_UNIQUE_FD_H
#define IPMI_SEL_UNIQUE_FD_H

#include <unistd.h>

namespace ipmi_sel {

class UniqueFd {
 public:
  constexpr UniqueFd() = default;
  explicit constexpr UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  constexpr int get() const { return fd_; }
  constexpr explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    // Linux releases the descriptor even when close reports an error.
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace ipmi_sel

#endif  // IPMI_SEL_UNIQUE_FD_H
