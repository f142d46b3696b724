// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Failure paths of the environment commands end to end: one table of failure rows, each
// provoked on simulated flash and run through every entry point (the exported commands,
// fw_setenv_batch and the command-line tools) with the thread mutex and the
// cross-process lock on the first node in place. Each asserts its exact message, result, errno and
// what is left on flash, and that the command left no descriptor, lock or mutex behind. Then every
// heap allocation of the module, failed in turn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alloc_faults.h"
#include "env_entries.h"
#include "env_images.h"
#include "fw_env.h"
#include "test_support.h"

namespace {

using envtest::call;
using envtest::list_of;
using envtest::make_image;
using envtest::Outcome;
using envtest::place_image;
using envtest::run;
using rlp::test::Bytes;
using rlp::test::read_file;

constexpr std::uint64_t kDevSize = 0x4000;
constexpr std::uint32_t kErase = 0x1000;
constexpr std::uint32_t kPage = 0x200;
constexpr std::uint32_t kImage = 0x400;

const char kWriteFailed[] = "Error: can't write fw_env to flash\n";
const char kBadCrc[] = "Warning: Bad CRC, using default environment\n";
const char kShared[] =
    "Warning: environment copies share an erase block; a power cut during this write can "
    "lose both\n";
const std::vector<std::string> kNodes = {"/dev/mtd0", "/dev/mtd1"};

// ---------------------------------------------------------------- worlds

// Copy 0 (current, "a=0") on /dev/mtd0, copy 1 ("a=1") on /dev/mtd1, one block each.
void nor_pair(rlp::test::World& w, std::uint32_t size1 = kImage) {
  w.nor("/dev/mtd0", kDevSize, kErase).nor("/dev/mtd1", kDevSize, kErase);
  char config[128];
  std::snprintf(config, sizeof config, "/dev/mtd0 0x0 0x%x 0x1000\n/dev/mtd1 0x0 0x%x 0x1000\n",
                kImage, size1);
  w.config(config);
  place_image(w.image("/dev/mtd0"), kDevSize, 0, make_image(kImage, 1, list_of({"a=0"})));
  place_image(w.image("/dev/mtd1"), kDevSize, 0, make_image(size1, 0, list_of({"a=1"})));
}

// Copy 0 in block 0 of /dev/mtd0, copy 1 in block 0 of /dev/mtd1, two blocks each.
void nand_pair(rlp::test::World& w, std::initializer_list<std::uint32_t> bad1 = {}) {
  w.nand("/dev/mtd0", kDevSize, kErase, kPage).nand("/dev/mtd1", kDevSize, kErase, kPage, bad1);
  w.config("/dev/mtd0 0x0 0x400 0x1000 2\n/dev/mtd1 0x0 0x400 0x1000 2\n");
  place_image(w.image("/dev/mtd0"), kDevSize, 0, make_image(kImage, 6, list_of({"a=0"})));
  place_image(w.image("/dev/mtd1"), kDevSize, 0, make_image(kImage, 5, list_of({"a=1"})));
}

// One copy ("a=0") at the start of /dev/mtd0.
void nor_single(rlp::test::World& w, std::string_view area = list_of({"a=0"}),
                bool good_crc = true) {
  w.nor("/dev/mtd0", kDevSize, kErase).config("/dev/mtd0 0x0 0x400 0x1000\n");
  place_image(w.image("/dev/mtd0"), kDevSize, 0, make_image(kImage, std::nullopt, area, good_crc));
}

// Copy 0 (current, "a=0") and copy 1 ("a=1") on the one device /dev/mtd0.
void one_device_pair(rlp::test::World& w, std::uint32_t offset0, std::uint32_t offset1) {
  char config[128];
  std::snprintf(config, sizeof config, "/dev/mtd0 0x%x 0x400 0x1000\n/dev/mtd0 0x%x 0x400 0x1000\n",
                offset0, offset1);
  w.nor("/dev/mtd0", kDevSize, kErase).config(config);
  Bytes file = rlp::test::filled(kDevSize, 0xFF);
  const Bytes copy0 = make_image(kImage, 1, list_of({"a=0"}));
  const Bytes copy1 = make_image(kImage, 0, list_of({"a=1"}));
  std::copy(copy0.begin(), copy0.end(), file.begin() + offset0);
  std::copy(copy1.begin(), copy1.end(), file.begin() + offset1);
  rlp::test::write_file(w.image("/dev/mtd0"), file);
}

// ---------------------------------------------------------------- failure rows

// What one family of entry points gives for a row: the readers (fw_getenv, fw_printenv and
// its tool) or the writers (fw_setenv, fw_setenv_batch, the fw_setenv tool and its script
// mode).
struct Expect {
  bool ok = false;
  std::string err;  // the whole of standard error, or its start when err_is_prefix
  bool err_is_prefix = false;
  int err_no = -1;          // errno after a library command; -1: not checked
  std::string out;          // fw_printenv's standard output
  const char* value = "0";  // what fw_getenv returns on success (null: not defined)
  bool refused = false;     // a writer refused the change itself (not loading or writing)
  long lines = 1;           // lines on standard error, when only their start is known
};

Expect fails(std::string err, int err_no = -1) {
  return Expect{false, std::move(err), false, err_no, "", nullptr, false};
}
Expect fails_with_prefix(std::string err, long lines) {
  return Expect{false, std::move(err), true, -1, "", nullptr, false, lines};
}
Expect refuses(std::string err, int err_no) {
  return Expect{false, std::move(err), false, err_no, "", nullptr, true};
}
Expect works(std::string err = "", std::string out = "a=0\n", const char* value = "0") {
  return Expect{true, std::move(err), false, -1, std::move(out), value, false};
}

struct Change {
  const char* name;  // null: no name at all (fw_setenv with argc 1, a batch of none)
  std::string value;
};

struct Row {
  const char* name;
  std::function<void(rlp::test::World&)> setup;
  std::vector<std::string> faults;           // simulator directives, counted from the world's load
  std::optional<Expect> readers;             // not run when empty
  std::optional<Expect> writers;             // not run when empty
  std::vector<const char*> untouched = {};   // nodes a failing writer leaves byte for byte
  std::vector<const char*> not_opened = {};  // nodes the command never opens
  const char* get_name = "a";
  std::vector<std::string> print_args = {};
  Change change = {"a", "new"};
  int held_lock = 0;  // LOCK_SH or LOCK_EX: held on /dev/mtd0 by the test while the command runs
};

const std::string kTooLong(0x400, 'v');

std::vector<Row> rows() {
  const auto nor = [](rlp::test::World& w) { nor_pair(w); };
  const auto nand = [](rlp::test::World& w) { nand_pair(w); };
  const auto single = [](rlp::test::World& w) { nor_single(w); };
  return {
      // Configuration and the device check.
      {"config_cannot_be_opened",
       [](rlp::test::World& w) { w.nor("/dev/mtd0", kDevSize, kErase); },
       {},
       fails("Cannot parse config file: No such file or directory\n", ENOENT),
       fails("Cannot parse config file: No such file or directory\n", ENOENT),
       {"/dev/mtd0"},
       {"/dev/mtd0"}},
      {"config_without_accepted_line",
       [](rlp::test::World& w) {
         w.nor("/dev/mtd0", kDevSize, kErase).config("# only a comment\n\n/dev/mtd0 0 400\n");
       },
       {},
       fails("Cannot parse config file: Invalid argument\n", EINVAL),
       fails("Cannot parse config file: Invalid argument\n", EINVAL),
       {"/dev/mtd0"},
       {"/dev/mtd0"}},
      {"config_line_refused",
       [](rlp::test::World& w) {
         w.nor("/dev/mtd0", kDevSize, kErase).config("/dev/mtd0 0x0 0x400 0x1800\n");
       },
       {},
       fails("Cannot parse config file: Invalid argument\n", EINVAL),
       fails("Cannot parse config file: Invalid argument\n", EINVAL),
       {"/dev/mtd0"},
       {"/dev/mtd0"}},
      {"node_of_copy_0_missing",
       [](rlp::test::World& w) {
         w.nor("/dev/mtd1", kDevSize, kErase)
             .config("/dev/mtd7 0 400 1000\n/dev/mtd1 0 400 1000\n");
       },
       {},
       fails("Cannot access MTD device /dev/mtd7: No such file or directory\n", ENOENT),
       fails("Cannot access MTD device /dev/mtd7: No such file or directory\n", ENOENT),
       {"/dev/mtd1"},
       {"/dev/mtd1"}},
      {"node_of_copy_1_missing",
       [](rlp::test::World& w) {
         w.nor("/dev/mtd0", kDevSize, kErase)
             .config("/dev/mtd0 0 400 1000\n/dev/mtd7 0 400 1000\n");
       },
       {},
       fails("Cannot access MTD device /dev/mtd7: No such file or directory\n", ENOENT),
       fails("Cannot access MTD device /dev/mtd7: No such file or directory\n", ENOENT),
       {"/dev/mtd0"},
       {"/dev/mtd0"}},
      // The configuration file that is not one, too large, or a copy beyond 2^31.
      {"config_is_a_directory",
       [](rlp::test::World& w) {
         w.nor("/dev/mtd0", kDevSize, kErase);
         mkdir(w.config_path().c_str(), 0755);
       },
       {},
       fails("Cannot parse config file: Is a directory\n", EISDIR),
       fails("Cannot parse config file: Is a directory\n", EISDIR),
       {"/dev/mtd0"},
       {"/dev/mtd0"}},
      {"config_is_a_fifo",
       [](rlp::test::World& w) {
         w.nor("/dev/mtd0", kDevSize, kErase);
         mkfifo(w.config_path().c_str(), 0644);
       },
       {},
       fails("Cannot parse config file: Not a regular file\n", EINVAL),
       fails("Cannot parse config file: Not a regular file\n", EINVAL),
       {"/dev/mtd0"},
       {"/dev/mtd0"}},
      {"config_too_large",
       [](rlp::test::World& w) {
         w.nor("/dev/mtd0", kDevSize, kErase)
             .config(std::string(0x10000, '#') + "\n/dev/mtd0 0x0 0x400 0x1000\n");
       },
       {},
       fails("Cannot parse config file: File too large\n", EFBIG),
       fails("Cannot parse config file: File too large\n", EFBIG),
       {"/dev/mtd0"},
       {"/dev/mtd0"}},
      {"copy_range_beyond_2_gib",
       [](rlp::test::World& w) {
         w.nand("/dev/mtd0", kDevSize, kErase, kPage, {0})
             .config("# first block bad\n/dev/mtd0 0xFFFF0000 0x1000 0x10000 2\n");
       },
       {},
       fails("Cannot parse config file: line 2: copy on /dev/mtd0 ends at 0x100010000, past "
             "0x80000000\n",
             EINVAL),
       fails("Cannot parse config file: line 2: copy on /dev/mtd0 ends at 0x100010000, past "
             "0x80000000\n",
             EINVAL),
       {"/dev/mtd0"},
       {"/dev/mtd0"}},
      {"copy_image_beyond_2_gib",
       [](rlp::test::World& w) {
         w.nor("/dev/mtd0", kDevSize, kErase)
             .nor("/dev/mtd1", kDevSize, kErase)
             .config("/dev/mtd0 0x0 0x400 0x1000\n/dev/mtd1 0x7FFFF000 0x1001 0x1000\n");
       },
       {},
       fails("Cannot parse config file: line 2: copy on /dev/mtd1 ends at 0x80000001, past "
             "0x80000000\n",
             EINVAL),
       fails("Cannot parse config file: line 2: copy on /dev/mtd1 ends at 0x80000001, past "
             "0x80000000\n",
             EINVAL),
       {"/dev/mtd0", "/dev/mtd1"},
       {"/dev/mtd0", "/dev/mtd1"}},
      {"node_is_a_fifo",
       [](rlp::test::World& w) {
         w.map("/dev/envfifo", w.config_path() + ".fifo").config("/dev/envfifo 0 400 1000\n");
         mkfifo((w.config_path() + ".fifo").c_str(), 0644);
       },
       {},
       fails("Cannot access MTD device /dev/envfifo: Is a FIFO\n", ENODEV),
       fails("Cannot access MTD device /dev/envfifo: Is a FIFO\n", ENODEV)},
      // The lock on the first configured node.
      {"flock_fails",
       nor,
       {"fault flock 1 ENOLCK"},
       fails("Cannot lock /dev/mtd0: No locks available\n", ENOLCK),
       fails("Cannot lock /dev/mtd0: No locks available\n", ENOLCK),
       {"/dev/mtd0", "/dev/mtd1"},
       {"/dev/mtd1"}},
      {"flock_interrupted", nor, {"fault flock 1 EINTR"}, works(), works()},
      {"lock_node_cannot_be_opened",
       nor,
       {"fault open 1 EACCES"},
       fails("Can't open /dev/mtd0: Permission denied\n"),
       fails("Can't open /dev/mtd0: Permission denied\n"),
       {"/dev/mtd0", "/dev/mtd1"},
       {"/dev/mtd1"}},
      // Another process holds the lock past the wait (on the simulator's virtual clock).
      {"exclusive_lock_held_past_the_wait",
       nor,
       {"clock virtual"},
       fails("Cannot lock /dev/mtd0: Resource temporarily unavailable\n", EWOULDBLOCK),
       fails("Cannot lock /dev/mtd0: Resource temporarily unavailable\n", EWOULDBLOCK),
       {"/dev/mtd0", "/dev/mtd1"},
       {"/dev/mtd1"},
       "a",
       {},
       {"a", "new"},
       LOCK_EX},
      {"shared_lock_held_past_the_wait",
       nor,
       {"clock virtual"},
       works(),
       fails("Cannot lock /dev/mtd0: Resource temporarily unavailable\n", EWOULDBLOCK),
       {"/dev/mtd0", "/dev/mtd1"},
       {},
       "a",
       {},
       {"a", "new"},
       LOCK_SH},
      // Reading a copy: the lock opened the first node; the transfer opens it again.
      {"one_copy_cannot_be_opened",
       single,
       {"fault open 2 EACCES"},
       fails("Can't open /dev/mtd0: Permission denied\n"),
       fails("Can't open /dev/mtd0: Permission denied\n"),
       {"/dev/mtd0"}},
      {"copy_0_cannot_be_opened",
       nor,
       {"fault open 2 EACCES"},
       fails("Can't open /dev/mtd0: Permission denied\n"),
       fails("Can't open /dev/mtd0: Permission denied\n"),
       {"/dev/mtd0", "/dev/mtd1"},
       {"/dev/mtd1"}},
      {"copy_1_cannot_be_opened",
       nor,
       {"fault open 3 EACCES"},
       fails("Can't open /dev/mtd1: Permission denied\n"),
       fails("Can't open /dev/mtd1: Permission denied\n"),
       {"/dev/mtd0", "/dev/mtd1"}},
      {"mtd_information_unavailable",
       nor,
       {"fault MEMGETINFO 1 ENOTTY"},
       fails("Cannot get MTD information: Inappropriate ioctl for device\n"),
       fails("Cannot get MTD information: Inappropriate ioctl for device\n"),
       {"/dev/mtd0", "/dev/mtd1"},
       {"/dev/mtd1"}},
      {"unsupported_flash_type",
       [](rlp::test::World& w) {
         w.device("/dev/mtd0", 1, kDevSize, kErase, 1).config("/dev/mtd0 0x0 0x400 0x1000\n");
       },
       {},
       fails("Unsupported flash type 1\n"),
       fails("Unsupported flash type 1\n"),
       {"/dev/mtd0"}},
      {"close_after_read_fails",
       nor,
       {"fault close 1 EIO"},
       fails("I/O error on /dev/mtd0: Input/output error\n"),
       fails("I/O error on /dev/mtd0: Input/output error\n"),
       {"/dev/mtd0", "/dev/mtd1"},
       {"/dev/mtd1"}},
      {"copy_0_read_fails",
       nor,
       {"fault read 1 EIO"},
       fails("Read error on /dev/mtd0: Input/output error\n"),
       fails("Read error on /dev/mtd0: Input/output error\n"),
       {"/dev/mtd0", "/dev/mtd1"},
       {"/dev/mtd1"}},
      {"copy_0_short_read",
       nor,
       {"fault read 1 0 short=10"},
       fails_with_prefix("Read error on /dev/mtd0: ", 1),
       fails_with_prefix("Read error on /dev/mtd0: ", 1),
       {"/dev/mtd0", "/dev/mtd1"},
       {"/dev/mtd1"}},
      {"copy_1_read_fails",
       nor,
       {"fault read 2 EIO"},
       fails("Read error on /dev/mtd1: Input/output error\n"),
       fails("Read error on /dev/mtd1: Input/output error\n"),
       {"/dev/mtd0", "/dev/mtd1"}},
      {"seek_fails_on_read",
       nor,
       {"fault lseek 1 EIO"},
       fails("Seek error on /dev/mtd0: Input/output error\n"),
       fails("Seek error on /dev/mtd0: Input/output error\n"),
       {"/dev/mtd0", "/dev/mtd1"},
       {"/dev/mtd1"}},
      {"copy_1_range_all_bad",
       [](rlp::test::World& w) {
         nand_pair(w, {0, 1});
       },
       {},
       fails("Too few good blocks within range\n"),
       fails("Too few good blocks within range\n"),
       {"/dev/mtd0", "/dev/mtd1"}},
      {"bad_block_test_fails_on_load",
       nand,
       {"fault MEMGETBADBLOCK 2 EIO"},
       fails("Cannot read bad block mark: Input/output error\n"),
       fails("Cannot read bad block mark: Input/output error\n"),
       {"/dev/mtd0", "/dev/mtd1"}},
      // Loading.
      {"nor_beside_nand",
       [](rlp::test::World& w) {
         w.nor("/dev/mtd0", kDevSize, kErase).nand("/dev/mtd1", kDevSize, kErase, kPage);
         w.config("/dev/mtd0 0x0 0x400 0x1000\n/dev/mtd1 0x0 0x400 0x1000\n");
         place_image(w.image("/dev/mtd0"), kDevSize, 0, make_image(kImage, 1, list_of({"a=0"})));
         place_image(w.image("/dev/mtd1"), kDevSize, 0, make_image(kImage, 0, list_of({"a=1"})));
       },
       {},
       fails("Incompatible flash types!\n"),
       fails("Incompatible flash types!\n"),
       {"/dev/mtd0", "/dev/mtd1"}},
      {"one_copy_bad_crc",
       [](rlp::test::World& w) { nor_single(w, list_of({"a=0"}), false); },
       {},
       works(kBadCrc, envtest::default_listing, nullptr),
       works(kBadCrc)},
      {"both_copies_bad_crc",
       [](rlp::test::World& w) {
         nor_pair(w);
         place_image(w.image("/dev/mtd0"), kDevSize, 0,
                     make_image(kImage, 1, list_of({"a=0"}), false));
         place_image(w.image("/dev/mtd1"), kDevSize, 0,
                     make_image(kImage, 0, list_of({"a=1"}), false));
       },
       {},
       works(kBadCrc, envtest::default_listing, nullptr),
       works(kBadCrc)},
      {"area_too_small_for_the_defaults",
       [](rlp::test::World& w) {
         w.nor("/dev/mtd0", kDevSize, kErase).config("/dev/mtd0 0x0 0x40 0x1000\n");
         place_image(w.image("/dev/mtd0"), kDevSize, 0,
                     make_image(0x40, std::nullopt, list_of({"a=0"}), false));
       },
       {},
       fails("Error: environment area of 60 bytes cannot hold the default environment (202 "
             "bytes)\n"),
       fails("Error: environment area of 60 bytes cannot hold the default environment (202 "
             "bytes)\n"),
       {"/dev/mtd0"}},
      // The commands.
      {"list_not_terminated",
       [](rlp::test::World& w) {
         nor_single(w, "a=0" + std::string(1, '\0') + std::string(kImage - 8, 'x'));
       },
       {},
       Expect{false, "## Error: environment not terminated\n", false, -1, "a=0\n", nullptr, false},
       refuses("## Error: environment not terminated\n", EINVAL),
       {"/dev/mtd0"},
       {},
       "zz"},
      {"serial_number_protected",
       [](rlp::test::World& w) {
         nor_single(w, list_of({"serial#=X1", "a=0"}));
       },
       {},
       std::nullopt,
       refuses("Can't overwrite \"serial#\"\n", EROFS),
       {"/dev/mtd0"},
       {},
       "a",
       {},
       {"serial#", "Y2"}},
      {"new_entry_does_not_fit",
       single,
       {},
       std::nullopt,
       refuses("Error: environment overflow, \"a\" deleted\n", 0),
       {"/dev/mtd0"},
       {},
       "a",
       {},
       {"a", kTooLong}},
      {"printenv_n_without_one_name",
       single,
       {},
       Expect{false, "## Error: `-n' option requires exactly one argument\n", false, -1, "", "0",
              false},
       std::nullopt,
       {},
       {},
       "a",
       {"-n"}},
      {"printenv_of_an_undefined_name",
       single,
       {},
       Expect{false, "## Error: \"zz\" not defined\n", false, -1, "a=0\n", nullptr, false},
       std::nullopt,
       {},
       {},
       "zz",
       {"a", "zz"}},
      {"setenv_without_a_name",
       single,
       {},
       std::nullopt,
       fails("", EINVAL),
       {"/dev/mtd0"},
       {"/dev/mtd0"},
       "a",
       {},
       {nullptr, ""}},
      // Writing the target copy. A NOR pair's setenv opens copy 0 for the lock, copy 0 and
      // copy 1 to load, then both again to write; it seeks once per copy to load, once to
      // read the target's block back, once to program it, and once to mark copy 0 obsolete.
      {"copies_differ_in_size",
       [](rlp::test::World& w) { nor_pair(w, 0x200); },
       {},
       works(),
       fails("Error: environment copies differ in size, not writing\n", EINVAL),
       {"/dev/mtd0", "/dev/mtd1"}},
      {"target_cannot_be_opened",
       nor,
       {"fault open 5 EACCES"},
       std::nullopt,
       fails(std::string("Can't open /dev/mtd1: Permission denied\n") + kWriteFailed),
       {"/dev/mtd0", "/dev/mtd1"}},
      {"read_back_fails",
       nand,
       {"fault read 3 EIO"},
       std::nullopt,
       fails(std::string("Read error on /dev/mtd1: Input/output error\n") + kWriteFailed),
       {"/dev/mtd0", "/dev/mtd1"}},
      {"bad_block_test_fails_on_write",
       nand,
       {"fault MEMGETBADBLOCK 4 EIO"},
       std::nullopt,
       fails(std::string("Cannot read bad block mark: Input/output error\n") + kWriteFailed),
       {"/dev/mtd0", "/dev/mtd1"}},
      // The image runs past the one reserved block: reading ignores the range on NOR,
      // writing refuses before it erases.
      {"end_of_range",
       [](rlp::test::World& w) {
         w.nor("/dev/mtd0", kDevSize, kErase).config("/dev/mtd0 0x800 0x1000 0x1000 1\n");
         place_image(w.image("/dev/mtd0"), kDevSize, 0x800,
                     make_image(0x1000, std::nullopt, list_of({"a=0"})));
       },
       {},
       std::nullopt,
       fails(std::string("End of range reached, aborting\n") + kWriteFailed),
       {"/dev/mtd0"}},
      {"erase_fails",
       nor,
       {"fault MEMERASE 1 EIO"},
       std::nullopt,
       fails(std::string("MTD erase error on /dev/mtd1: Input/output error\n") + kWriteFailed),
       {"/dev/mtd0", "/dev/mtd1"}},
      {"seek_fails_on_write",
       nor,
       {"fault lseek 4 EIO"},
       std::nullopt,
       fails(std::string("Seek error on /dev/mtd1: Input/output error\n") + kWriteFailed),
       {"/dev/mtd0"}},
      {"write_fails",
       nor,
       {"fault write 1 EIO"},
       std::nullopt,
       fails(std::string("Write error on /dev/mtd1: Input/output error\n") + kWriteFailed),
       {"/dev/mtd0"}},
      {"short_write",
       nor,
       {"fault write 1 0 short=16"},
       std::nullopt,
       fails_with_prefix("Write error on /dev/mtd1: ", 2),
       {"/dev/mtd0"}},
      {"nand_target_write_fails",
       nand,
       {"fault write 1 EIO"},
       std::nullopt,
       fails(std::string("Write error on /dev/mtd1: Input/output error\n") + kWriteFailed),
       {"/dev/mtd0"}},
      // Copy 0 stays current when its obsolete mark fails: the write does not count.
      {"obsolete_mark_seek_fails",
       nor,
       {"fault lseek 5 EIO"},
       std::nullopt,
       fails(std::string("Cannot seek to set the flag on /dev/mtd0 \n") + kWriteFailed),
       {"/dev/mtd0"}},
      {"obsolete_mark_write_fails",
       nor,
       {"fault write 2 EIO"},
       std::nullopt,
       fails(std::string("Could not set obsolete flag: Input/output error\n") + kWriteFailed),
       {"/dev/mtd0"}},
      // Closing: the target once the image is written, the current copy last.
      {"target_close_fails",
       nor,
       {"fault close 3 EIO"},
       std::nullopt,
       fails(std::string("I/O error on /dev/mtd1: Input/output error\n") + kWriteFailed)},
      {"current_close_after_write_fails",
       nor,
       {"fault close 4 EIO"},
       std::nullopt,
       fails(std::string("I/O error on /dev/mtd0: Input/output error\n") + kWriteFailed)},
      // Neither is tested: locking is optional on NOR (and NAND always refuses it).
      {"unlock_fails", nor, {"fault MEMUNLOCK 1 EIO"}, std::nullopt, works()},
      {"lock_fails", nor, {"fault MEMLOCK 1 EIO"}, std::nullopt, works()},
      // Copies in one erase block: written as before, after a warning.
      {"copies_share_an_erase_block",
       [](rlp::test::World& w) { one_device_pair(w, 0, 0x800); },
       {},
       works(),
       works(kShared)},
      // Copies in neighbouring blocks of one device share none, in either order.
      {"copies_in_neighbouring_blocks",
       [](rlp::test::World& w) { one_device_pair(w, 0, kErase); },
       {},
       works(),
       works()},
      {"copies_in_neighbouring_blocks_second_first",
       [](rlp::test::World& w) { one_device_pair(w, kErase, 0); },
       {},
       works(),
       works()},
  };
}

using envtest::entry;
using envtest::is_reader;
using envtest::is_tool;

struct Case {
  Row row;
  entry where;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.row.name << " through " << envtest::entry_name(c.where);
}

// Every row through every entry point of its family; fw_printenv's own rows skip fw_getenv,
// and the tools take no part in a change without a name (the tool prints its usage).
std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Row& row : rows()) {
    if (row.readers) {
      for (entry e : {entry::getenv, entry::printenv, entry::printenv_tool}) {
        if (e == entry::getenv && !row.print_args.empty()) continue;
        all.push_back({row, e});
      }
    }
    if (row.writers) {
      for (entry e : {entry::setenv, entry::batch, entry::setenv_tool, entry::script_tool}) {
        if (is_tool(e) && row.change.name == nullptr) continue;
        all.push_back({row, e});
      }
    }
  }
  return all;
}

// The lowest free descriptor: a command that leaves one open raises it.
// True when nothing holds a lock on the first node.
bool node_unlocked() {
  const int fd = ::open("/dev/mtd0", O_RDONLY);
  if (fd < 0) return true;  // a row without that node
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// The lock another process would hold on the first node while a command runs.
class held_lock {
 public:
  explicit held_lock(int operation) {
    if (operation == 0) return;
    fd_ = ::open("/dev/mtd0", O_RDONLY);
    if (fd_ < 0 || flock(fd_, operation) != 0) ADD_FAILURE() << "cannot lock /dev/mtd0";
  }
  ~held_lock() { release(); }
  held_lock(const held_lock&) = delete;
  held_lock& operator=(const held_lock&) = delete;
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class FailureRow : public testing::TestWithParam<Case> {
 protected:
  rlp::test::TempDir dir;
  rlp::test::World world{dir};

  rlp::test::TempDir scratch;

  const Row& row() const { return GetParam().row; }
  entry where() const { return GetParam().where; }
  std::string script_path() const { return scratch.file("changes.txt"); }

  envtest::request request() const {
    const Row& r = row();
    return {r.get_name, r.print_args, r.change.name, r.change.value};
  }
};

TEST_P(FailureRow, GivesItsMessageResultAndFlashWork) {
  const Row& r = row();
  const entry e = where();
  const Expect& want = is_reader(e) ? *r.readers : *r.writers;
  r.setup(world);
  const rlp::test::World clean = world;  // the same world without the faults
  for (const std::string& fault : r.faults) world.directive(fault);
  world.load();
  std::vector<Bytes> before;
  for (const std::string& node : kNodes) {
    before.push_back(rlp::test::file_exists(world.image(node)) ? read_file(world.image(node))
                                                               : Bytes{});
  }

  const int free_fd = rlp::test::lowest_free_fd();
  held_lock holder(r.held_lock);
  // The tools with the simulator preloaded and the world's description (faults included),
  // under the emulator in a cross build.
  const envtest::result got = is_tool(e) ? envtest::run_tool(e, request(), envtest::build_tools(),
                                                             world, scratch.path(), 120)
                                         : envtest::run_library(e, request());
  holder.release();

  // Message.
  std::string err = want.err;
  if (e == entry::script_tool && want.refused) {
    err += "Error: line 1 of " + script_path() + " refused, nothing written\n";
  }
  if (want.err_is_prefix) {
    EXPECT_EQ(got.err.rfind(err, 0), 0U) << got.err;
    EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), want.lines) << got.err;
  } else {
    EXPECT_EQ(got.err, err);
  }

  // Result and errno.
  if (is_tool(e)) {
    EXPECT_EQ(got.rc, want.ok ? 0 : 1);
  } else if (e == entry::getenv) {
    EXPECT_EQ(got.value.has_value(), want.value != nullptr);
    if (got.value && want.value != nullptr) {
      EXPECT_EQ(*got.value, want.value);
    }
  } else {
    EXPECT_EQ(got.rc, want.ok ? 0 : -1);
  }
  if (!is_tool(e) && !want.ok && want.err_no >= 0) {
    EXPECT_EQ(got.err_no, want.err_no);
  }
  if (e == entry::batch) {
    const std::size_t count = r.change.name == nullptr ? 0 : 1;
    EXPECT_EQ(got.failed, want.refused ? 0U : count);
  }
  if (e == entry::printenv || e == entry::printenv_tool) {
    EXPECT_EQ(got.out, want.out);
  } else {
    EXPECT_EQ(got.out, "");
  }

  // Nothing is left behind: no descriptor, no lock on the first node.
  if (!is_tool(e)) {
    EXPECT_EQ(rlp::test::lowest_free_fd(), free_fd);
    for (const char* node : r.not_opened) {
      flashsim_counters c{};
      if (flashsim_get_counters(node, &c) == 0) {
        EXPECT_EQ(c.calls[FLASHSIM_OP_OPEN], 0U) << node;
      }
    }
    EXPECT_TRUE(node_unlocked());  // opens the node: after the count above
  }

  // Flash work: a reader changes nothing, a failing writer leaves the rows' nodes as they
  // were, a writer that succeeds has written the change.
  for (std::size_t i = 0; i < kNodes.size(); ++i) {
    const bool kept = is_reader(e) || (!want.ok && std::find(r.untouched.begin(), r.untouched.end(),
                                                             kNodes[i]) != r.untouched.end());
    if (kept && !before[i].empty()) {
      EXPECT_EQ(read_file(world.image(kNodes[i])), before[i]) << kNodes[i];
    }
  }

  // The next command, from another thread and without the faults, does not wait for a
  // mutex or lock left behind, and finds the change when one was written. The thread is
  // left running when it hangs, so its state is shared.
  clean.load();
  struct Next {
    std::promise<std::string> value;
  };
  auto next = std::make_shared<Next>();
  std::future<std::string> value = next->value.get_future();
  std::thread([next] {
    rlp::test::Capture quiet;
    const char* v = fw_getenv("a");
    next->value.set_value(v != nullptr ? v : "(null)");
  }).detach();
  ASSERT_EQ(value.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the next command waits";
  const std::string after = value.get();
  if (!is_reader(e) && want.ok) {
    EXPECT_EQ(after, "new");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureRow, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.row.name) + "_" +
                                  envtest::entry_name(param.param.where);
                         });

// One copy: a write that fails after the erase leaves no valid copy; the next load
// falls back to the defaults and says so.
TEST(OneCopy, WriteFailingAfterTheEraseLeavesTheDefaults) {
  rlp::test::TempDir dir;
  rlp::test::World world{dir};
  world.nor("/dev/mtd0", kDevSize, kErase).config("/dev/mtd0 0x0 0x400 0x1000\n");
  place_image(world.image("/dev/mtd0"), kDevSize, 0,
              make_image(kImage, std::nullopt, list_of({"a=0"})));
  world.load();
  ASSERT_EQ(flashsim_inject(FLASHSIM_OP_WRITE, 1, EIO, -1), 0);
  const Outcome w = run([] { return call(fw_setenv, {"a", "new"}); });
  EXPECT_EQ(w.rc, -1);
  EXPECT_EQ(w.err, std::string("Write error on /dev/mtd0: Input/output error\n") + kWriteFailed);
  const Outcome p = run([] { return call(fw_printenv, {}); });
  EXPECT_EQ(p.rc, 0);
  EXPECT_EQ(p.out, envtest::default_listing);
  EXPECT_EQ(p.err, "Warning: Bad CRC, using default environment\n");
}

// The shared-block warning is about the configuration in force: a one-copy configuration
// read after a two-copy one in the same process never warns, whatever the earlier one
// left in the module's tables (here: a second copy in the same erase block).
TEST(OneCopy, AfterTwoCopiesInOneBlockWritesWithoutTheSharedBlockWarning) {
  rlp::test::TempDir dir;
  rlp::test::World world{dir};
  one_device_pair(world, 0, 0x800);
  world.load();
  const Outcome two = run([] { return call(fw_setenv, {"a", "two"}); });
  EXPECT_EQ(two.rc, 0);
  EXPECT_EQ(two.err, kShared);

  world.config("/dev/mtd0 0x0 0x400 0x1000\n");
  place_image(world.image("/dev/mtd0"), kDevSize, 0,
              make_image(kImage, std::nullopt, list_of({"a=0"})));
  const Outcome one = run([] { return call(fw_setenv, {"a", "one"}); });
  EXPECT_EQ(one.rc, 0);
  EXPECT_EQ(one.err, "");
  const Outcome read = run([] { return call(fw_printenv, {"a"}); });
  EXPECT_EQ(read.out, "a=one\n");
  flashsim_reset();
}

// ---------------------------------------------------------------- allocation failures

struct AllocCase {
  const char* name;
  std::function<void(rlp::test::World&)> setup;
  std::function<int()> command;  // 0 on success
  // The allocations of a clean run, in order, with the message each one's failure gives.
  std::vector<std::pair<std::size_t, std::string>> allocations;
};

void PrintTo(const AllocCase& c, std::ostream* os) {
  *os << c.name;
}

int printenv_all() {
  return call(fw_printenv, {});
}

const std::string kLongValue(1500, 'v');

const std::vector<AllocCase> kAllocCases = {
    {"printenv_nor_pair",
     [](rlp::test::World& w) { nor_pair(w, 0x200); },
     printenv_all,
     {{kImage, "Not enough memory for environment (1024 bytes)\n"},
      {0x200, "Not enough memory for environment (512 bytes)\n"}}},
    {"setenv_nor_pair",
     [](rlp::test::World& w) { nor_pair(w); },
     [] {
       return call(fw_setenv, {"a", "new"});
     },
     {{kImage, "Not enough memory for environment (1024 bytes)\n"},
      {kImage, "Not enough memory for environment (1024 bytes)\n"},
      {kErase, std::string("Cannot malloc 4096 bytes: Cannot allocate memory\n") + kWriteFailed}}},
    {"setenv_nand_pair",
     [](rlp::test::World& w) { nand_pair(w); },
     [] { return call(fw_setenv, {"a"}); },
     {{kImage, "Not enough memory for environment (1024 bytes)\n"},
      {kImage, "Not enough memory for environment (1024 bytes)\n"},
      {kErase, std::string("Cannot malloc 4096 bytes: Cannot allocate memory\n") + kWriteFailed}}},
    // An image of whole erase blocks is programmed straight from the image buffer.
    {"setenv_one_whole_block",
     [](rlp::test::World& w) {
       w.nor("/dev/mtd0", kDevSize, kErase).config("/dev/mtd0 0x1000 0x1000 0x1000\n");
     },
     [] {
       return call(fw_setenv, {"a", "new"});
     },
     {{kErase, "Not enough memory for environment (4096 bytes)\n"}}},
    {"getenv_value",
     [](rlp::test::World& w) {
       w.nor("/dev/mtd0", kDevSize, kErase).config("/dev/mtd0 0x0 0x800 0x1000\n");
       place_image(w.image("/dev/mtd0"), kDevSize, 0,
                   make_image(0x800, std::nullopt, list_of({"a=0", "long=" + kLongValue})));
     },
     [] {
       const char* v = fw_getenv("long");
       return v != nullptr && v == kLongValue ? 0 : -1;
     },
     {{0x800, "Not enough memory for environment (2048 bytes)\n"},
      {kLongValue.size() + 1, "Cannot malloc 1501 bytes: Cannot allocate memory\n"}}},
};

class AllocationFailure : public testing::TestWithParam<AllocCase> {
 protected:
  rlp::test::TempDir dir;
  rlp::test::World world{dir};

  struct Attempt {
    rlp::test::ChildResult child;
    std::vector<std::size_t> sizes;
    long live = -1;      // blocks allocated by the command and still held at its end
    long overruns = -1;  // blocks written past their end
  };

  // Each attempt runs in a fresh process, so that fw_getenv's result buffer starts empty
  // every time; the child reports what the injector saw through a file.
  Attempt attempt(unsigned fail_at) {
    const std::string report_path = dir.file("alloc-report");
    const AllocCase& c = GetParam();
    Attempt a;
    a.child = rlp::test::run_in_child([&] {
      allocfault::arm(fail_at);
      const int rc = c.command();
      const allocfault::Report report = allocfault::disarm();
      std::FILE* f = std::fopen(report_path.c_str(), "w");
      if (f == nullptr) return 99;
      std::fprintf(f, "%zu %u", report.live.size(), report.overruns);
      for (std::size_t size : report.sizes) std::fprintf(f, " %zu", size);
      std::fclose(f);
      return rc == 0 ? 0 : 1;
    });
    std::istringstream in(rlp::test::read_text(report_path));
    in >> a.live >> a.overruns;
    for (std::size_t size = 0; in >> size;) a.sizes.push_back(size);
    return a;
  }
};

TEST_P(AllocationFailure, EachGivesItsMessageFreesEverythingAndLeavesFlash) {
  const AllocCase& c = GetParam();
  c.setup(world);
  world.load();
  const std::vector<std::string> nodes = {"/dev/mtd0", "/dev/mtd1"};
  std::vector<Bytes> pristine;
  for (const auto& node : nodes) {
    pristine.push_back(rlp::test::file_exists(world.image(node)) ? read_file(world.image(node))
                                                                 : Bytes{});
  }

  // A clean run makes exactly the expected allocations and keeps none of them, apart
  // from fw_getenv's result, which the module owns.
  const Attempt clean = attempt(0);
  ASSERT_EQ(clean.child.exit_code, 0) << clean.child.err;
  std::vector<std::size_t> expected_sizes;
  for (const auto& a : c.allocations) expected_sizes.push_back(a.first);
  EXPECT_EQ(clean.sizes, expected_sizes);
  const bool keeps_result = std::string(c.name).rfind("getenv", 0) == 0;
  EXPECT_EQ(clean.live, keeps_result ? 1 : 0);
  EXPECT_EQ(clean.overruns, 0);

  for (std::size_t n = 1; n <= c.allocations.size(); ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (!pristine[i].empty()) rlp::test::write_file(world.image(nodes[i]), pristine[i]);
    }
    world.load();
    const Attempt failed = attempt(static_cast<unsigned>(n));
    EXPECT_EQ(failed.child.exit_code, 1);
    EXPECT_EQ(failed.child.out, "");
    EXPECT_EQ(failed.child.err, c.allocations[n - 1].second);
    EXPECT_EQ(failed.sizes.size(), n);  // nothing more is tried after the failure
    EXPECT_EQ(failed.live, 0);
    EXPECT_EQ(failed.overruns, 0);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (!pristine[i].empty()) {
        EXPECT_EQ(read_file(world.image(nodes[i])), pristine[i]) << nodes[i];
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sites, AllocationFailure, testing::ValuesIn(kAllocCases),
                         [](const testing::TestParamInfo<AllocCase>& info_case) {
                           return std::string(info_case.param.name);
                         });

// fw_getenv's result buffer, in a fresh process so that it starts empty: it grows to the
// longest value asked for, and every value handed back lies inside it, its NUL included.
TEST(ResultBuffer, GrowsToTheLongestValueAndHoldsEachOne) {
  rlp::test::TempDir dir;
  rlp::test::World world{dir};
  world.nor("/dev/mtd0", kDevSize, kErase).config("/dev/mtd0 0x0 0x400 0x1000\n");
  place_image(
      world.image("/dev/mtd0"), kDevSize, 0,
      make_image(kImage, std::nullopt,
                 list_of({"empty=", "ten=0123456789", "nine=012345678", "eleven=0123456789A"})));
  world.load();

  // Each lookup: the value, the heap allocations it made, and whether the text it
  // handed back fits the block that holds it; at the end, writes past any block.
  const auto child = rlp::test::run_in_child([] {
    struct Step {
      const char* name;
      std::string value;
      unsigned first, last;  // its allocations, as indexes into the report
      bool fits;
    };
    std::vector<Step> steps;
    allocfault::arm(0);
    for (const char* name : {"empty", "ten", "nine", "ten", "eleven", "empty"}) {
      const unsigned first = allocfault::count();
      const char* value = fw_getenv(name);
      const bool fits = value != nullptr && allocfault::size_of(value) >= std::strlen(value) + 1;
      steps.push_back(
          {name, value != nullptr ? value : "(null)", first, allocfault::count(), fits});
    }
    const allocfault::Report report = allocfault::disarm();
    for (const Step& step : steps) {
      std::printf("%s: %s, allocations", step.name, step.value.c_str());
      for (unsigned i = step.first; i < step.last && i < report.sizes.size(); ++i) {
        std::printf(" %zu", report.sizes[i]);
      }
      std::printf(", %s\n", step.fits ? "fits" : "DOES NOT FIT");
    }
    std::printf("%u overruns\n", report.overruns);
    return 0;
  });
  ASSERT_TRUE(child.exited) << "signal " << child.signal;
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.err, "");
  // The image buffer is 1024 bytes; a value that fits the buffer needs nothing more.
  EXPECT_EQ(child.out,
            "empty: , allocations 1024 1, fits\n"
            "ten: 0123456789, allocations 1024 11, fits\n"
            "nine: 012345678, allocations 1024, fits\n"
            "ten: 0123456789, allocations 1024, fits\n"
            "eleven: 0123456789A, allocations 1024 12, fits\n"
            "empty: , allocations 1024, fits\n"
            "0 overruns\n");
}

}  // namespace
