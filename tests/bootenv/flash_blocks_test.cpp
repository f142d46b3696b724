// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Erase-block reads and writes on simulated NOR and NAND flash.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <ostream>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "env_state.h"
#include "flashsim.h"
#include "test_support.h"

namespace {

// Runs bootenv::read_blocks and bootenv::write_blocks against one simulated flash partition and
// compares the return value, the error text, the image contents and the number of driver calls
// with tables of expected values. A test builds a flash_device, which loads the simulated
// partition, opens it and fills device_table[0], then passes index 0 and the open descriptor to
// the routine. Faults go in after that setup and before the call, and the results are read while
// the flash_device still exists, because its destructor resets the simulator. The simulator and
// device_table are shared by the whole process, so only one flash_device may live at a time.
constexpr std::uint8_t nor = 3;
constexpr std::uint8_t nand = 4;
constexpr char node[] = "/dev/mtd0";

// NOR: 8 blocks of 4 KiB. NAND: 8 blocks of 16 KiB with 512-byte pages.
constexpr std::uint32_t erase_size_of(std::uint8_t type) {
  return type == nand ? 0x4000 : 0x1000;
}
constexpr std::uint32_t device_size_of(std::uint8_t type) {
  // Gives 0x8000 bytes for NOR and 0x20000 for NAND. expect_erased_blocks loops over the same
  // eight blocks, so the two numbers have to change together.
  return 8 * erase_size_of(type);
}

// The i * 7 part alone repeats after 256 bytes, which would make all 512-byte pages equal. Adding
// i >> 9 shifts each page by one more, so bytes taken from a wrong page or block show up. With
// seed 0, offset 0 holds 0x00, offset 0x200 holds 0x01 and offset 0x4000 holds 0x20. The shift
// wraps after 256 pages, which is just the size of the NAND device.
std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + (i >> 9) + seed) & 0xFF);
  }
  return bytes;
}

struct fault {
  flashsim_op op;
  // Which call of op is hit, counted from 1. Zero marks an unused slot, which inject() skips.
  unsigned nth;
  int error;  // 0 with short_count >= 0: a short transfer
  // Stays at -1 when the call is to fail with error instead of moving fewer bytes.
  long short_count;
};

// One simulated partition holding a known pattern, open for reading and writing,
// described by device_table[0].
class flash_device {
 public:
  // The steps depend on each other: the image is written before the description that names it is
  // loaded, and the node is opened only after that load. A constructor cannot use gtest's ASSERT
  // macros, so failures are only recorded here and the tests have to check ready() first.
  flash_device(std::uint8_t type, const char* bad, std::uint32_t offset, std::uint32_t block_count)
      : type_(type), original_(pattern(device_size_of(type), 0)) {
    rlp::test::write_file(dir_.file("flash.img"), original_);
    std::string description = std::string("device ") + node + " file=" + dir_.path() +
                              "/flash.img type=" + std::to_string(type) +
                              " size=" + std::to_string(device_size_of(type)) +
                              " erase=" + std::to_string(erase_size_of(type)) +
                              " page=" + (type == nand ? "512" : "1");
    // Null and "" both mean that no block is bad, and the key is then left out. Otherwise the text
    // is a comma-separated list of block numbers, such as "1,2".
    if (bad != nullptr && *bad != '\0') description += std::string(" bad=") + bad;
    loaded_ = flashsim_load_text((description + "\n").c_str()) == 0;
    fd_ = open(node, O_RDWR);
    // Index 0 is the entry the tests name in the first argument of read_blocks and write_blocks.
    // Tests that need an odd entry change it after construction.
    bootenv::env_device& entry = bootenv::device_table[0];
    std::strcpy(entry.path, node);
    entry.offset = offset;
    // The same for all cases, even those that move far more than 0x100 bytes: the length under
    // test is the count argument, not this field.
    entry.image_size = 0x100;
    entry.erase_size = erase_size_of(type);
    entry.block_count = block_count;
    entry.flash_type = type;
    // Comes last so that the calls made while setting up are not counted, and the tables can list
    // just the calls of the routine under test.
    flashsim_clear_counters();
  }
  // The object owns the descriptor and the simulator's setup; a copy would close and reset them a
  // second time.
  flash_device(const flash_device&) = delete;
  flash_device& operator=(const flash_device&) = delete;
  // The descriptor is closed while the simulated node still exists. The temporary directory is a
  // member, so it goes away after this body, once the simulator has been reset.
  ~flash_device() {
    if (fd_ >= 0) close(fd_);
    flashsim_reset();
  }

  // False when either the load or the open failed; the other members give nothing worth testing in
  // that case.
  bool ready() const { return loaded_ && fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint8_t type() const { return type_; }
  const std::string& original() const { return original_; }
  // Reads the image from disk on each call, so it shows what the simulated driver has stored by
  // then, while original() stays as it was at the start.
  std::string contents() const { return rlp::test::read_text(dir_.file("flash.img")); }

  flashsim_counters counters() const {
    flashsim_counters out{};
    flashsim_get_counters(node, &out);
    return out;
  }
  std::uint64_t calls(flashsim_op op) const { return counters().calls[op]; }

  // Skipping nth == 0 lets a table row fill its unused slots with none.
  void inject(const fault& f) const {
    if (f.nth != 0) flashsim_inject(f.op, f.nth, f.error, f.short_count);
  }

 private:
  rlp::test::TempDir dir_;
  std::uint8_t type_;
  std::string original_;
  bool loaded_ = false;
  int fd_ = -1;
};

// Ties a stretch of flash to a stretch of the caller's buffer, in both directions. For a read,
// {0xC000, 0x6000, 0x1000} says that the 0x1000 bytes at device position 0xC000 must arrive at
// buffer offset 0x6000.
struct segment {
  std::uint32_t device_position;
  std::uint32_t data_offset;  // where the bytes come from in the caller's buffer
  std::uint32_t length;
};

// ---------------------------------------------------------------------------
// Reads

struct read_case {
  const char* name;
  std::uint8_t type;
  const char* bad;
  // The first two go into device_table[0] and describe the permitted range; the last two are the
  // arguments of the call.
  std::uint32_t entry_offset, block_count, position, count;
  int result;
  const char* message;
  // Has to cover all count bytes of a successful read, because the test compares an uncovered byte
  // only with itself. Left empty for a read that fails.
  std::vector<segment> data;  // where the bytes read lie on the device
  int bad_block_tests, seeks, reads;
};

// By name: gtest would otherwise print the raw bytes, padding included.
void PrintTo(const read_case& c, std::ostream* os) {
  *os << c.name;
}

// Bad blocks shift the data to later good ones, keeping the offset inside the block: with block 1
// bad, a read at 0x4100 takes its bytes from 0x8100. A NAND read goes block by block, so 0x7000
// bytes from 0x6000 split into 0x2000, 0x4000 and 0x1000, with one test, seek and read for each.
// The rows with too few good blocks expect one bad-block test more than block_count, such as three
// for a range of two. NOR rows expect no tests and a single read, even past the range.
const read_case read_cases[] = {
    {"nor_inside_a_block",
     nor,
     "",
     0x1000,
     1,
     0x1100,
     0x80,
     0x80,
     "",
     {{0x1100, 0, 0x80}},
     0,
     1,
     1},
    {"nor_ignores_block_count",
     nor,
     "",
     0x1000,
     1,
     0x1000,
     0x3000,
     0x3000,
     "",
     {{0x1000, 0, 0x3000}},
     0,
     1,
     1},
    {"nand_inside_a_block_then_whole_blocks_then_rest",
     nand,
     "",
     0x4000,
     4,
     0x6000,
     0x7000,
     0x7000,
     "",
     {{0x6000, 0, 0x2000}, {0x8000, 0x2000, 0x4000}, {0xC000, 0x6000, 0x1000}},
     3,
     3,
     3},
    {"nand_bad_first_block_read_from_next",
     nand,
     "1",
     0x4000,
     3,
     0x4100,
     0x100,
     0x100,
     "",
     {{0x8100, 0, 0x100}},
     2,
     1,
     1},
    {"nand_bad_block_in_the_middle",
     nand,
     "2",
     0x4000,
     3,
     0x4000,
     0x8000,
     0x8000,
     "",
     {{0x4000, 0, 0x4000}, {0xC000, 0x4000, 0x4000}},
     3,
     2,
     2},
    {"nand_all_blocks_bad",
     nand,
     "1,2",
     0x4000,
     2,
     0x4000,
     0x100,
     -1,
     "Too few good blocks within range\n",
     {},
     3,
     0,
     0},
    {"nand_count_beyond_range",
     nand,
     "",
     0x4000,
     1,
     0x4000,
     0x5000,
     -1,
     "Too few good blocks within range\n",
     {},
     2,
     1,
     1},
    {"nand_bad_last_block_passed_first",
     nand,
     "2",
     0x4000,
     2,
     0x4000,
     0x8000,
     -1,
     "Too few good blocks within range\n",
     {},
     3,
     1,
     1},
    // Starts in the middle of a block and ends in the one after the next, which is bad:
    // the first read stops at the block's end, the rest comes from the next good block.
    {"nand_across_a_block_end_into_a_bad_block",
     nand,
     "2",
     0x4000,
     4,
     0x6000,
     0x3000,
     0x3000,
     "",
     {{0x6000, 0, 0x2000}, {0xC000, 0x2000, 0x1000}},
     3,
     2,
     2},
    // The only block of the range is bad: the data meant for its second half has no
    // good block left.
    {"nand_inside_a_bad_only_block",
     nand,
     "1",
     0x4000,
     1,
     0x6000,
     0x2000,
     -1,
     "Too few good blocks within range\n",
     {},
     2,
     0,
     0},
    {"nand_count_zero", nand, "", 0x4000, 1, 0x4000, 0, 0, "", {}, 0, 0, 0},
    {"nor_count_zero", nor, "", 0x1000, 1, 0x1000, 0, 0, "", {}, 0, 0, 0},
};

class ReadBlocks : public testing::TestWithParam<read_case> {};

TEST_P(ReadBlocks, ReadsTheGoodBlocksOfTheRange) {
  const read_case& c = GetParam();
  flash_device flash(c.type, c.bad, c.entry_offset, c.block_count);
  ASSERT_TRUE(flash.ready());
  // Zero-filled and exactly count bytes long; for the rows with a count of zero it is empty.
  std::string buffer(c.count, '\0');

  rlp::test::Capture capture;
  const int result =
      bootenv::read_blocks(0, flash.fd(), buffer.data(), c.count, c.position, c.type);
  EXPECT_EQ(capture.err(), c.message);
  ASSERT_EQ(result, c.result);

  // Starts as a copy of what was read, then each segment is overwritten with the bytes the flash
  // held at that position. The two strings stay equal only if the routine delivered those same
  // bytes.
  std::string expected = buffer;
  for (const segment& s : c.data) {
    expected.replace(s.data_offset, s.length, flash.original(), s.device_position, s.length);
  }
  // A failed read may already have filled part of the buffer: nand_count_beyond_range reads one
  // whole block before it gives up. The contents are therefore compared only on success.
  if (c.result >= 0) {
    EXPECT_TRUE(buffer == expected) << "bytes read differ";
  }
  EXPECT_EQ(flash.calls(FLASHSIM_OP_MEMGETBADBLOCK), c.bad_block_tests);
  EXPECT_EQ(flash.calls(FLASHSIM_OP_LSEEK), c.seeks);
  EXPECT_EQ(flash.calls(FLASHSIM_OP_READ), c.reads);
  EXPECT_TRUE(flash.contents() == flash.original()) << "a read changed the flash";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadBlocks, testing::ValuesIn(read_cases),
                         [](const testing::TestParamInfo<read_case>& param) {
                           // gtest accepts only letters, digits and underscores here and wants
                           // each name once per suite, so the name fields in the tables must keep
                           // to that.
                           return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------
// Writes that succeed

struct write_case {
  const char* name;
  std::uint8_t type;
  const char* bad;
  std::uint32_t entry_offset, block_count, position, count;
  // Counts the whole good blocks touched, not the bytes asked for: 0x100 bytes on NAND give
  // 0x4000, and 0x1001 bytes on NOR give 0x2000. Skipped bad blocks do not count.
  int result;
  std::vector<segment> data;            // where the new bytes land
  std::vector<std::uint32_t> erased;    // blocks erased, once each
  // NAND rows expect one erase and one program per block written, NOR rows one of each for the
  // whole stretch. Reads appear only where a touched block is partly covered and its other bytes
  // must be kept.
  int erase_requests, programs, reads;  // driver calls
};

// By name: gtest would otherwise print the raw bytes, padding included.
void PrintTo(const write_case& c, std::ostream* os) {
  *os << c.name;
}

// In nand_image_across_two_blocks, 0x2000 bytes at 0x7000 end at 0x9000. They cover the last
// 0x1000 bytes of block 1 and the first 0x1000 of block 2, so both blocks are read back, erased
// and programmed, and the result is 0x8000. In nor_image_one_byte_into_the_next_block a single
// erase request covers blocks 1 and 2, and one read is enough to keep the rest of block 2.
const write_case write_cases[] = {
    {"nand_image_smaller_than_a_block",
     nand,
     "",
     0x4000,
     2,
     0x4000,
     0x100,
     0x4000,
     {{0x4000, 0, 0x100}},
     {1},
     1,
     1,
     1},
    {"nand_whole_aligned_block_not_read_back",
     nand,
     "",
     0x4000,
     2,
     0x4000,
     0x4000,
     0x4000,
     {{0x4000, 0, 0x4000}},
     {1},
     1,
     1,
     0},
    {"nand_bad_block_neither_erased_nor_programmed",
     nand,
     "1",
     0x4000,
     3,
     0x4000,
     0x8000,
     0x8000,
     {{0x8000, 0, 0x8000}},
     {2, 3},
     2,
     2,
     0},
    {"nand_small_image_behind_a_bad_block",
     nand,
     "1",
     0x4000,
     2,
     0x4200,
     0x100,
     0x4000,
     {{0x8200, 0, 0x100}},
     {2},
     1,
     1,
     1},
    {"nand_image_across_two_blocks",
     nand,
     "",
     0x4000,
     2,
     0x7000,
     0x2000,
     0x8000,
     {{0x7000, 0, 0x2000}},
     {1, 2},
     2,
     2,
     2},
    {"nor_two_blocks_into_a_range_of_two",
     nor,
     "",
     0,
     2,
     0,
     0x2000,
     0x2000,
     {{0, 0, 0x2000}},
     {0, 1},
     1,
     1,
     0},
    {"nor_half_a_block",
     nor,
     "",
     0x1000,
     1,
     0x1400,
     0x800,
     0x1000,
     {{0x1400, 0, 0x800}},
     {1},
     1,
     1,
     1},
    {"nor_image_one_byte_into_the_next_block",
     nor,
     "",
     0x1000,
     2,
     0x1000,
     0x1001,
     0x2000,
     {{0x1000, 0, 0x1001}},
     {1, 2},
     1,
     1,
     1},
    {"nor_one_byte_at_the_end_of_a_block",
     nor,
     "",
     0x1FFF,
     1,
     0x1FFF,
     1,
     0x1000,
     {{0x1FFF, 0, 1}},
     {1},
     1,
     1,
     1},
    {"nor_longer_range_erases_only_the_touched_block",
     nor,
     "",
     0x1000,
     4,
     0x1000,
     0x100,
     0x1000,
     {{0x1000, 0, 0x100}},
     {1},
     1,
     1,
     1},
};

// Looks at all eight blocks, not just the listed ones, so an erase outside the expected set fails
// as well as a missing or repeated one.
void expect_erased_blocks(const std::vector<std::uint32_t>& erased) {
  for (std::uint32_t block = 0; block < 8; ++block) {
    const bool want = std::find(erased.begin(), erased.end(), block) != erased.end();
    EXPECT_EQ(flashsim_block_erases(node, block), want ? 1U : 0U) << "block " << block;
  }
}

class WriteBlocks : public testing::TestWithParam<write_case> {};

TEST_P(WriteBlocks, ProgramsTheTouchedBlocksAndKeepsTheRest) {
  const write_case& c = GetParam();
  flash_device flash(c.type, c.bad, c.entry_offset, c.block_count);
  ASSERT_TRUE(flash.ready());
  // The seed sets the new bytes apart from the old ones: at 0x4000 the flash holds 0x20, while the
  // data begins with 0x5A.
  const std::string data = pattern(c.count, 0x5A);

  rlp::test::Capture capture;
  const int result = bootenv::write_blocks(0, flash.fd(), data.data(), c.count, c.position, c.type);
  EXPECT_EQ(capture.err(), "");
  ASSERT_EQ(result, c.result);

  // Starts from the old image and lays only the new bytes over it. The comparison thus also covers
  // the kept parts of erased blocks, the bad blocks and everything outside the range.
  std::string expected = flash.original();
  for (const segment& s : c.data) {
    expected.replace(s.device_position, s.length, data, s.data_offset, s.length);
  }
  EXPECT_TRUE(flash.contents() == expected) << "flash contents differ";
  expect_erased_blocks(c.erased);
  const flashsim_counters counters = flash.counters();
  EXPECT_EQ(counters.calls[FLASHSIM_OP_MEMERASE], c.erase_requests);
  EXPECT_EQ(counters.calls[FLASHSIM_OP_WRITE], c.programs);
  EXPECT_EQ(counters.calls[FLASHSIM_OP_READ], c.reads);
  EXPECT_EQ(counters.violations, 0U);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteBlocks, testing::ValuesIn(write_cases),
                         [](const testing::TestParamInfo<write_case>& param) {
                           return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------
// Failures

enum class routine { read, write };

// One row for either routine. The rows mostly fail on purpose; the last one expects success
// although both of its faults are set.
struct failure_case {
  const char* name;
  routine call;
  std::uint8_t type;
  const char* bad;
  std::uint32_t block_count, position, count;  // the range starts at the second block
  fault faults[2];
  int result;
  const char* message;  // a message ending in ": " is followed by the system's text
  // Counts requests made, including one that fails, so nand_erase_fails expects 1. Zero also makes
  // the test demand an unchanged image.
  int erase_requests;
};

// By name: gtest would otherwise print the raw bytes, padding included.
void PrintTo(const failure_case& c, std::ostream* os) {
  *os << c.name;
}

// Only nth == 0 matters, since inject() then passes nothing on; the operation is there to fill the
// field.
constexpr fault none = {FLASHSIM_OP_COUNT, 0, 0, -1};

// Writes of 0x100 bytes at a block start allocate the scratch buffer: the
// sanitizer build sees any leak on these paths.
const failure_case failure_cases[] = {
    {"read_bad_block_test_fails",
     routine::read,
     nand,
     "",
     2,
     0x4000,
     0x100,
     {{FLASHSIM_OP_MEMGETBADBLOCK, 1, EIO, -1}, none},
     -1,
     "Cannot read bad block mark: Input/output error\n",
     0},
    {"read_fails",
     routine::read,
     nor,
     "",
     1,
     0x1000,
     0x100,
     {{FLASHSIM_OP_READ, 1, EIO, -1}, none},
     -1,
     "Read error on /dev/mtd0: Input/output error\n",
     0},
    {"read_short",
     routine::read,
     nand,
     "",
     2,
     0x4000,
     0x100,
     {{FLASHSIM_OP_READ, 1, 0, 0x10}, none},
     -1,
     "Read error on /dev/mtd0: ",
     0},
    {"read_seek_fails",
     routine::read,
     nand,
     "",
     2,
     0x4000,
     0x100,
     {{FLASHSIM_OP_LSEEK, 1, EIO, -1}, none},
     -1,
     "Seek error on /dev/mtd0: Input/output error\n",
     0},
    {"write_read_back_fails",
     routine::write,
     nand,
     "",
     2,
     0x4000,
     0x100,
     {{FLASHSIM_OP_READ, 1, EIO, -1}, none},
     -1,
     "Read error on /dev/mtd0: Input/output error\n",
     0},
    {"write_read_back_short",
     routine::write,
     nor,
     "",
     1,
     0x1000,
     0x100,
     {{FLASHSIM_OP_READ, 1, 0, 0x800}, none},
     -1,
     "Read error on /dev/mtd0: ",
     0},
    {"write_bad_block_test_fails",
     routine::write,
     nand,
     "",
     2,
     0x4000,
     0x100,
     {{FLASHSIM_OP_MEMGETBADBLOCK, 2, EIO, -1}, none},
     -1,
     "Cannot read bad block mark: Input/output error\n",
     0},
    {"write_end_of_range_after_bad_block",
     routine::write,
     nand,
     "2",
     2,
     0x4000,
     0x8000,
     {none, none},
     -1,
     "End of range reached, aborting\n",
     1},
    {"nor_write_past_range_refused_before_erasing",
     routine::write,
     nor,
     "",
     1,
     0x1800,
     0x1000,
     {none, none},
     -1,
     "End of range reached, aborting\n",
     0},
    {"nand_erase_fails",
     routine::write,
     nand,
     "",
     2,
     0x4000,
     0x100,
     {{FLASHSIM_OP_MEMERASE, 1, EIO, -1}, none},
     -1,
     "MTD erase error on /dev/mtd0: Input/output error\n",
     1},
    {"nor_erase_fails",
     routine::write,
     nor,
     "",
     1,
     0x1000,
     0x100,
     {{FLASHSIM_OP_MEMERASE, 1, EIO, -1}, none},
     -1,
     "MTD erase error on /dev/mtd0: Input/output error\n",
     1},
    {"write_seek_fails",
     routine::write,
     nand,
     "",
     2,
     0x4000,
     0x100,
     {{FLASHSIM_OP_LSEEK, 2, EIO, -1}, none},
     -1,
     "Seek error on /dev/mtd0: Input/output error\n",
     1},
    {"nand_program_fails",
     routine::write,
     nand,
     "",
     2,
     0x4000,
     0x100,
     {{FLASHSIM_OP_WRITE, 1, EIO, -1}, none},
     -1,
     "Write error on /dev/mtd0: Input/output error\n",
     1},
    {"nor_program_short",
     routine::write,
     nor,
     "",
     1,
     0x1000,
     0x100,
     {{FLASHSIM_OP_WRITE, 1, 0, 0x10}, none},
     -1,
     "Write error on /dev/mtd0: ",
     1},
    {"lock_and_unlock_failures_ignored",
     routine::write,
     nor,
     "",
     1,
     0x1000,
     0x100,
     {{FLASHSIM_OP_MEMUNLOCK, 1, EIO, -1}, {FLASHSIM_OP_MEMLOCK, 1, EINVAL, -1}},
     0x1000,
     "",
     1},
};

class BlockFailures : public testing::TestWithParam<failure_case> {};

// The order of steps in a write shows in the numbers. A NAND write of 0x100 bytes seeks once to
// read the block back and once to program it, so write_seek_fails hits seek 2 and expects the
// erase to have happened. The second bad-block test comes before any erase. A NOR write of 0x1000
// bytes at 0x1800 would end at 0x2800, past the range end 0x2000, and is refused with nothing
// erased, while NAND notices a bad block 2 only after erasing block 1.
TEST_P(BlockFailures, ReportOnceAndStop) {
  const failure_case& c = GetParam();
  const std::uint32_t entry_offset = erase_size_of(c.type);
  flash_device flash(c.type, c.bad, entry_offset, c.block_count);
  ASSERT_TRUE(flash.ready());
  for (const fault& f : c.faults) flash.inject(f);
  // Serves as the target of a read or the source of a write, depending on the row.
  std::string buffer = pattern(c.count, 0x33);

  rlp::test::Capture capture;
  const int result =
      c.call == routine::read
          ? bootenv::read_blocks(0, flash.fd(), buffer.data(), c.count, c.position, c.type)
          : bootenv::write_blocks(0, flash.fd(), buffer.data(), c.count, c.position, c.type);
  const std::string message = capture.err();

  EXPECT_EQ(result, c.result);
  const std::string want = c.message;
  // A short transfer sets no errno, so the system's text after the colon is not fixed: only the
  // beginning is compared, and the single newline shows that one message was printed. The size
  // check comes first because the expected message may be empty, and size() - 2 would then wrap
  // around.
  if (want.size() >= 2 && want.compare(want.size() - 2, 2, ": ") == 0) {
    EXPECT_EQ(message.compare(0, want.size(), want), 0) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  } else {
    EXPECT_EQ(message, want);
  }
  EXPECT_EQ(flash.calls(FLASHSIM_OP_MEMERASE), c.erase_requests);
  // Once an erase was requested the block may rightly hold something else, so the image is
  // compared only for rows that stop earlier.
  if (c.erase_requests == 0) {
    EXPECT_TRUE(flash.contents() == flash.original()) << "flash changed before any erase";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockFailures, testing::ValuesIn(failure_cases),
                         [](const testing::TestParamInfo<failure_case>& param) {
                           return std::string(param.param.name);
                         });

// Device positions and the returned count stay below 2^31: a write of 2 GiB is refused
// before the data is looked at or anything is erased.
TEST(BlockRoutines, RefuseAWriteOfTwoGibibytes) {
  for (const std::uint8_t type : {nor, nand}) {
    SCOPED_TRACE(type == nand ? "NAND" : "NOR");
    const std::uint32_t erase = erase_size_of(type);
    // Makes the range one block larger than the write, 0x20001 blocks on NAND and 0x80001 on NOR,
    // so the refusal cannot come from block_count being too small. Only the table entry is that
    // large; the simulated device keeps its eight blocks.
    flash_device flash(type, "", erase, 0x80000000U / erase + 1);
    ASSERT_TRUE(flash.ready());
    const std::string data(16, 'x');  // never read: the count is refused first
    rlp::test::Capture capture;
    // 0x80000000 is one more than the largest int, so the routine could not return it as a byte
    // count.
    const int result = bootenv::write_blocks(0, flash.fd(), data.data(), 0x80000000U, erase, type);
    EXPECT_EQ(capture.err(), "End of range reached, aborting\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(flash.calls(FLASHSIM_OP_MEMERASE) + flash.calls(FLASHSIM_OP_READ), 0U);
    EXPECT_TRUE(flash.contents() == flash.original()) << "flash changed";
  }
}

// An erase size of one byte is a power of two like any other.
TEST(BlockRoutines, ReadWithAnEraseSizeOfOneByte) {
  flash_device flash(nor, "", 0x1000, 1);
  ASSERT_TRUE(flash.ready());
  // Changed after construction, because the constructor fills the entry itself. The simulated
  // device keeps its 0x1000-byte blocks; only the routine sees the size of one. Position 0x1001 is
  // then a block start, and block_count 1 does not limit a NOR read.
  bootenv::device_table[0].erase_size = 1;
  std::string buffer(0x80, '\0');
  EXPECT_EQ(bootenv::read_blocks(0, flash.fd(), buffer.data(), 0x80, 0x1001, nor), 0x80);
  EXPECT_TRUE(buffer == flash.original().substr(0x1001, 0x80)) << "bytes read differ";
}

// Entries that did not pass the configuration check: no division, no endless loop.
TEST(BlockRoutines, RefuseAnEraseSizeThatIsNotAPowerOfTwo) {
  // Zero would be a divisor of zero, and 0x3000 has two bits set, so an offset inside such a block
  // cannot be found by masking with size - 1.
  for (const std::uint32_t bad_size : {0U, 0x3000U}) {
    flash_device flash(nand, "", 0x4000, 2);
    ASSERT_TRUE(flash.ready());
    bootenv::device_table[0].erase_size = bad_size;
    std::string buffer(0x100, '\0');
    // Both routines run on the same device, so the counters add up, and the check after the loop
    // covers the two calls together. The capture is made anew for each call to keep their messages
    // apart.
    for (const routine call : {routine::read, routine::write}) {
      rlp::test::Capture capture;
      const int result =
          call == routine::read
              ? bootenv::read_blocks(0, flash.fd(), buffer.data(), 0x100, 0x4000, nand)
              : bootenv::write_blocks(0, flash.fd(), buffer.data(), 0x100, 0x4000, nand);
      const std::string message = capture.err();
      EXPECT_EQ(result, -1);
      EXPECT_EQ(message, bad_size == 0 ? "Invalid erase block size 0x0 on /dev/mtd0\n"
                                       : "Invalid erase block size 0x3000 on /dev/mtd0\n");
    }
    EXPECT_EQ(flash.calls(FLASHSIM_OP_MEMGETBADBLOCK) + flash.calls(FLASHSIM_OP_READ) +
                  flash.calls(FLASHSIM_OP_MEMERASE),
              0U);
  }
}

}  // namespace
