// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_setenv_batch: the rules of fw_setenv for every change, one write for all of them,
// all or nothing, also when the power goes at any point of the write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "env_images.h"
#include "fw_env.h"
#include "test_support.h"

namespace {

using envtest::list_of;
using envtest::make_image;
using envtest::place_image;
using envtest::read_stored;
using rlp::test::Bytes;
using rlp::test::read_file;
using testing::ElementsAreArray;

constexpr std::uint64_t kDevSize = 0x4000;
constexpr std::uint32_t kErase = 0x1000;
constexpr std::uint32_t kImage = 0x400;
constexpr unsigned kNor = 3;
constexpr unsigned kNand = 4;

struct Change {
  const char* name;
  const char* value;  // nullptr deletes
};

struct Result : envtest::Outcome {
  std::size_t failed = 12345;
};

Result batch(const std::vector<Change>& changes) {
  std::vector<fw_env_change> list;
  for (const Change& c : changes) list.push_back({c.name, c.value});
  Result r;
  envtest::Outcome& outcome = r;
  outcome = envtest::run([&] { return fw_setenv_batch(list.data(), list.size(), &r.failed); });
  return r;
}

class Batch : public testing::Test {
 protected:
  void TearDown() override { flashsim_reset(); }

  // Two copies of the given type; copy 0 is current and holds `area`.
  void pair(unsigned type, const std::string& area) {
    const std::uint32_t page = type == kNand ? 0x200 : 1;
    world.device("/dev/mtd0", type, kDevSize, kErase, page)
        .device("/dev/mtd1", type, kDevSize, kErase, page)
        .config("/dev/mtd0 0x0 0x400 0x1000\n/dev/mtd1 0x0 0x400 0x1000\n");
    place_image(world.image("/dev/mtd0"), kDevSize, 0, make_image(kImage, 1, area));
    place_image(world.image("/dev/mtd1"), kDevSize, 0, make_image(kImage, 0, list_of({"old=1"})));
    world.load();
  }

  std::vector<std::string> written() const {
    return read_stored(world.image("/dev/mtd1"), 0, kImage, true).entries;
  }

  rlp::test::TempDir dir;
  rlp::test::World world{dir};
};

struct Case {
  const char* what;
  std::string area;  // copy 0's variable area
  std::vector<Change> changes;
  int rc;
  std::size_t failed;
  int err_no;
  const char* err;
  std::vector<std::string> entries;  // written to copy 1; empty: nothing written
};

// By name: gtest would otherwise print the raw bytes, padding included.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class BatchRules : public Batch, public testing::WithParamInterface<Case> {};

TEST_P(BatchRules, ApplyInOrderOrWriteNothing) {
  const Case& c = GetParam();
  pair(kNor, c.area);
  const Bytes before0 = read_file(world.image("/dev/mtd0"));
  const Bytes before1 = read_file(world.image("/dev/mtd1"));
  const Result r = batch(c.changes);
  EXPECT_EQ(r.rc, c.rc);
  EXPECT_EQ(r.failed, c.failed);
  EXPECT_EQ(r.err_no, c.err_no);
  EXPECT_EQ(r.err, c.err);
  if (c.entries.empty()) {
    EXPECT_EQ(read_file(world.image("/dev/mtd0")), before0);
    EXPECT_EQ(read_file(world.image("/dev/mtd1")), before1);
  } else {
    EXPECT_THAT(written(), ElementsAreArray(c.entries));
    EXPECT_TRUE(read_stored(world.image("/dev/mtd1"), 0, kImage, true).crc_ok);
  }
}

const std::string kAbc = list_of({"a=1", "b=2", "c=3"});
// An area of the image holds 0x400 - 5 bytes; "a=1\0b=2\0c=3\0" takes 12 and the list's
// closing NUL one more, so a new entry may take 0x3FB - 12 bytes with its NUL and the
// closing NUL: a value of 0x3FB - 12 - 4 characters for a one-letter name, which no
// longer fits once the list has grown.
const std::string kFits(0x3FB - 12 - 4, 'x');
std::string unterminated() {
  return std::string(0x3FB, 'u');
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BatchRules,
    testing::Values(Case{"set delete and reset see each other",
                         kAbc,
                         {{"b", nullptr}, {"d", "4"}, {"a", "new"}, {"e", ""}, {"d", nullptr}},
                         0,
                         5,
                         0,
                         "",
                         {"c=3", "a=new", "e="}},
                    Case{"serial set then changed in the same batch",
                         kAbc,
                         {{"x", "1"}, {"serial#", "A1"}, {"serial#=", "B2"}},
                         -1,
                         2,
                         EROFS,
                         "Can't overwrite \"serial#=\"\n",
                         {}},
                    Case{"existing serial deleted",
                         list_of({"serial#=A1", "a=1"}),
                         {{"a", "2"}, {"serial#", nullptr}},
                         -1,
                         1,
                         EROFS,
                         "Can't overwrite \"serial#\"\n",
                         {}},
                    Case{"exact fit accepted",
                         kAbc,
                         {{"z", kFits.c_str()}},
                         0,
                         1,
                         0,
                         "",
                         {"a=1", "b=2", "c=3", "z=" + kFits}},
                    Case{"overflow after earlier changes",
                         kAbc,
                         {{"d", "4"}, {"b", "9"}, {"z", kFits.c_str()}},
                         -1,
                         2,
                         0,
                         "Error: environment overflow, \"z\" deleted\n",
                         {}},
                    Case{"unterminated list",
                         unterminated(),
                         {{"a", "1"}},
                         -1,
                         0,
                         EINVAL,
                         "## Error: environment not terminated\n",
                         {}}),
    [](const testing::TestParamInfo<Case>& row) { return rlp::test::test_name(row.param.what); });

// Refused before anything is read: no changes, a change without a name.
TEST_F(Batch, BadArgumentsAreRefusedWithoutLoading) {
  pair(kNor, kAbc);
  EXPECT_EQ(batch({}).rc, -1);
  for (const auto& [changes, index] : std::vector<std::pair<std::vector<Change>, std::size_t>>{
           {{{"a", "1"}, {nullptr, "2"}}, 1}, {{{nullptr, "1"}, {"a", "2"}}, 0}}) {
    const Result unnamed = batch(changes);
    EXPECT_EQ(unnamed.rc, -1) << index;
    EXPECT_EQ(unnamed.failed, index);
    EXPECT_EQ(unnamed.err_no, EINVAL) << index;
    EXPECT_EQ(unnamed.err, "") << index;
  }
  errno = 0;
  EXPECT_EQ(fw_setenv_batch(nullptr, 3, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  flashsim_counters c{};
  ASSERT_EQ(flashsim_get_counters("/dev/mtd0", &c), 0);
  EXPECT_EQ(c.calls[FLASHSIM_OP_OPEN], 0U);
}

// A failing load or write is no one change's: the index is the count.
TEST_F(Batch, LoadOrWriteFailureNamesNoChange) {
  pair(kNor, kAbc);
  ASSERT_EQ(flashsim_inject(FLASHSIM_OP_MEMERASE, 1, EIO, -1), 0);
  const Result write = batch({{"a", "2"}, {"b", "3"}});
  EXPECT_EQ(write.rc, -1);
  EXPECT_EQ(write.failed, 2U);
  EXPECT_EQ(write.err,
            "MTD erase error on /dev/mtd1: Input/output error\n"
            "Error: can't write fw_env to flash\n");

  ASSERT_EQ(flashsim_inject(FLASHSIM_OP_READ, 1, EIO, -1), 0);
  const Result load = batch({{"a", "2"}, {"b", "3"}, {"c", nullptr}});
  EXPECT_EQ(load.rc, -1);
  EXPECT_EQ(load.failed, 3U);
  EXPECT_EQ(load.err, "Read error on /dev/mtd0: Input/output error\n");
  EXPECT_THAT(written(), ElementsAreArray({"old=1"}));
}

// N changes cost what one fw_setenv costs: one load and one write of the target copy.
TEST_F(Batch, ManyChangesCostOneWrite) {
  for (unsigned type : {kNor, kNand}) {
    SCOPED_TRACE(type == kNor ? "NOR" : "NAND");
    flashsim_counters single[2]{}, many[2]{};
    for (int run = 0; run < 2; ++run) {
      rlp::test::TempDir d;
      world = rlp::test::World{d};
      pair(type, kAbc);
      if (run == 0) {
        ASSERT_EQ(envtest::run_argv(fw_setenv, {"a", "2"}).rc, 0);
      } else {
        ASSERT_EQ(batch({{"a", "2"}, {"b", nullptr}, {"d", "4"}, {"e", "5"}, {"f", "6"}}).rc, 0);
        EXPECT_THAT(written(), ElementsAreArray({"c=3", "a=2", "d=4", "e=5", "f=6"}));
      }
      flashsim_counters* out = run == 0 ? single : many;
      ASSERT_EQ(flashsim_get_counters("/dev/mtd0", &out[0]), 0);
      ASSERT_EQ(flashsim_get_counters("/dev/mtd1", &out[1]), 0);
      flashsim_reset();
    }
    for (int copy = 0; copy < 2; ++copy) {
      EXPECT_EQ(many[copy].erases, single[copy].erases) << copy;
      EXPECT_EQ(many[copy].bytes_programmed, single[copy].bytes_programmed) << copy;
      for (int op = 0; op < FLASHSIM_OP_COUNT; ++op)
        EXPECT_EQ(many[copy].calls[op], single[copy].calls[op]) << copy << " op " << op;
    }
    EXPECT_EQ(many[1].calls[FLASHSIM_OP_MEMERASE], 1U);  // the one block of the target
  }
}

// Cut the power at every flash-changing step of a batch, and part-way into it: the next
// load sees either every old value or every new one.
TEST_F(Batch, PowerCutAtAnyStepLoadsAllOldOrAllNew) {
  const std::vector<Change> changes = {{"a", "new"}, {"b", nullptr}, {"d", "4"}};
  for (unsigned type : {kNor, kNand}) {
    SCOPED_TRACE(type == kNor ? "NOR" : "NAND");
    std::uint64_t steps = 0;
    {
      rlp::test::TempDir d;
      world = rlp::test::World{d};
      pair(type, kAbc);
      ASSERT_EQ(batch(changes).rc, 0);
      steps = flashsim_steps();
      flashsim_reset();
    }
    ASSERT_GE(steps, 2U);
    for (std::uint64_t step = 0; step <= steps; ++step) {
      for (long partial : {0L, 0x200L}) {
        SCOPED_TRACE("cut after " + std::to_string(step) + " steps, " + std::to_string(partial) +
                     " bytes into the next");
        rlp::test::TempDir d;
        world = rlp::test::World{d};
        pair(type, kAbc);
        const auto child = rlp::test::run_in_child([&] {
          flashsim_power_cut_after(static_cast<unsigned>(step), partial);
          return batch(changes).rc == 0 ? 0 : 1;
        });
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.exit_code, step < steps ? FLASHSIM_POWER_CUT_STATUS : 0);
        world.load();  // the flash as the cut left it, in a fresh simulated boot
        std::string a_value;
        bool b_present = false;
        bool d_present = false;
        {
          rlp::test::Capture quiet;
          const char* a = fw_getenv("a");
          a_value = a != nullptr ? a : "(none)";
          b_present = fw_getenv("b") != nullptr;
          d_present = fw_getenv("d") != nullptr;
        }
        const bool all_old = a_value == "1" && b_present && !d_present;
        const bool all_new = a_value == "new" && !b_present && d_present;
        EXPECT_TRUE(all_old || all_new)
            << "a=" << a_value << " b " << b_present << " d " << d_present;
        if (step == steps) {
          EXPECT_TRUE(all_new);
        }
        flashsim_reset();
      }
    }
  }
}

}  // namespace
