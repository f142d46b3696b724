// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Shared fixtures for the test suite.
//
//   rlp::test::TempDir dir;                       // unique, removed at the end of the test
//   rlp::test::World w(dir);                      // maps /etc/fw_env.config and /nv/ into dir
//   w.nor("/dev/mtd0", 0x20000, 0x10000)          // devices backed by files in dir
//    .nand("/dev/mtd1", 0x80000, 0x20000, 0x800, {2})
//    .config("/dev/mtd0 0x0 0x1000 0x10000\n")    // content of /etc/fw_env.config
//    .load();                                     // hands the description to flashsim
//   auto bytes = rlp::test::read_file(w.image("/dev/mtd0"));
//
//   rlp::test::Capture cap;                       // fd-level stdout/stderr capture
//   run_code_that_prints();
//   EXPECT_EQ(cap.err(), "...");                  // err()/out() end the capture
//
//   auto r = rlp::test::run_in_child([] { return do_something(); });
//   EXPECT_EQ(r.exit_code, FLASHSIM_POWER_CUT_STATUS);   // r.out, r.err captured
//
// Nothing here touches the real /etc, /nv or /dev: every World maps those paths
// into its directory, and flashsim hides undescribed /dev/mtd* nodes.
#ifndef RLP_TEST_SUPPORT_H
#define RLP_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "flashsim.h"

namespace rlp::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under $RLP_TEST_TMP (else $TMPDIR, else /tmp), removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Whole-file helpers; read_file of a missing file fails the test and returns {}.
Bytes read_file(const std::string& path);
std::string read_text(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
void write_file(const std::string& path, std::string_view text);
bool file_exists(const std::string& path);
Bytes bytes_of(std::string_view text);
Bytes filled(std::size_t size, std::uint8_t value);

// Builds a simulated world: devices, the two standard maps, and any extra
// directives (fault, powercut, counters). Backing files are <dir>/<node name>.img.
class World {
 public:
  explicit World(const TempDir& dir);
  World& nor(const std::string& node, std::uint64_t size, std::uint32_t erase);
  World& nand(const std::string& node, std::uint64_t size, std::uint32_t erase, std::uint32_t page,
              std::initializer_list<std::uint32_t> bad = {});
  World& device(const std::string& node, unsigned type, std::uint64_t size, std::uint32_t erase,
                std::uint32_t page, std::initializer_list<std::uint32_t> bad = {});
  // The permission bits of the device described last (mode=), instead of its file's.
  World& with_mode(unsigned mode);
  World& config(std::string_view text);  // writes the mapped /etc/fw_env.config
  World& directive(const std::string& line);
  World& map(const std::string& path, const std::string& host);
  std::string text() const;  // the description as written
  std::string save() const;  // writes <dir>/flashsim.desc and returns its path
  void load() const;         // save() and flashsim_load_file(); fails the test on error

  std::string image(const std::string& node) const;  // backing file of a device
  std::string config_path() const { return dir_ + "/fw_env.config"; }
  std::string nv_dir() const { return dir_ + "/nv"; }

 private:
  std::string dir_;
  std::vector<std::string> lines_;
};

// Captures what is written to file descriptors 1 and 2 (stdio is flushed around
// it). The first call of out() or err() ends the capture and restores both.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  const std::string& out();
  const std::string& err();

 private:
  void finish();
  int saved_[2] = {-1, -1};
  int files_[2] = {-1, -1};
  bool done_ = false;
  std::string out_, err_;
};

// A test-name suffix from a row's description: all but letters and digits become '_'.
std::string test_name(std::string_view description);

struct ChildResult {
  bool exited = false;  // false: killed by a signal (signal holds it)
  int exit_code = -1;
  int signal = 0;
  bool timed_out = false;  // killed at the time limit
  double seconds = 0;      // from the fork to the end, in real time
  std::string out, err;
};

// Runs fn with descriptor 0 closed, so that the next descriptor opened is 0, as in a
// process started without standard input; descriptor 0 is restored afterwards. Returns
// false (fn not run) when 0 cannot be freed. Open anything fn needs (a Capture) first.
bool with_descriptor_zero_free(const std::function<void()>& fn);

// The descriptor the next open would get: a call that leaves one open moves it up.
int lowest_free_fd();
// How many descriptors the process has open: a call that leaves one open, at any
// number, raises it.
int open_descriptor_count();

// Forks; the child runs fn with stdout/stderr captured and ends with _exit(fn()),
// or sooner (a power cut ends it with FLASHSIM_POWER_CUT_STATUS). Assertions in
// fn do not reach the parent: return a code and check the result instead.
ChildResult run_in_child(const std::function<int()>& fn);

// The same with a time limit, in real time whatever the simulator's clock says: the child
// leads a process group of its own, and the whole group is killed at the limit
// (timed_out), so a program it runs cannot outlive it either.
ChildResult run_in_child(const std::function<int()>& fn, double limit_seconds);

}  // namespace rlp::test

#endif
