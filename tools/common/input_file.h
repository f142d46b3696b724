// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The tools' outside input read whole: opened without waiting for a FIFO's writer, read
// within a bound into one heap buffer, with what kind of file it is for the messages.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/types.h>

#include "heap_array.h"
#include "unique_fd.h"

namespace rlp_tool {

using rlp::heap_array;

enum class file_kind {
  regular,
  directory,
  fifo,
  char_device,
  block_device,
  socket,
  symlink,
  other
};

// "a directory", "a FIFO", "a character device", ... for messages.
const char* describe(file_kind kind);

// The kind of what `path` names itself (a symbolic link is not followed); false with errno
// set when it cannot be looked at (ENOENT: nothing there).
bool kind_at(const char* path, file_kind& kind);

// A descriptor to read from; closed with its owner, except standard input.
class input_file {
 public:
  input_file() = default;
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;
  ~input_file();

  // Opens `path` for reading. The open does not wait: a FIFO without a writer opens at once
  // and then reads as at its end; reads wait as usual. False with errno set.
  bool open(const char* path);
  // Standard input as it is (not reopened, never closed).
  void use_stdin();

  int fd() const { return fd_; }
  file_kind kind() const { return kind_; }
  // The size of a regular file when it was opened (0 for other kinds).
  std::uint64_t size() const { return size_; }

 private:
  void look();

  int fd_ = -1;
  rlp::unique_fd owned_;  // fd_ when it was opened here
  file_kind kind_ = file_kind::other;
  std::uint64_t size_ = 0;
};

enum class read_result { complete, over_limit, failed };

// Reads what is left of `file` into `text`, at most `limit` bytes. complete: all of it, with
// `length` bytes and a NUL written after them; over_limit: more than `limit` bytes (a regular
// file whose size says so is not read at all); failed: a read or an allocation failed, errno
// set. The buffer grows with what arrives, so a stream costs at most `limit` + 1 bytes.
read_result read_whole(const input_file& file, std::size_t limit, heap_array<char>& text,
                       std::size_t& length);

// Reads up to `count` bytes into `into`, fewer only at the end of the file; -1 with errno set
// when a read fails. EINTR is retried.
ssize_t read_fully(int fd, void* into, std::size_t count);

// One line of a text: [start, end), without its line end ("\n", and any '\r' before it).
struct text_line {
  char* start;
  char* end;
};

// Calls visit(line, number) for each line of the `length` bytes at `text`, numbered from 1;
// the last line needs no line end. `end` may be written (with a NUL, say): the next line is
// found before visit is called.
template <typename Visit>
void for_each_line(char* text, std::size_t length, Visit visit) {
  char* const stop = text + length;
  std::size_t number = 0;
  for (char* start = text; start < stop;) {
    auto* newline = static_cast<char*>(std::memchr(start, '\n', stop - start));
    char* end = newline != nullptr ? newline : stop;
    char* const next = newline != nullptr ? newline + 1 : stop;
    while (end > start && end[-1] == '\r') --end;
    visit(text_line{start, end}, ++number);
    start = next;
  }
}

}  // namespace rlp_tool
