// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// What the hostile-environment tables share: neighbours put where the product expects
// its files, a snapshot of a work directory (to show that a row wrote nothing outside
// its own files), and another process, of the same user or of an unprivileged one, that
// holds or tries what a row needs while the entry points run.
#ifndef RLP_HOSTILE_H
#define RLP_HOSTILE_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hostile {

// The user an unprivileged process becomes: nobody.
inline constexpr uid_t unprivileged_id = 65534;

bool running_as_root();

// One entry of a directory tree as lstat shows it: symlinks are not followed, FIFOs,
// sockets and devices are never opened; a regular file by its size and a hash of its
// bytes.
struct entry {
  char type = '?';  // f d l p s c b
  unsigned mode = 0;
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  std::string link;  // a symlink's target
  bool operator==(const entry&) const = default;
};
using snapshot = std::map<std::string, entry>;  // by path below the directory

snapshot take_snapshot(const std::string& dir);
// The paths added, removed or changed from `before` to `after`.
std::vector<std::string> changes(const snapshot& before, const snapshot& after);

// Neighbours.
void make_fifo(const std::string& path);
void make_socket(const std::string& path);  // a bound Unix socket, left behind as a file
void make_symlink(const std::string& target, const std::string& path);
void make_directory(const std::string& path);
// A regular file of `size` bytes of '#' comment lines (a huge configuration, say).
void make_comment_file(const std::string& path, std::uint64_t size, const std::string& head = "");

// A writer that keeps a FIFO open (so a reader's open does not wait for one), having
// written `text` into it.
class fifo_writer {
 public:
  fifo_writer(const std::string& path, const std::string& text);
  ~fifo_writer();
  fifo_writer(const fifo_writer&) = delete;
  fifo_writer& operator=(const fifo_writer&) = delete;

 private:
  int fd_ = -1;
};

// Another process: it runs `body` (as the unprivileged user when `unprivileged`, which
// needs root), reports what body returned, then keeps what body holds (descriptors,
// locks) until the object goes. The constructor returns once body has run; status() is
// body's result, or -1 when the process could not be set up.
class other_process {
 public:
  other_process(const std::function<int()>& body, bool unprivileged);
  ~other_process();
  other_process(const other_process&) = delete;
  other_process& operator=(const other_process&) = delete;
  int status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;  // closed to let the process end
  int status_ = -1;
};

}  // namespace hostile

#endif
