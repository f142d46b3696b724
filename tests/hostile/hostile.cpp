// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

#include "hostile.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace hostile {

// Puts special files in place for a test, records a directory tree, and runs a second process that
// can hold locks during the test. The recursive walk behind take_snapshot fills a map keyed by
// relative path, and changes compares two such maps, one taken before the run and one after.
// other_process uses two pipes: the child sends its result over the first, then blocks on the
// second until the destructor closes the parent's end.
bool running_as_root() {
  return geteuid() == 0;
}

namespace {

// FNV-1a over a regular file's bytes, read with plain read calls.
std::uint64_t file_hash(const std::string& path, bool& ok) {
  std::uint64_t hash = 14695981039346656037ULL;
  // If the path was replaced after the caller's lstat, a symlink makes the open fail and a FIFO
  // does not block it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ok = fd >= 0;
  if (!ok) return 0;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed, and
      // would flip the upper bits of the hash.
      hash = (hash ^ static_cast<unsigned char>(buf[i])) * 1099511628211ULL;
    }
  }
  ::close(fd);
  return hash;
}

char type_of(mode_t mode) {
  if (S_ISREG(mode)) return 'f';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISSOCK(mode)) return 's';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISBLK(mode)) return 'b';
  return '?';
}

// Keys are built from `below`, so flash.bin inside images is stored as "images/flash.bin". A
// directory that cannot be opened adds nothing below its own entry.
void add_entries(const std::string& dir, const std::string& below, snapshot& out) {
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(dir, error)) {
    const std::string path = item.path().string();
    const std::string name = below + item.path().filename().string();
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    entry e;
    e.type = type_of(info.st_mode);
    e.mode = info.st_mode & 07777;
    if (e.type == 'f') {
      bool ok = false;
      // Size is kept for regular files only, so a directory whose own size changes as files come
      // and go does not count as changed.
      e.size = static_cast<std::uint64_t>(info.st_size);
      e.hash = file_hash(path, ok);
      if (!ok) e.hash = ~std::uint64_t{0};  // unreadable to us: its size and mode still count
    } else if (e.type == 'l') {
      e.link = std::filesystem::read_symlink(item.path(), error).string();
    }
    out[name] = e;
    // The type comes from lstat, so a symlink to a directory is 'l' and is not entered; a link
    // cycle cannot recurse for ever.
    if (e.type == 'd') add_entries(path, name + "/", out);
  }
}

}  // namespace

snapshot take_snapshot(const std::string& dir) {
  snapshot out;
  add_entries(dir, "", out);
  return out;
}

// Removed and changed paths come first, then added ones, each group in the map's sorted order. A
// path present in both snapshots is listed at most once.
std::vector<std::string> changes(const snapshot& before, const snapshot& after) {
  std::vector<std::string> changed;
  for (const auto& [path, e] : before) {
    const auto found = after.find(path);
    if (found == after.end() || !(found->second == e)) changed.push_back(path);
  }
  for (const auto& [path, e] : after) {
    if (before.count(path) == 0) changed.push_back(path);
  }
  return changed;
}

void make_fifo(const std::string& path) {
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path << ": " << std::strerror(errno);
}

void make_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because the copy below includes the terminating zero.
  ASSERT_LT(path.size(), sizeof address.sun_path) << path;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << path << ": " << std::strerror(errno);
  ::close(fd);  // the socket file stays
}

void make_symlink(const std::string& target, const std::string& path) {
  std::filesystem::create_symlink(target, path);
}

void make_directory(const std::string& path) {
  std::filesystem::create_directories(path);
}

void make_comment_file(const std::string& path, std::uint64_t size, const std::string& head) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  std::string line(99, '#');
  line.push_back('\n');
  std::string chunk = head;
  std::uint64_t written = 0;
  while (written < size) {
    while (chunk.size() < 65536) chunk += line;
    // The last write is cut to reach the exact size. With no head a chunk is 656 lines, 65600
    // bytes; for 8 MiB, 127 chunks leave 57408 bytes, so the file ends 8 characters into a line.
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - written));
    ASSERT_EQ(::write(fd, chunk.data(), want), static_cast<ssize_t>(want));
    written += want;
    chunk.clear();
  }
  ::close(fd);
}

fifo_writer::fifo_writer(const std::string& path, const std::string& text) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // never waits for a reader
  EXPECT_GE(fd_, 0) << path << ": " << std::strerror(errno);
  if (fd_ >= 0 && !text.empty()) {
    EXPECT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
}

fifo_writer::~fifo_writer() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The user id goes last: once it is given up, the process may no longer change its groups.
bool drop_privileges() {
  return setgroups(0, nullptr) == 0 && setgid(unprivileged_id) == 0 &&
         setuid(unprivileged_id) == 0 && geteuid() == unprivileged_id;
}

// Reads one int from the pipe, waiting at most `seconds` (real time, poll).
bool read_status(int fd, int& status, int seconds) {
  pollfd p{fd, POLLIN, 0};
  // A child that dies early also wakes poll, by hangup; the read then returns 0 bytes and the
  // result is false without the full wait.
  if (poll(&p, 1, seconds * 1000) != 1) return false;
  return ::read(fd, &status, sizeof status) == static_cast<ssize_t>(sizeof status);
}

}  // namespace

other_process::other_process(const std::function<int()>& body, bool unprivileged) {
  int report[2];
  int release[2];
  if (pipe2(report, O_CLOEXEC) != 0) return;
  if (pipe2(release, O_CLOEXEC) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    return;
  }
  // Empties the stdio buffers so that the child does not inherit pending output and print it
  // twice.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    ::close(report[0]);
    ::close(release[1]);
    int status = -1;
    if (!unprivileged || drop_privileges()) status = body();
    (void)::write(report[1], &status, sizeof status);
    char end = 0;
    (void)::read(release[0], &end, 1);  // until the parent closes its end
    // Skips the exit handlers and static destructors copied from the test process.
    _exit(0);
  }
  ::close(report[1]);
  ::close(release[0]);
  release_ = release[1];
  if (pid_ < 0 || !read_status(report[0], status_, 20)) {
    ADD_FAILURE() << "the other process did not report";
    status_ = -1;
  }
  ::close(report[0]);
}

other_process::~other_process() {
  // Must come before waitpid: the child exits only when this end closes, so the reverse order
  // would deadlock.
  if (release_ >= 0) ::close(release_);
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace hostile
