// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Power cut at every flash-changing step of fw_setenv, and in the middle of each, on
// every layout; then a reboot (a fresh process) must load the old or the new
// environment, from the right copy, and take a further write. The one exception is a
// layout whose two copies share an erase block: a write erases both, and the sweep
// counts how often that loses the environment.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "env_images.h"
#include "env_state.h"
#include "fw_env.h"
#include "test_support.h"

namespace {

using envtest::list_of;
using envtest::make_image;
using rlp::test::Bytes;

constexpr std::uint64_t kDevSize = 0x4000;
constexpr std::uint32_t kErase = 0x1000;
constexpr std::uint32_t kImage = 0x400;
constexpr std::uint32_t kPage = 0x200;
// Where a step is cut: before it, halfway through the image, and once its flash work
// is done but before the program goes on.
constexpr long kCutPartials[] = {0, kImage / 2, 0x7FFFFFFF};

struct Copy {
  const char* node;
  std::uint32_t offset;         // where the image lies on the device
  std::uint32_t config_offset;  // what the configuration says (a bad block shifts the image)
  std::uint32_t blocks;
};

struct Layout {
  const char* name;
  bool nand;
  std::vector<std::uint32_t> bad0;  // bad blocks of /dev/mtd0
  std::vector<Copy> copies;
  // What a reboot loads after the cuts of one sweep, with copy 0 and (two copies) copy 1
  // current: per step a group of three letters, for a cut before the step, after half an
  // image of it and after all of it; o old, n new, d the defaults, s the superseded copy.
  std::vector<std::string> loads;
  bool shares_block = false;  // both copies in one erase block
};

void PrintTo(const Layout& l, std::ostream* os) {
  *os << l.name;
}

const Layout kLayouts[] = {
    // One copy in one block: one erase, one program.
    {"NorOneCopy", false, {}, {{"/dev/mtd0", 0x1000, 0x1000, 1}}, {"odd ddn"}},
    {"NandOneCopy", true, {1}, {{"/dev/mtd0", 0x2000, 0x1000, 2}}, {"odd ddn"}},
    // The image spans blocks 0 and 1: NOR erases both at once, NAND one after the other,
    // so a NAND load sees the new list once block 0 is programmed and the defaults again
    // once block 1 is erased.
    {"NorOneCopyTwoBlocks", false, {}, {{"/dev/mtd0", 0xE00, 0xE00, 2}}, {"ood ddn"}},
    {"NandOneCopyTwoBlocks", true, {}, {{"/dev/mtd0", 0xE00, 0xE00, 2}}, {"ood ddn ndd dnn"}},
    // Two copies: the old copy stays valid until the new one is; the last NOR step marks
    // the old copy obsolete, and with both flags at 1 copy 0 wins.
    {"NorTwoDevices",
     false,
     {},
     {{"/dev/mtd0", 0, 0, 1}, {"/dev/mtd1", 0, 0, 1}},
     {"ooo ooo onn", "ooo oon nnn"}},
    {"NorOneDevice",
     false,
     {},
     {{"/dev/mtd0", 0, 0, 1}, {"/dev/mtd0", 0x2000, 0x2000, 1}},
     {"ooo ooo onn", "ooo oon nnn"}},
    {"NandTwoDevicesBadBlock",
     true,
     {0},
     {{"/dev/mtd0", 0x1000, 0, 2}, {"/dev/mtd1", 0, 0, 2}},
     {"ooo oon", "ooo oon"}},
    {"NandOneDeviceBadBlock",
     true,
     {2},
     {{"/dev/mtd0", 0, 0, 2}, {"/dev/mtd0", 0x3000, 0x2000, 2}},
     {"ooo oon", "ooo oon"}},
    // Both images in block 0 of one device: the write of either reads the block back,
    // erases it whole (both copies with it) and programs it again. Copy 0 current: half
    // an erase leaves only the superseded copy 1, a whole one nothing until the program
    // is done. Copy 1 current: copy 0 goes first, so half an erase still leaves copy 1.
    {"NorSharedBlock",
     false,
     {},
     {{"/dev/mtd0", 0, 0, 1}, {"/dev/mtd0", 0x800, 0x800, 1}},
     {"osd ddo onn", "ood ddn nnn"},
     true},
};

struct Change {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> after;  // the list once the change is done
};

const std::vector<std::string> kOld = {"a=1", "b=2", "c=3"};
const Change kChanges[] = {
    {"set new", {"d", "4"}, {"a=1", "b=2", "c=3", "d=4"}},
    {"change existing", {"a", "9", "x"}, {"b=2", "c=3", "a=9 x"}},
    {"delete", {"b"}, {"a=1", "c=3"}},
};

std::string listing(const std::vector<std::string>& entries) {
  std::string text;
  for (const auto& e : entries) text += e + "\n";
  return text;
}

int setenv_args(std::vector<std::string> args) {
  args.insert(args.begin(), "fw_setenv");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return fw_setenv(static_cast<int>(args.size()), argv.data());
}

int printenv_all() {
  char name[] = "fw_printenv";
  char* argv[] = {name, nullptr};
  return fw_printenv(1, argv);
}

struct Tally {
  int tried = 0, old_env = 0, new_env = 0, defaults = 0, stale = 0;
};

class PowerCut : public testing::TestWithParam<Layout> {
 protected:
  rlp::test::TempDir dir;
  rlp::test::World world{dir};

  bool two() const { return GetParam().copies.size() == 2; }
  bool shares_block() const { return GetParam().shares_block; }

  // Fresh flash: `current` holds the old list; with two copies the other copy holds a
  // stale but valid list, so that loading the wrong copy shows.
  void prepare(int current) {
    const Layout& l = GetParam();
    world = rlp::test::World(dir);
    std::string config;
    for (const char* node : {"/dev/mtd0", "/dev/mtd1"}) {
      bool used = false;
      for (const Copy& c : l.copies) used = used || std::string(c.node) == node;
      if (!used) continue;
      const bool first = std::string(node) == "/dev/mtd0";
      if (l.nand) {
        if (first && l.bad0.size() == 1) {
          world.nand(node, kDevSize, kErase, kPage, {l.bad0[0]});
        } else {
          world.nand(node, kDevSize, kErase, kPage);
        }
      } else {
        world.nor(node, kDevSize, kErase);
      }
      rlp::test::write_file(world.image(node), rlp::test::filled(kDevSize, 0xFF));
    }
    for (const Copy& c : l.copies) {
      char line[96];
      std::snprintf(line, sizeof line, "%s 0x%x 0x%x 0x%x 0x%x\n", c.node, c.config_offset, kImage,
                    kErase, c.blocks);
      config += line;
    }
    world.config(config);
    for (std::size_t i = 0; i < l.copies.size(); ++i) {
      const Copy& c = l.copies[i];
      const bool is_current = static_cast<int>(i) == current;
      std::optional<std::uint8_t> flag;
      // NOR: active and obsolete; NAND: counters 7 and 6.
      if (two()) flag = static_cast<std::uint8_t>(l.nand ? (is_current ? 7 : 6) : is_current);
      const Bytes image = is_current ? make_image(kImage, flag, list_of({"a=1", "b=2", "c=3"}))
                                     : make_image(kImage, flag, list_of({"stale=1"}));
      Bytes file = rlp::test::read_file(world.image(c.node));
      std::copy(image.begin(), image.end(), file.begin() + c.offset);
      rlp::test::write_file(world.image(c.node), file);
    }
    world.load();
  }

  // Flash-changing steps of the whole write, from a run without a cut.
  unsigned steps_of(const Change& change) {
    const auto r = rlp::test::run_in_child([&] {
      const std::uint64_t before = flashsim_steps();
      if (setenv_args(change.args) != 0) return 255;
      return static_cast<int>(flashsim_steps() - before);
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_GT(r.exit_code, 0) << r.err;
    EXPECT_LT(r.exit_code, 255) << r.err;
    return r.exited && r.exit_code < 255 ? static_cast<unsigned>(r.exit_code) : 0;
  }

  // Reboot: a new process loads and prints; its exit code is the copy it chose.
  rlp::test::ChildResult reboot_and_print() {
    EXPECT_EQ(flashsim_load_file(world.save().c_str()), 0);
    return rlp::test::run_in_child([] {
      if (printenv_all() != 0) return 100;
      return bootenv::current_copy;
    });
  }

  void sweep(int current, const Change& change, Tally& tally) {
    prepare(current);
    const unsigned steps = steps_of(change);
    ASSERT_GT(steps, 0U);
    const int target = two() ? 1 - current : current;
    std::string sequence;
    for (unsigned k = 0; k < steps; ++k) {
      if (k > 0) sequence += ' ';
      for (const long partial : kCutPartials) {
        SCOPED_TRACE(std::string(change.what) + ", copy " + std::to_string(current) +
                     " current, cut at step " + std::to_string(k) + " after " +
                     std::to_string(partial) + " bytes");
        prepare(current);
        const auto cut = rlp::test::run_in_child([&] {
          flashsim_power_cut_after(k, partial);
          setenv_args(change.args);
          return 0;  // the cut must come first
        });
        ASSERT_TRUE(cut.exited);
        ASSERT_EQ(cut.exit_code, FLASHSIM_POWER_CUT_STATUS) << cut.err;

        const auto boot = reboot_and_print();
        ASSERT_TRUE(boot.exited);
        ++tally.tried;
        if (boot.out == listing(kOld)) {
          ++tally.old_env;
          sequence += 'o';
          EXPECT_EQ(boot.err, "");
          EXPECT_EQ(boot.exit_code, current);
        } else if (boot.out == listing(change.after)) {
          ++tally.new_env;
          sequence += 'n';
          EXPECT_EQ(boot.err, "");
          EXPECT_EQ(boot.exit_code, target);
        } else if (boot.out == envtest::default_listing && (!two() || shares_block())) {
          ++tally.defaults;
          sequence += 'd';
          EXPECT_EQ(boot.err, "Warning: Bad CRC, using default environment\n");
          EXPECT_EQ(boot.exit_code, 0);
        } else if (boot.out == listing({"stale=1"}) && shares_block()) {
          // The erase took the current copy and left the superseded one.
          ++tally.stale;
          sequence += 's';
          EXPECT_EQ(boot.err, "");
          EXPECT_EQ(boot.exit_code, target);
        } else {
          sequence += '?';
          ADD_FAILURE() << "loaded neither the old nor the new environment:\n"
                        << boot.out << boot.err;
        }

        // The board stays usable: a further write lands and reads back.
        const auto again = rlp::test::run_in_child([] {
          if (setenv_args({"after", "cut"}) != 0) return 1;
          const char* v = fw_getenv("after");
          return v != nullptr && std::string(v) == "cut" ? 0 : 2;
        });
        EXPECT_TRUE(again.exited);
        EXPECT_EQ(again.exit_code, 0) << again.err;
      }
    }
    EXPECT_EQ(sequence, GetParam().loads.at(static_cast<std::size_t>(current)))
        << change.what << ", copy " << current << " current";
  }
};

TEST_P(PowerCut, EveryCutLoadsOldOrNewAndTheNextWriteWorks) {
  Tally tally;
  const int currents = two() ? 2 : 1;
  for (const Change& change : kChanges) {
    for (int current = 0; current < currents; ++current) {
      sweep(current, change, tally);
      if (HasFatalFailure()) return;
    }
  }
  std::printf("| %-24s | %5d | %4d | %4d | %7d | %5d |\n", GetParam().name, tally.tried,
              tally.old_env, tally.new_env, tally.defaults, tally.stale);
  EXPECT_GT(tally.old_env, 0);
  EXPECT_GT(tally.new_env, 0);
  if (shares_block()) {
    // The erase of the shared block takes both copies: cut inside it, or before the block
    // is programmed again, and there is no valid copy, or only the superseded one.
    EXPECT_GT(tally.defaults, 0);
    EXPECT_GT(tally.stale, 0);
  } else if (two()) {
    EXPECT_EQ(tally.defaults, 0);
  } else {
    EXPECT_GT(tally.defaults, 0);  // the rewrite of the only copy is a window
  }
  if (!shares_block()) {
    EXPECT_EQ(tally.stale, 0);
  }
  EXPECT_EQ(tally.old_env + tally.new_env + tally.defaults + tally.stale, tally.tried);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PowerCut, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
