// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The copy transfer seen from inside: what a failed write leaves in the image in memory.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "env_images.h"
#include "env_state.h"
#include "session.h"
#include "test_support.h"

namespace {

using envtest::list_of;
using envtest::make_image;
using envtest::place_image;
using rlp::test::read_file;

constexpr std::uint64_t kDevSize = 0x4000;

// Loaded as every command loads; the session frees the image and ends the lock when it goes.
class Transfer : public testing::Test {
 protected:
  rlp::test::TempDir dir;
  rlp::test::World world{dir};
  bootenv::command_session session;  // after the world: gone before it

  void SetUp() override {
    world.nor("/dev/mtd0", kDevSize, 0x1000).nor("/dev/mtd1", kDevSize, 0x1000);
    world.config("/dev/mtd0 0x0 0x400 0x1000\n/dev/mtd1 0x0 0x400 0x1000\n");
    place_image(world.image("/dev/mtd0"), kDevSize, 0, make_image(0x400, 1, list_of({"a=0"})));
    place_image(world.image("/dev/mtd1"), kDevSize, 0, make_image(0x400, 0, list_of({"a=1"})));
    world.load();
    ASSERT_EQ(session.begin(bootenv::lock_mode::exclusive), 0);
    ASSERT_EQ(bootenv::current_copy, 0);
  }
};

TEST_F(Transfer, TargetThatCannotBeOpenedLeavesFlashAndTheFlagAlone) {
  const auto before0 = read_file(world.image("/dev/mtd0"));
  const auto before1 = read_file(world.image("/dev/mtd1"));
  ASSERT_EQ(flashsim_inject(FLASHSIM_OP_OPEN, 2, ENOENT, -1), 0);  // 1: current, 2: target
  rlp::test::Capture cap;
  EXPECT_EQ(bootenv::transfer_environment(O_RDWR), -1);
  EXPECT_EQ(cap.err(), "Can't open /dev/mtd1: No such file or directory\n");
  EXPECT_EQ(*bootenv::env_state.flag, 1);
  EXPECT_EQ(read_file(world.image("/dev/mtd0")), before0);
  EXPECT_EQ(read_file(world.image("/dev/mtd1")), before1);
}

TEST_F(Transfer, ReadModeOpensOnlyTheCurrentCopy) {
  flashsim_clear_counters();
  bootenv::current_copy = 1;
  EXPECT_EQ(bootenv::transfer_environment(O_RDONLY), 0);
  flashsim_counters c0{}, c1{};
  ASSERT_EQ(flashsim_get_counters("/dev/mtd0", &c0), 0);
  ASSERT_EQ(flashsim_get_counters("/dev/mtd1", &c1), 0);
  EXPECT_EQ(c0.calls[FLASHSIM_OP_OPEN], 0U);
  EXPECT_EQ(c1.calls[FLASHSIM_OP_OPEN], 1U);
  EXPECT_EQ(bootenv::env_state.data[2], '1');  // copy 1's image now fills the buffer
}

// A process may run with standard input closed: a device node opened as descriptor 0 is
// as good as any other.
TEST_F(Transfer, DeviceOpenedAsDescriptorZeroIsReadAndWritten) {
  rlp::test::Capture cap;  // its files are opened first
  int read_result = -2, write_result = -2, probe = -1;
  ASSERT_TRUE(rlp::test::with_descriptor_zero_free([&] {
    probe = open(dir.path().c_str(), O_RDONLY);  // the next open gets 0 as well
    close(probe);
    read_result = bootenv::transfer_environment(O_RDONLY);
    write_result = bootenv::transfer_environment(O_RDWR);
  }));
  ASSERT_EQ(probe, 0);
  EXPECT_EQ(read_result, 0);
  EXPECT_EQ(write_result, 0);
  EXPECT_EQ(cap.err(), "");
  const auto copy1 = envtest::read_stored(world.image("/dev/mtd1"), 0, 0x400, true);
  EXPECT_TRUE(copy1.crc_ok);
  EXPECT_EQ(copy1.flag, 1);
  EXPECT_EQ(read_file(world.image("/dev/mtd0"))[4], 0);  // copy 0 marked obsolete
}

// The copy a load makes current, for every flag pair that decides between two valid
// copies: the NAND write counter's wrap (255 then 0 is one step on) and the NOR flags.
TEST(Load, MakesTheChosenCopyCurrent) {
  struct ChoiceCase {
    bool nand;
    std::uint8_t flag0, flag1;
    int current;
  };
  const ChoiceCase cases[] = {
      {true, 0, 255, 0},   {true, 255, 0, 1},   {true, 254, 255, 1}, {true, 255, 254, 0},
      {true, 0, 1, 1},     {true, 1, 0, 0},     {true, 7, 7, 0},     {true, 0, 0, 0},
      {true, 255, 255, 0}, {true, 1, 255, 1},   {true, 255, 1, 0},   {false, 1, 0, 0},
      {false, 0, 1, 1},    {false, 0xFF, 0, 0}, {false, 0, 0xFF, 1}, {false, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.nand ? "NAND " : "NOR ") << int{c.flag0} << "/" << int{c.flag1});
    rlp::test::TempDir dir;
    rlp::test::World world{dir};
    const char* config = c.nand ? "/dev/mtd0 0x0 0x400 0x1000 1\n/dev/mtd1 0x0 0x400 0x1000 1\n"
                                : "/dev/mtd0 0x0 0x400 0x1000\n/dev/mtd1 0x0 0x400 0x1000\n";
    if (c.nand) {
      world.nand("/dev/mtd0", kDevSize, 0x1000, 0x200).nand("/dev/mtd1", kDevSize, 0x1000, 0x200);
    } else {
      world.nor("/dev/mtd0", kDevSize, 0x1000).nor("/dev/mtd1", kDevSize, 0x1000);
    }
    world.config(config);
    place_image(world.image("/dev/mtd0"), kDevSize, 0,
                make_image(0x400, c.flag0, list_of({"copy=0"})));
    place_image(world.image("/dev/mtd1"), kDevSize, 0,
                make_image(0x400, c.flag1, list_of({"copy=1"})));
    world.load();
    bootenv::current_copy = 1 - c.current;  // whatever the load chooses, it sets
    bootenv::command_session session;
    ASSERT_EQ(session.begin(bootenv::lock_mode::shared), 0);
    EXPECT_EQ(bootenv::current_copy, c.current);
    EXPECT_EQ(*bootenv::env_state.flag, c.current == 0 ? c.flag0 : c.flag1);
    EXPECT_EQ(std::string(bootenv::env_state.data), c.current == 0 ? "copy=0" : "copy=1");
  }
  flashsim_reset();
}

TEST(Load, FailsWhenTheConfigurationDoes) {
  rlp::test::TempDir dir;
  rlp::test::World world{dir};
  world.nor("/dev/mtd0", kDevSize, 0x1000).load();  // no configuration file
  rlp::test::Capture cap;
  bootenv::command_session session;
  EXPECT_EQ(session.begin(bootenv::lock_mode::shared), -1);
  EXPECT_EQ(cap.err(), "Cannot parse config file: No such file or directory\n");
  EXPECT_EQ(bootenv::env_state.image, nullptr);
  flashsim_reset();
}

}  // namespace
