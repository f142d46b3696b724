// Failure paths of the environment commands end to end: each provoked on simulated flash
// through the exported commands, with its exact message, result, errno and what is left
// on flash. Then every heap allocation of the module, failed in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_faults.h"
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

// ---------------------------------------------------------------- worlds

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

// ---------------------------------------------------------------- failure rows

enum class Command { printenv, setenv };

struct Row {
  const char* name;
  std::function<void(rlp::test::World&)> setup;
  Command command;
  flashsim_op op;  // FLASHSIM_OP_COUNT: no fault
  unsigned nth;
  int fault_errno;
  long short_count;
  int rc;
  std::string err;  // exact, or a prefix when err_is_prefix
  bool err_is_prefix;
  int err_no;  // -1: not checked (left as the failing call set it)
  std::vector<const char*> untouched;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

const std::vector<Row> kRows = {
    {"config_without_accepted_line",
     [](rlp::test::World& w) {
       w.nor("/dev/mtd0", kDevSize, kErase).config("# only a comment\n\n/dev/mtd0 0 400\n");
     },
     Command::setenv,
     FLASHSIM_OP_COUNT,
     0,
     0,
     -1,
     -1,
     "Cannot parse config file: Invalid argument\n",
     false,
     EINVAL,
     {"/dev/mtd0"}},
    {"device_node_missing",
     [](rlp::test::World& w) {
       w.nor("/dev/mtd0", kDevSize, kErase).config("/dev/mtd0 0 400 1000\n/dev/mtd7 0 400 1000\n");
     },
     Command::setenv,
     FLASHSIM_OP_COUNT,
     0,
     0,
     -1,
     -1,
     "Cannot access MTD device /dev/mtd7: No such file or directory\n",
     false,
     ENOENT,
     {"/dev/mtd0"}},
    {"copy0_short_read",
     [](rlp::test::World& w) { nor_pair(w); },
     Command::printenv,
     FLASHSIM_OP_READ,
     1,
     0,
     10,
     -1,
     "Read error on /dev/mtd0: ",
     true,
     -1,
     {}},
    {"copy1_range_all_bad",
     [](rlp::test::World& w) {
       nand_pair(w, {0, 1});
     },
     Command::setenv,
     FLASHSIM_OP_COUNT,
     0,
     0,
     -1,
     -1,
     "Too few good blocks within range\n",
     false,
     -1,
     {"/dev/mtd0", "/dev/mtd1"}},
    {"bad_block_test_fails_on_load",
     [](rlp::test::World& w) { nand_pair(w); },
     Command::setenv,
     FLASHSIM_OP_MEMGETBADBLOCK,
     2,
     EIO,
     -1,
     -1,
     "Cannot read bad block mark: Input/output error\n",
     false,
     EIO,
     {"/dev/mtd0", "/dev/mtd1"}},
    // A setenv on a NAND pair reads each copy (one read each), reads the target's block
    // back, then tests the block it erases.
    {"read_back_fails",
     [](rlp::test::World& w) { nand_pair(w); },
     Command::setenv,
     FLASHSIM_OP_READ,
     3,
     EIO,
     -1,
     -1,
     std::string("Read error on /dev/mtd1: Input/output error\n") + kWriteFailed,
     false,
     -1,
     {"/dev/mtd0", "/dev/mtd1"}},
    {"bad_block_test_fails_on_write",
     [](rlp::test::World& w) { nand_pair(w); },
     Command::setenv,
     FLASHSIM_OP_MEMGETBADBLOCK,
     4,
     EIO,
     -1,
     -1,
     std::string("Cannot read bad block mark: Input/output error\n") + kWriteFailed,
     false,
     -1,
     {"/dev/mtd0", "/dev/mtd1"}},
    {"end_of_range",
     [](rlp::test::World& w) {
       // The image runs past the one reserved block: reading ignores the range on NOR,
       // writing refuses before it erases.
       w.nor("/dev/mtd0", kDevSize, kErase).config("/dev/mtd0 0x800 0x1000 0x1000 1\n");
       place_image(w.image("/dev/mtd0"), kDevSize, 0x800,
                   make_image(0x1000, std::nullopt, list_of({"a=0"})));
     },
     Command::setenv,
     FLASHSIM_OP_COUNT,
     0,
     0,
     -1,
     -1,
     std::string("End of range reached, aborting\n") + kWriteFailed,
     false,
     -1,
     {"/dev/mtd0"}},
    // Loading seeks once per copy, the read-back once, then the erased block.
    {"seek_fails_on_write",
     [](rlp::test::World& w) { nor_pair(w); },
     Command::setenv,
     FLASHSIM_OP_LSEEK,
     4,
     EIO,
     -1,
     -1,
     std::string("Seek error on /dev/mtd1: Input/output error\n") + kWriteFailed,
     false,
     -1,
     {"/dev/mtd0"}},
    {"write_fails",
     [](rlp::test::World& w) { nor_pair(w); },
     Command::setenv,
     FLASHSIM_OP_WRITE,
     1,
     EIO,
     -1,
     -1,
     std::string("Write error on /dev/mtd1: Input/output error\n") + kWriteFailed,
     false,
     -1,
     {"/dev/mtd0"}},
    {"short_write",
     [](rlp::test::World& w) { nor_pair(w); },
     Command::setenv,
     FLASHSIM_OP_WRITE,
     1,
     0,
     16,
     -1,
     "Write error on /dev/mtd1: ",
     true,
     -1,
     {"/dev/mtd0"}},
    {"nand_target_write_fails",
     [](rlp::test::World& w) { nand_pair(w); },
     Command::setenv,
     FLASHSIM_OP_WRITE,
     1,
     EIO,
     -1,
     -1,
     std::string("Write error on /dev/mtd1: Input/output error\n") + kWriteFailed,
     false,
     -1,
     {"/dev/mtd0"}},
    // Neither is tested: locking is optional on NOR (and NAND always refuses it).
    {"unlock_fails",
     [](rlp::test::World& w) { nor_pair(w); },
     Command::setenv,
     FLASHSIM_OP_MEMUNLOCK,
     1,
     EIO,
     -1,
     0,
     "",
     false,
     -1,
     {}},
    {"lock_fails",
     [](rlp::test::World& w) { nor_pair(w); },
     Command::setenv,
     FLASHSIM_OP_MEMLOCK,
     1,
     EIO,
     -1,
     0,
     "",
     false,
     -1,
     {}},
};

class FailureRow : public testing::TestWithParam<Row> {
 protected:
  rlp::test::TempDir dir;
  rlp::test::World world{dir};
};

TEST_P(FailureRow, ReportsItsMessageAndLeavesFlashAsPromised) {
  const Row& row = GetParam();
  row.setup(world);
  world.load();
  std::vector<Bytes> before;
  for (const char* node : row.untouched) before.push_back(read_file(world.image(node)));
  if (row.op != FLASHSIM_OP_COUNT) {
    ASSERT_EQ(flashsim_inject(row.op, row.nth, row.fault_errno, row.short_count), 0);
  }

  const Outcome r = run([&] {
    return row.command == Command::setenv ? call(fw_setenv, {"a", "new"}) : call(fw_printenv, {});
  });
  EXPECT_EQ(r.rc, row.rc);
  EXPECT_EQ(r.out, "");
  if (row.err_is_prefix) {
    EXPECT_EQ(r.err.rfind(row.err, 0), 0U) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'),
              row.command == Command::setenv && row.rc != 0 ? 2 : 1)
        << r.err;
  } else {
    EXPECT_EQ(r.err, row.err);
  }
  if (row.err_no >= 0) {
    EXPECT_EQ(r.err_no, row.err_no);
  }
  for (std::size_t i = 0; i < row.untouched.size(); ++i) {
    EXPECT_EQ(read_file(world.image(row.untouched[i])), before[i]) << row.untouched[i];
  }
  if (row.rc == 0) {
    EXPECT_STREQ(fw_getenv("a"), "new");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureRow, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info_row) {
                           return std::string(info_row.param.name);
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
