// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Flash work of each command, counted by the simulator, against the least work the
// command can do: a load reads each configured copy's image once and nothing else; a
// write erases and programs the erase blocks the target image touches, each once, and
// reads back only the blocks whose bytes around the image it must keep. Around that, a
// command makes exactly these calls of its own: it opens the configuration file, checks
// it is a regular file (one fstat), reads it in one read and closes it, stats each
// configured node, and opens, locks (one flock) and closes the first node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "env_images.h"
#include "fw_env.h"
#include "test_support.h"

namespace {

constexpr unsigned kNor = 3;
constexpr unsigned kNand = 4;
constexpr std::uint32_t kNorErase = 0x10000;
constexpr std::uint32_t kNandErase = 0x20000;
constexpr std::uint32_t kNandPage = 0x800;

struct Case {
  const char* name;
  unsigned type;
  int copies;
  std::uint32_t image_size;
  std::uint32_t spare_blocks;  // reserved beyond the blocks the image needs
  std::uint32_t bad_block;     // NAND block inside the range reported bad; 0 for none
};

const Case kCases[] = {
    {"nor1_4k", kNor, 1, 0x1000, 0, 0},
    {"nor1_64k", kNor, 1, 0x10000, 0, 0},
    {"nor1_96k", kNor, 1, 0x18000, 0, 0},
    {"nor1_1m", kNor, 1, 0x100000, 0, 0},
    {"nor1_4k_spare_block", kNor, 1, 0x1000, 1, 0},
    {"nor2_4k", kNor, 2, 0x1000, 0, 0},
    {"nor2_96k", kNor, 2, 0x18000, 0, 0},
    {"nor2_1m", kNor, 2, 0x100000, 0, 0},
    {"nand1_4k", kNand, 1, 0x1000, 1, 0},
    {"nand1_128k", kNand, 1, 0x20000, 1, 0},
    {"nand1_192k_bad_block", kNand, 1, 0x30000, 1, 1},
    {"nand1_1m", kNand, 1, 0x100000, 1, 0},
    {"nand2_4k", kNand, 2, 0x1000, 1, 0},
    {"nand2_192k_bad_block", kNand, 2, 0x30000, 1, 1},
    {"nand2_1m", kNand, 2, 0x100000, 1, 0},
};

std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

void expect_counters(const flashsim_counters& got, const flashsim_counters& want,
                     const std::string& where) {
  static const char* const kOps[] = {"open",     "close",      "lseek",          "read",
                                     "write",    "MEMGETINFO", "MEMGETBADBLOCK", "MEMUNLOCK",
                                     "MEMERASE", "MEMLOCK",    "flock"};
  static_assert(std::size(kOps) == FLASHSIM_OP_COUNT);
  EXPECT_EQ(got.bytes_read, want.bytes_read) << where;
  EXPECT_EQ(got.bytes_programmed, want.bytes_programmed) << where;
  EXPECT_EQ(got.erases, want.erases) << where;
  for (int op = 0; op < FLASHSIM_OP_COUNT; ++op) {
    EXPECT_EQ(got.calls[op], want.calls[op]) << where << " " << kOps[op];
  }
  EXPECT_EQ(got.violations, 0U) << where;
}

// A command's calls, counted from just before it to just after it (before the output
// capture reads what it printed).
struct Measured {
  envtest::Outcome outcome;
  flashsim_calls calls = {};
};

Measured measured(const std::function<int()>& command) {
  Measured m;
  m.outcome = envtest::run([&] {
    flashsim_clear_counters();
    const int rc = command();
    flashsim_get_calls(&m.calls);
    return rc;
  });
  return m;
}

class FlashWork : public testing::TestWithParam<Case> {
 public:
  rlp::test::TempDir dir;
  rlp::test::World world{dir};

  std::uint32_t erase() const { return GetParam().type == kNand ? kNandErase : kNorErase; }
  std::uint32_t image_blocks() const { return (GetParam().image_size + erase() - 1) / erase(); }
  std::uint32_t range_blocks() const { return image_blocks() + GetParam().spare_blocks; }
  bool nand() const { return GetParam().type == kNand; }
  // Bad blocks met while passing over the image's blocks of the range.
  std::uint32_t bad_met() const { return GetParam().bad_block != 0 ? 1 : 0; }
  static std::string node(int copy) { return copy == 0 ? "/dev/mtd0" : "/dev/mtd1"; }

  void SetUp() override {
    const Case& c = GetParam();
    const std::uint64_t device_size = std::uint64_t{range_blocks() + 1} * erase();
    std::string config;
    for (int copy = 0; copy < c.copies; ++copy) {
      if (nand()) {
        if (c.bad_block != 0) {
          world.nand(node(copy), device_size, erase(), kNandPage, {c.bad_block});
        } else {
          world.nand(node(copy), device_size, erase(), kNandPage);
        }
      } else {
        world.nor(node(copy), device_size, erase());
      }
      config += node(copy) + " 0x0 " + hex(c.image_size) + " " + hex(erase()) + " " +
                hex(range_blocks()) + "\n";
    }
    world.config(config);
    world.load();
    // Copy 0 is current: NOR flags active/obsolete, NAND counters 5 and 4.
    for (int copy = 0; copy < c.copies; ++copy) {
      std::optional<std::uint8_t> flag;
      if (c.copies == 2) flag = static_cast<std::uint8_t>(nand() ? 5 - copy : 1 - copy);
      const auto image = envtest::make_image(
          c.image_size, flag, envtest::list_of({"bootdelay=3", "copy=" + std::to_string(copy)}));
      write_image(copy, image);
    }
    flashsim_clear_counters();
  }

  // Places the image on the device, laid out over good blocks as the module reads it.
  void write_image(int copy, const rlp::test::Bytes& image) {
    const std::uint64_t device_size = std::uint64_t{range_blocks() + 1} * erase();
    rlp::test::Bytes bytes = rlp::test::filled(static_cast<std::size_t>(device_size), 0xFF);
    std::uint32_t block = 0;
    for (std::size_t done = 0; done < image.size(); ++block) {
      if (block != 0 && block == GetParam().bad_block) continue;
      const std::size_t length = std::min<std::size_t>(erase(), image.size() - done);
      std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(done), length,
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::uint64_t{block} * erase()));
      done += length;
    }
    rlp::test::write_file(world.image(node(copy)), bytes);
  }

  // One pass over the image's blocks: a bad-block test per block passed (NAND), and one
  // seek and read per good block (NAND) or one of each in all (NOR).
  void add_read_pass(flashsim_counters& c, std::uint32_t bytes) const {
    const std::uint32_t blocks = (bytes + erase() - 1) / erase();
    const std::uint32_t transfers = nand() ? blocks : 1;
    c.bytes_read += bytes;
    c.calls[FLASHSIM_OP_LSEEK] += transfers;
    c.calls[FLASHSIM_OP_READ] += transfers;
    if (nand()) c.calls[FLASHSIM_OP_MEMGETBADBLOCK] += blocks + bad_met();
  }

  // What a command's load costs each configured copy; the first copy's node also carries
  // the lock: one more open and close, and one flock.
  flashsim_counters load_floor(int copy) const {
    flashsim_counters c = {};
    const bool lock = copy == 0;
    c.calls[FLASHSIM_OP_OPEN] = lock ? 2 : 1;
    c.calls[FLASHSIM_OP_CLOSE] = lock ? 2 : 1;
    c.calls[FLASHSIM_OP_FLOCK] = lock ? 1 : 0;
    c.calls[FLASHSIM_OP_MEMGETINFO] = 1;
    add_read_pass(c, GetParam().image_size);
    return c;
  }

  // Every call the command made is one of the devices' or one of its own few: the
  // configuration file's open, fstat, read and close, and a stat of each node.
  void expect_own_calls(const flashsim_calls& got, const std::string& where) const {
    flashsim_counters devices = {};
    for (int copy = 0; copy < GetParam().copies; ++copy) {
      const flashsim_counters c = counters(copy);
      for (int op = 0; op < FLASHSIM_OP_COUNT; ++op) devices.calls[op] += c.calls[op];
    }
    const auto device_calls = [&](std::initializer_list<flashsim_op> ops) {
      std::uint64_t n = 0;
      for (flashsim_op op : ops) n += devices.calls[op];
      return n;
    };
    const auto copies = static_cast<std::uint64_t>(GetParam().copies);
    EXPECT_EQ(got.open, device_calls({FLASHSIM_OP_OPEN}) + 1) << where;
    EXPECT_EQ(got.close, device_calls({FLASHSIM_OP_CLOSE}) + 1) << where;
    EXPECT_EQ(got.read, device_calls({FLASHSIM_OP_READ}) + 1) << where;
    EXPECT_EQ(got.flock, device_calls({FLASHSIM_OP_FLOCK})) << where;
    EXPECT_EQ(got.flock, 1U) << where;
    EXPECT_EQ(got.fstat, 1U) << where;
    EXPECT_EQ(got.stat, copies) << where;
    EXPECT_EQ(got.write, device_calls({FLASHSIM_OP_WRITE})) << where;
    EXPECT_EQ(got.lseek, device_calls({FLASHSIM_OP_LSEEK})) << where;
    EXPECT_EQ(got.ioctl,
              device_calls({FLASHSIM_OP_MEMGETINFO, FLASHSIM_OP_MEMGETBADBLOCK,
                            FLASHSIM_OP_MEMUNLOCK, FLASHSIM_OP_MEMERASE, FLASHSIM_OP_MEMLOCK}))
        << where;
    EXPECT_EQ(got.fopen + got.remove + got.rename, 0U) << where;
  }

  flashsim_counters counters(int copy) const {
    flashsim_counters c = {};
    EXPECT_EQ(flashsim_get_counters(node(copy).c_str(), &c), 0);
    return c;
  }
};

TEST_P(FlashWork, ReadingCommandsReadEachCopyOnceAndNothingElse) {
  const Case& c = GetParam();
  const Measured printed = measured([] { return envtest::call(fw_printenv, {}); });
  ASSERT_EQ(printed.outcome.rc, 0);
  EXPECT_EQ(printed.outcome.out, "bootdelay=3\ncopy=0\n");
  for (int copy = 0; copy < c.copies; ++copy) {
    expect_counters(counters(copy), load_floor(copy), "printenv " + node(copy));
  }
  expect_own_calls(printed.calls, "printenv");

  std::string value;
  const Measured got = measured([&] {
    const char* v = fw_getenv("copy");
    value = v != nullptr ? v : "(null)";
    return 0;
  });
  EXPECT_EQ(value, "0");
  for (int copy = 0; copy < c.copies; ++copy) {
    expect_counters(counters(copy), load_floor(copy), "getenv " + node(copy));
  }
  expect_own_calls(got.calls, "getenv");
}

TEST_P(FlashWork, SetenvErasesAndProgramsTheTouchedBlocksOnce) {
  const Case& c = GetParam();
  const int target = c.copies == 2 ? 1 : 0;
  const Measured set = measured([] { return envtest::call(fw_setenv, {"copy", "new"}); });
  ASSERT_EQ(set.outcome.rc, 0);
  EXPECT_EQ(set.outcome.err, "");
  expect_own_calls(set.calls, "setenv");

  const std::uint32_t blocks = image_blocks();
  const std::uint32_t touched_bytes = blocks * erase();
  for (int copy = 0; copy < c.copies; ++copy) {
    flashsim_counters want = load_floor(copy);
    if (copy == target) {
      ++want.calls[FLASHSIM_OP_OPEN];
      ++want.calls[FLASHSIM_OP_CLOSE];
      // The bytes after the image in its last block must survive: read those blocks back.
      if (c.image_size != touched_bytes) add_read_pass(want, touched_bytes);
      const std::uint32_t passes = nand() ? blocks : 1;
      want.erases += blocks;
      want.bytes_programmed += touched_bytes;
      want.calls[FLASHSIM_OP_MEMUNLOCK] += passes;
      want.calls[FLASHSIM_OP_MEMERASE] += passes;
      want.calls[FLASHSIM_OP_MEMLOCK] += passes;
      want.calls[FLASHSIM_OP_LSEEK] += passes;
      want.calls[FLASHSIM_OP_WRITE] += passes;
      if (nand()) want.calls[FLASHSIM_OP_MEMGETBADBLOCK] += blocks + bad_met();
    } else {
      // The copy that was current is opened for the write; on NOR its flag byte is
      // cleared in place, one byte, no erase.
      ++want.calls[FLASHSIM_OP_OPEN];
      ++want.calls[FLASHSIM_OP_CLOSE];
      if (!nand()) {
        ++want.calls[FLASHSIM_OP_LSEEK];
        ++want.calls[FLASHSIM_OP_WRITE];
        ++want.bytes_programmed;
      }
    }
    const std::string where = "setenv " + node(copy);
    expect_counters(counters(copy), want, where);
    // Each good block that holds part of the image is erased once; a bad one never.
    std::uint32_t good_taken = 0;
    for (std::uint32_t block = 0; block <= range_blocks(); ++block) {
      const bool bad = c.bad_block != 0 && block == c.bad_block;
      const bool holds_image = !bad && good_taken < blocks;
      if (holds_image) ++good_taken;
      EXPECT_EQ(flashsim_block_erases(node(copy).c_str(), block),
                copy == target && holds_image ? 1U : 0U)
          << where << " block " << block;
    }
  }

  // The work was real: the next load finds the new value in the copy just written.
  const char* value = fw_getenv("copy");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "new");
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlashWork, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
