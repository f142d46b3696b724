// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The load's recording form, which the health check uses: on the same flash it leaves the
// module's state exactly as the commands' load does, and it records each copy's bytes as
// read (before any default environment), its CRC verdict, and the reason and flag rule of
// the choice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mtd/mtd-user.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "env_images.h"
#include "env_state.h"
#include "session.h"
#include "test_support.h"

namespace {

using bootenv::flag_rule;
using bootenv::load_reason;
using envtest::list_of;
using envtest::make_image;
using envtest::place_image;
using rlp::test::Bytes;

constexpr std::uint64_t kDevSize = 0x40000;
constexpr std::uint32_t kImage = 0x400;

// A copy on flash: its flag byte (nullopt with one copy), whether its CRC is right, or
// nothing at all (erased).
struct copy_on_flash {
  bool present;
  int flag;
  bool good_crc;
};

struct row {
  const char* name;
  bool nand;
  std::vector<copy_on_flash> copies;  // one or two
  load_reason reason;
  flag_rule rule;
  int current;
};

const row rows[] = {
    {"nor one copy valid",
     false,
     {{true, -1, true}},
     load_reason::single_valid,
     flag_rule::none,
     0},
    {"nor one copy bad",
     false,
     {{true, -1, false}},
     load_reason::single_defaults,
     flag_rule::none,
     0},
    {"nor 1 0",
     false,
     {{true, 1, true}, {true, 0, true}},
     load_reason::by_flags,
     flag_rule::active_obsolete,
     0},
    {"nor 0 1",
     false,
     {{true, 0, true}, {true, 1, true}},
     load_reason::by_flags,
     flag_rule::obsolete_active,
     1},
    {"nor 1 1",
     false,
     {{true, 1, true}, {true, 1, true}},
     load_reason::by_flags,
     flag_rule::equal,
     0},
    {"nor ff 0",
     false,
     {{true, 0xFF, true}, {true, 0, true}},
     load_reason::by_flags,
     flag_rule::copy0_erased,
     0},
    {"nor 0 ff",
     false,
     {{true, 0, true}, {true, 0xFF, true}},
     load_reason::by_flags,
     flag_rule::copy1_erased,
     1},
    {"nor 5 7",
     false,
     {{true, 5, true}, {true, 7, true}},
     load_reason::by_flags,
     flag_rule::other_pair,
     0},
    {"nand 5 6",
     true,
     {{true, 5, true}, {true, 6, true}},
     load_reason::by_flags,
     flag_rule::counter_1_newer,
     1},
    {"nand 6 5",
     true,
     {{true, 6, true}, {true, 5, true}},
     load_reason::by_flags,
     flag_rule::counter_0_not_older,
     0},
    {"nand 255 0",
     true,
     {{true, 255, true}, {true, 0, true}},
     load_reason::by_flags,
     flag_rule::counter_wrap_to_1,
     1},
    {"nand 0 255",
     true,
     {{true, 0, true}, {true, 255, true}},
     load_reason::by_flags,
     flag_rule::counter_wrap_to_0,
     0},
    {"copy 0 bad",
     false,
     {{true, 1, false}, {true, 0, true}},
     load_reason::only_copy1_valid,
     flag_rule::none,
     1},
    {"copy 1 bad",
     false,
     {{true, 0, true}, {true, 1, false}},
     load_reason::only_copy0_valid,
     flag_rule::none,
     0},
    {"both erased",
     false,
     {{false, 0, false}, {false, 0, false}},
     load_reason::neither_valid,
     flag_rule::none,
     0},
};

// GoogleTest names a row by its description, not by its bytes (padding included).
void PrintTo(const row& r, std::ostream* out) {
  *out << r.name;
}

class LoadRecord : public testing::TestWithParam<row> {
 protected:
  rlp::test::TempDir dir;
  rlp::test::World world{dir};
  std::vector<Bytes> written;

  void SetUp() override {
    const row& r = GetParam();
    const bool two = r.copies.size() == 2;
    std::string config;
    for (std::size_t i = 0; i < r.copies.size(); ++i) {
      const std::string node = "/dev/mtd" + std::to_string(i);
      if (r.nand) {
        world.nand(node, kDevSize, 0x20000, 0x200);
        config += node + " 0x0 0x400 0x20000\n";
      } else {
        world.nor(node, kDevSize, 0x1000);
        config += node + " 0x0 0x400 0x1000\n";
      }
      const copy_on_flash& c = r.copies[i];
      const std::optional<std::uint8_t> flag =
          two ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(c.flag)) : std::nullopt;
      written.push_back(
          c.present ? make_image(kImage, flag, list_of({"copy=" + std::to_string(i)}), c.good_crc)
                    : Bytes(kImage, 0xFF));
      place_image(world.image(node), kDevSize, 0, written.back());
    }
    world.config(config).load();
  }

  // The state a load leaves, to compare the two forms: the commands' (a session's, which
  // frees the image when it goes) and the health check's (the device check, the readers'
  // lock, the recording load).
  struct outcome {
    int rc, current;
    bootenv::flag_scheme_kind scheme;
    Bytes image;
    std::string err;
  };
  static outcome state_after(int rc) {
    outcome o{rc, bootenv::current_copy, bootenv::env_state.flag_scheme, {}, {}};
    if (rc == 0) {
      const auto* bytes = bootenv::env_state.image;
      o.image.assign(bytes, bytes + bootenv::device_table[bootenv::current_copy].image_size);
    }
    return o;
  }
  static outcome commands_load() {
    rlp::test::Capture cap;
    bootenv::command_session session;
    outcome o = state_after(session.begin(bootenv::lock_mode::shared));
    o.err = cap.err();
    return o;
  }
  static outcome recording_load(bootenv::load_record& record) {
    rlp::test::Capture cap;
    if (bootenv::check_devices() != 0) return {-2, -1, {}, {}, cap.err()};
    rlp::unique_fd lock;
    if (bootenv::lock_environment(lock, bootenv::lock_mode::shared) != 0) {
      return {-3, -1, {}, {}, cap.err()};
    }
    outcome o = state_after(bootenv::load_checked_environment(record));
    if (o.rc == 0) {
      std::free(bootenv::env_state.image);
      bootenv::clear_environment();
    }
    o.err = cap.err();
    return o;
  }
};

TEST_P(LoadRecord, LeavesTheCommandsStateAndRecordsWhatItFound) {
  const row& r = GetParam();
  const outcome plain = commands_load();
  bootenv::load_record record;
  const outcome recorded = recording_load(record);
  ASSERT_EQ(plain.rc, 0) << plain.err;
  EXPECT_EQ(recorded.rc, plain.rc);
  EXPECT_EQ(recorded.current, plain.current);
  EXPECT_EQ(recorded.scheme, plain.scheme);
  EXPECT_EQ(recorded.image, plain.image);
  EXPECT_EQ(recorded.err, plain.err);

  EXPECT_EQ(recorded.current, r.current);
  EXPECT_EQ(record.reason, r.reason);
  EXPECT_EQ(record.rule, r.rule);
  for (std::size_t i = 0; i < r.copies.size(); ++i) {
    const bootenv::loaded_copy& kept = record.copies[i];
    ASSERT_NE(kept.image.data(), nullptr) << "copy " << i;
    EXPECT_EQ(kept.size, kImage);
    EXPECT_EQ(kept.valid, r.copies[i].present && r.copies[i].good_crc) << "copy " << i;
    // The bytes as read from flash, also where the defaults were put into the buffer.
    EXPECT_EQ(Bytes(kept.image.data(), kept.image.data() + kept.size), written[i]) << "copy " << i;
    EXPECT_EQ(bootenv::device_info[i].type, r.nand ? MTD_NANDFLASH : MTD_NORFLASH);
    EXPECT_EQ(bootenv::device_info[i].erasesize, r.nand ? 0x20000U : 0x1000U);
  }
  if (r.copies.size() == 1) {
    EXPECT_EQ(record.copies[1].image.data(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LoadRecord, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<row>& param) {
                           return rlp::test::test_name(param.param.name);
                         });

// A load that fails at copy 1 has recorded copy 0 and chosen nothing.
TEST(LoadRecordFailure, CopyOneUnreadableKeepsCopyZeroOnly) {
  rlp::test::TempDir dir;
  rlp::test::World world(dir);
  world.nor("/dev/mtd0", kDevSize, 0x1000).nor("/dev/mtd1", kDevSize, 0x1000);
  world.config("/dev/mtd0 0x0 0x400 0x1000\n/dev/mtd1 0x0 0x400 0x1000\n");
  const Bytes image0 = make_image(kImage, 1, list_of({"a=0"}));
  place_image(world.image("/dev/mtd0"), kDevSize, 0, image0);
  world.load();
  ASSERT_EQ(bootenv::check_devices(), 0);
  ASSERT_EQ(flashsim_inject(FLASHSIM_OP_READ, 2, EIO, -1), 0);
  bootenv::load_record record;
  rlp::test::Capture cap;
  const int rc = bootenv::load_checked_environment(record);
  EXPECT_EQ(cap.err(), "Read error on /dev/mtd1: Input/output error\n");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(record.reason, load_reason::not_loaded);
  ASSERT_NE(record.copies[0].image.data(), nullptr);
  EXPECT_TRUE(record.copies[0].valid);
  EXPECT_EQ(Bytes(record.copies[0].image.data(), record.copies[0].image.data() + kImage), image0);
  EXPECT_EQ(record.copies[1].image.data(), nullptr);
  EXPECT_EQ(bootenv::env_state.image, nullptr);
}

// Each copy is recorded with its own size and bytes, copies of two sizes too. The load
// asks for copy 0's buffer and its record, then copy 1's buffer and its record; each of
// them failed ends the load with the size that could not be had, chooses nothing and
// leaves no environment in place.
TEST(LoadRecordFailure, EachCopyIsRecordedAtItsOwnSizeOrTheLoadEnds) {
  struct Layout {
    const char* name;
    const char* config;
    std::vector<std::uint32_t> sizes;  // of the copies, on /dev/mtd0 and /dev/mtd1
  };
  const Layout layouts[] = {
      {"one copy", "/dev/mtd0 0x0 0x400 0x1000\n", {0x400}},
      {"two sizes", "/dev/mtd0 0x0 0x400 0x1000\n/dev/mtd1 0x0 0x800 0x1000\n", {0x400, 0x800}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    rlp::test::TempDir dir;
    rlp::test::World world(dir);
    world.nor("/dev/mtd0", kDevSize, 0x1000).nor("/dev/mtd1", kDevSize, 0x1000);
    world.config(layout.config);
    const bool two = layout.sizes.size() == 2;
    std::vector<Bytes> images;
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < layout.sizes.size(); ++i) {
      const std::optional<std::uint8_t> flag =
          two ? std::optional<std::uint8_t>(1 - i) : std::nullopt;
      images.push_back(make_image(layout.sizes[i], flag, list_of({"a=" + std::to_string(i)})));
      place_image(world.image(i == 0 ? "/dev/mtd0" : "/dev/mtd1"), kDevSize, 0, images[i]);
      asked.insert(asked.end(), 2, layout.sizes[i]);
    }
    world.load();
    ASSERT_EQ(bootenv::check_devices(), 0);
    {
      bootenv::load_record record;
      allocfault::arm(0);
      const int rc = bootenv::load_checked_environment(record);
      const allocfault::Report report = allocfault::disarm();
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(report.sizes, asked);
      for (std::size_t i = 0; i < images.size(); ++i) {
        const bootenv::loaded_copy& kept = record.copies[i];
        EXPECT_EQ(kept.size, layout.sizes[i]);
        ASSERT_NE(kept.image.data(), nullptr);
        EXPECT_EQ(Bytes(kept.image.data(), kept.image.data() + kept.size), images[i]);
      }
      std::free(bootenv::env_state.image);
      bootenv::clear_environment();
    }
    for (unsigned nth = 1; nth <= asked.size(); ++nth) {
      SCOPED_TRACE("allocation " + std::to_string(nth) + " failed");
      bootenv::load_record record;
      rlp::test::Capture cap;
      allocfault::arm(nth);
      const int rc = bootenv::load_checked_environment(record);
      (void)allocfault::disarm();
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(cap.err(), "Not enough memory for environment (" + std::to_string(asked[nth - 1]) +
                               " bytes)\n");
      EXPECT_EQ(record.reason, load_reason::not_loaded);
      EXPECT_EQ(bootenv::env_state.image, nullptr);
    }
  }
}

// The device check says which of its steps failed.
TEST(DeviceCheckStep, NamesTheConfigurationOrTheNodes) {
  rlp::test::TempDir dir;
  rlp::test::World world(dir);
  world.nor("/dev/mtd0", kDevSize, 0x1000);
  struct {
    const char* config;
    int rc;
    bootenv::device_check_step step;
  } cases[] = {
      {"", -1, bootenv::device_check_step::configuration},
      {"/dev/mtd9 0x0 0x400 0x1000\n", -1, bootenv::device_check_step::nodes},
      {"/dev/mtd0 0x0 0x400 0x1000\n/dev/mtd9 0x0 0x400 0x1000\n", -1,
       bootenv::device_check_step::nodes},
      {"/dev/mtd0 0x7fffffff 0x2 0x1000\n", -1, bootenv::device_check_step::configuration},
      {"/dev/mtd0 0x0 0x400 0x1000\n", 0, bootenv::device_check_step::nodes},
  };
  for (const auto& c : cases) {
    world.config(c.config).load();
    bootenv::device_check_step step = c.step == bootenv::device_check_step::nodes
                                          ? bootenv::device_check_step::configuration
                                          : bootenv::device_check_step::nodes;
    rlp::test::Capture cap;
    const int rc = bootenv::check_devices(step);
    const std::string err = cap.err();
    EXPECT_EQ(rc, c.rc) << c.config << err;
    if (c.rc != 0) {
      EXPECT_EQ(step, c.step) << c.config << err;
    }
  }
}

}  // namespace
