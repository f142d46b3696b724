// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace rlp::test {
namespace {

// Gives tests a throwaway directory, a builder for the simulator's device description, capture of
// descriptors 1 and 2, and child processes whose end can be examined. World collects description
// lines in memory; nothing reaches the simulator until load() writes them to a file and passes its
// path on. Capture and run_in_child both send output to unnamed temporary files and read them back
// through read_fd once the writing is over. Setup errors are mostly recorded as test failures
// rather than thrown, so a helper can return a fallback value and the test goes on.
std::string temp_base() {
  for (const char* var : {"RLP_TEST_TMP", "TMPDIR"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return v;
  }
  return "/tmp";
}

// Rewinds first: the writer used a duplicate of this descriptor, and duplicates share one file
// offset, which stands at the end of what was written.
std::string read_fd(int fd) {
  std::string text;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

// The duplicate keeps the file alive after fclose. tmpfile leaves no name behind, so the storage
// goes with the last descriptor closed. Returns -1 on failure.
int temp_fd() {
  FILE* f = std::tmpfile();
  if (f == nullptr) return -1;
  int fd = dup(fileno(f));
  std::fclose(f);
  return fd;
}

// Turns a node path into a flat file name: "/dev/mtd0" becomes "_dev_mtd0", then "dev_mtd0" once
// the leading underscore is dropped.
std::string node_name(const std::string& node) {
  std::string name = node;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name.substr(name.find_first_not_of('_'));
}

}  // namespace

TempDir::TempDir() {
  std::string base = temp_base();
  std::filesystem::create_directories(base);
  std::string pattern = base + "/rlp-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp under " << base << " failed";
    // Falls back to the shared base directory so that path() stays usable; the destructor
    // recognises this value and leaves the directory alone.
    path_ = base;
    return;
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (path_ != temp_base()) std::filesystem::remove_all(path_, ec);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
  Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

void write_file(const std::string& path, std::string_view text) {
  write_file(path, bytes_of(text));
}

bool file_exists(const std::string& path) {
  return std::filesystem::exists(path);
}

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes filled(std::size_t size, std::uint8_t value) {
  return Bytes(size, value);
}

// Keeps a copy of the path only, so the TempDir must outlive the use of this world. The two
// standard maps come first in the description.
World::World(const TempDir& dir) : dir_(dir.path()) {
  std::filesystem::create_directories(nv_dir());
  lines_.push_back("map /etc/fw_env.config " + config_path());
  lines_.push_back("map /nv/ " + nv_dir() + "/");
}

World& World::device(const std::string& node, unsigned type, std::uint64_t size,
                     std::uint32_t erase, std::uint32_t page,
                     std::initializer_list<std::uint32_t> bad) {
  std::ostringstream line;
  line << "device " << node << " file=" << image(node) << " type=" << type << " size=" << size
       << " erase=" << erase << " page=" << page;
  // The first bad block brings the field name and later ones a comma: {2, 5} gives " bad=2,5", and
  // an empty list adds no field.
  const char* sep = " bad=";
  for (std::uint32_t b : bad) {
    line << sep << b;
    sep = ",";
  }
  lines_.push_back(line.str());
  return *this;
}

World& World::nor(const std::string& node, std::uint64_t size, std::uint32_t erase) {
  return device(node, 3, size, erase, 1);
}

World& World::nand(const std::string& node, std::uint64_t size, std::uint32_t erase,
                   std::uint32_t page, std::initializer_list<std::uint32_t> bad) {
  return device(node, 4, size, erase, page, bad);
}

World& World::with_mode(unsigned mode) {
  // Searches backwards, so directives added after the device do not matter. with_mode(0644)
  // appends " mode=0644" to the last device line; with no device described yet, nothing changes.
  for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
    if (line->rfind("device ", 0) == 0) {
      char text[16];
      std::snprintf(text, sizeof text, " mode=0%o", mode);
      *line += text;
      break;
    }
  }
  return *this;
}

World& World::config(std::string_view text) {
  write_file(config_path(), text);
  return *this;
}

World& World::directive(const std::string& line) {
  lines_.push_back(line);
  return *this;
}

World& World::map(const std::string& path, const std::string& host) {
  return directive("map " + path + " " + host);
}

std::string World::text() const {
  std::string t;
  for (const std::string& l : lines_) t += l + "\n";
  return t;
}

std::string World::save() const {
  std::string path = dir_ + "/flashsim.desc";
  write_file(path, text());
  return path;
}

void World::load() const {
  std::string path = save();
  // A failed ASSERT_EQ returns from load() only; the calling test carries on unless it checks for
  // the failure itself.
  ASSERT_EQ(flashsim_load_file(path.c_str()), 0) << "description:\n" << text();
}

std::string World::image(const std::string& node) const {
  return dir_ + "/" + node_name(node) + ".img";
}

Capture::Capture() {
  // Text already buffered belongs to the old destination, so it must leave before the descriptors
  // are switched.
  std::fflush(stdout);
  std::fflush(stderr);
  // Index i stands for descriptor i + 1: 0 is stdout, 1 is stderr.
  for (int i = 0; i < 2; ++i) {
    files_[i] = temp_fd();
    saved_[i] = dup(i + 1);
    if (files_[i] < 0 || saved_[i] < 0 || dup2(files_[i], i + 1) < 0)
      ADD_FAILURE() << "cannot capture fd " << i + 1;
  }
}

Capture::~Capture() {
  finish();
}

// Runs its work once: out(), err() and the destructor all call it, and the later calls find done_
// set.
void Capture::finish() {
  if (done_) return;
  done_ = true;
  // Flushes while 1 and 2 still lead to the temporary files; later, the buffered text would go to
  // the restored output and be lacking from the capture.
  std::fflush(stdout);
  std::fflush(stderr);
  for (int i = 0; i < 2; ++i) {
    if (saved_[i] >= 0) {
      dup2(saved_[i], i + 1);
      ::close(saved_[i]);
    }
    if (files_[i] >= 0) {
      (i == 0 ? out_ : err_) = read_fd(files_[i]);
      ::close(files_[i]);
    }
  }
}

const std::string& Capture::out() {
  finish();
  return out_;
}

const std::string& Capture::err() {
  finish();
  return err_;
}

// Replaces character by character without merging, so "a: b" becomes "a__b", and descriptions that
// differ only in punctuation give the same name.
std::string test_name(std::string_view description) {
  std::string name(description);
  for (char& ch : name)
    if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
  return name;
}

int lowest_free_fd() {
  // dup picks the lowest unused number, which is what the next open would get; closing it at once
  // leaves the table as it was. The result is -1 if descriptor 2 is not open.
  const int fd = dup(2);
  if (fd >= 0) close(fd);
  return fd;
}

int open_descriptor_count() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

bool with_descriptor_zero_free(const std::function<void()>& fn) {
  // Fails when descriptor 0 is already closed, and fn is then not run.
  const int saved = dup(0);
  if (saved < 0) return false;
  if (close(0) != 0) {
    close(saved);
    return false;
  }
  fn();
  // dup2 also closes whatever fn left open at 0 before putting the saved descriptor back.
  const bool restored = dup2(saved, 0) == 0;
  close(saved);
  return restored;
}

ChildResult run_in_child(const std::function<int()>& fn) {
  return run_in_child(fn, 0);
}

namespace {

// Real time: the simulator's virtual clock moves CLOCK_MONOTONIC only.
double boot_seconds() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Waits for the child, killing its group at the limit (0: no limit). Sleeps with poll,
// which the simulator leaves alone.
int wait_within(pid_t pid, double limit_seconds, double start, bool& timed_out) {
  int status = 0;
  for (;;) {
    // With a limit the call only polls, so the clock can be checked between tries; without one it
    // blocks until the child ends.
    const pid_t done = waitpid(pid, &status, limit_seconds > 0 ? WNOHANG : 0);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return status;
    if (limit_seconds > 0 && boot_seconds() - start > limit_seconds) {
      timed_out = true;
      // The negative pid addresses the whole process group; the second kill reaches the child even
      // if it does not lead one.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      limit_seconds = 0;  // then wait for it to go
    } else if (limit_seconds > 0) {
      poll(nullptr, 0, 2);
    }
  }
}

}  // namespace

ChildResult run_in_child(const std::function<int()>& fn, double limit_seconds) {
  ChildResult result;
  // Created before the fork so that parent and child share the same open files.
  int files[2] = {temp_fd(), temp_fd()};
  if (files[0] < 0 || files[1] < 0) {
    ADD_FAILURE() << "cannot create capture files";
    return result;
  }
  // The child inherits a copy of the stdio buffers; text left in them would be printed a second
  // time, into the captured output.
  std::fflush(stdout);
  std::fflush(stderr);
  const double start = boot_seconds();
  pid_t pid = fork();
  if (pid == 0) {
    // Both processes set the group, so it exists before either goes on: the child before running
    // fn, the parent before a kill at the limit.
    if (limit_seconds > 0) setpgid(0, 0);
    dup2(files[0], 1);
    dup2(files[1], 2);
    int rc = fn();
    // _exit skips the stdio flush as well as the exit handlers and static destructors inherited
    // from the parent, so the output has to be flushed by hand.
    std::fflush(nullptr);
    _exit(rc);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
  } else {
    if (limit_seconds > 0) setpgid(pid, pid);  // whichever of the two runs first
    const int status = wait_within(pid, limit_seconds, start, result.timed_out);
    result.seconds = boot_seconds() - start;
    result.exited = WIFEXITED(status);
    // Only the low eight bits of fn's result survive, so 256 arrives as 0. A child killed at the
    // limit has exit_code -1 and signal 9.
    result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = read_fd(files[0]);
    result.err = read_fd(files[1]);
  }
  ::close(files[0]);
  ::close(files[1]);
  return result;
}

}  // namespace rlp::test
