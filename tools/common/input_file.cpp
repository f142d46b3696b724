// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rlp_tool {

namespace {

file_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return file_kind::regular;
  if (S_ISDIR(mode)) return file_kind::directory;
  if (S_ISFIFO(mode)) return file_kind::fifo;
  if (S_ISCHR(mode)) return file_kind::char_device;
  if (S_ISBLK(mode)) return file_kind::block_device;
  if (S_ISSOCK(mode)) return file_kind::socket;
  if (S_ISLNK(mode)) return file_kind::symlink;
  return file_kind::other;
}

// Where a stream's buffer starts; it doubles from there up to the limit.
constexpr std::size_t first_capacity = 4096;

}  // namespace

const char* describe(file_kind kind) {
  switch (kind) {
    case file_kind::regular:
      return "a regular file";
    case file_kind::directory:
      return "a directory";
    case file_kind::fifo:
      return "a FIFO";
    case file_kind::char_device:
      return "a character device";
    case file_kind::block_device:
      return "a block device";
    case file_kind::socket:
      return "a socket";
    case file_kind::symlink:
      return "a symbolic link";
    case file_kind::other:
      break;
  }
  return "not a file";
}

bool kind_at(const char* path, file_kind& kind) {
  struct stat st {};
  if (lstat(path, &st) != 0) return false;
  kind = kind_of(st.st_mode);
  return true;
}

input_file::~input_file() = default;

bool input_file::open(const char* path) {
  rlp::unique_fd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  // Only the open was not to wait; reads of a FIFO or a terminal wait for their data.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    fd.reset();
    errno = err;
    return false;
  }
  fd_ = fd.get();
  owned_.reset(fd.release());
  look();
  return true;
}

void input_file::use_stdin() {
  fd_ = STDIN_FILENO;
  owned_.reset();
  look();
}

void input_file::look() {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return;  // the kind stays "other"; the read reports the reason
  kind_ = kind_of(st.st_mode);
  if (kind_ == file_kind::regular && st.st_size > 0) size_ = static_cast<std::uint64_t>(st.st_size);
}

ssize_t read_fully(int fd, void* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(fd, static_cast<char*>(into) + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

read_result read_whole(const input_file& file, std::size_t limit, heap_array<char>& text,
                       std::size_t& length) {
  length = 0;
  if (file.size() > limit) return read_result::over_limit;
  // One byte past the limit tells a stream that is too long; it holds the NUL otherwise.
  std::size_t capacity = file.kind() == file_kind::regular
                             ? static_cast<std::size_t>(file.size()) + 1
                             : (limit < first_capacity ? limit + 1 : first_capacity);
  for (;;) {
    if (!text.resize(capacity)) return read_result::failed;
    const ssize_t got = read_fully(file.fd(), text.data() + length, capacity - length);
    if (got < 0) return read_result::failed;
    length += static_cast<std::size_t>(got);
    if (length < capacity) break;  // the end of the file
    if (length > limit) return read_result::over_limit;
    capacity = capacity > (limit + 1) / 2 ? limit + 1 : capacity * 2;
  }
  text[length] = '\0';
  return read_result::complete;
}

}  // namespace rlp_tool
