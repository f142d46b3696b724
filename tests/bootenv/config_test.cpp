// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The configuration file, the device check and the size of the variable area.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "env_state.h"
#include "test_support.h"

namespace bootenv {
// Failure output names the five configured fields.
void PrintTo(const env_device& device, std::ostream* out) {
  *out << '{' << device.path << std::hex << " 0x" << device.offset << " 0x" << device.image_size
       << " 0x" << device.erase_size << " 0x" << device.block_count << '}';
}
}  // namespace bootenv

namespace {

using bootenv::env_device;

// What a configuration read leaves in one entry (flash_type is not its concern).
struct entry_fields {
  // The string is a pointer to a literal here, while env_device holds its path in an array, so the
  // two can only be compared by their text.
  const char* path;
  std::uint32_t offset, image_size, erase_size, block_count;
};

// Lets EXPECT_EQ compare a table entry with an expected one; googletest finds it by
// argument-dependent lookup, since entry_fields belongs to this namespace. The path is compared as
// text because bytes behind its NUL carry no meaning and may still hold the 0xAA fill.
bool operator==(const env_device& device, const entry_fields& want) {
  return std::strcmp(device.path, want.path) == 0 && device.offset == want.offset &&
         device.image_size == want.image_size && device.erase_size == want.erase_size &&
         device.block_count == want.block_count;
}

// What an entry holds after fill_table_with_sentinel: a 32-bit field made of four 0xAA bytes reads
// 0xAAAAAAAA. No row configures these values, so a match shows that the read stored nothing in
// that entry.
constexpr entry_fields untouched = {"untouched", 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};

// Puts both entries into a known state, so that fields left over from an earlier test can't pass
// for the result of the next read.
void fill_table_with_sentinel() {
  for (env_device& device : bootenv::device_table) {
    std::memset(&device, 0xAA, sizeof device);
    // The path must be written after the memset, which would wipe it. The fill alone leaves no NUL
    // in the array, and strcmp in the comparison would then run past its end.
    std::strcpy(device.path, untouched.path);
  }
}

// One configuration text and the state expected after reading it. Both entries are checked on
// success and on failure, while error and redundant each count for one outcome only; the value
// that a failing row gives for redundant is not compared.
struct config_case {
  const char* name;
  std::string text;
  int result;
  int error;      // errno after a failure
  int redundant;  // after a success
  entry_fields entries[2];
};

// By name: gtest would otherwise print the raw bytes, padding included.
void PrintTo(const config_case& c, std::ostream* os) {
  *os << c.name;
}

// The first part has 21 characters and is padded with blanks to 127, so the second path starts
// exactly at the second piece. Read as one line, the text would yield a single entry with trailing
// text; read in pieces it yields two, hence redundant is 1.
const std::string long_line =
    std::string("/dev/mtd0 0 1000 1000") + std::string(127 - 21, ' ') + "/dev/mtd1 0 2000 1000 4\n";
// The # and 126 letters fill the first piece of 127 characters. What follows no longer begins with
// #, so it counts as a line of its own and gives an entry with offset 0x10.
const std::string long_comment = "#" + std::string(126, 'x') + "/dev/mtd3 10 800 1000\n";

// `size` bytes of comment lines of at most 100 characters.
std::string comments(std::size_t size) {
  // Builds exactly the requested number of bytes, so that a caller can place the text behind it at
  // a chosen file offset. For 2030 this gives twenty lines of 100 bytes and one of 30.
  std::string text;
  while (text.size() < size) {
    const std::size_t line = std::min<std::size_t>(100, size - text.size());
    // A remainder of one byte has room for the newline alone; line - 2 would wrap around there, as
    // the type is unsigned. A remainder of two gives "#" and a newline.
    text += line == 1 ? std::string("\n") : "#" + std::string(line - 2, 'c') + "\n";
  }
  return text;
}

// The file is read in chunks of 2048 bytes: lines and pieces that a chunk ends inside
// must come out as they do from one read.
const std::string line_across_chunks = comments(2030) + "/dev/mtd4 0 1000 1000 2\n";
// The padded piece covers bytes 2000 to 2126, so the first chunk ends 48 bytes into it, among the
// blanks. It holds a path and no numbers and is skipped; the second piece, starting at byte 2127,
// supplies the only entry.
const std::string piece_across_chunks =
    comments(2000) + "/dev/mtd0" + std::string(127 - 9, ' ') + "/dev/mtd5 0 3000 1000\n";
// The comments take up the whole first chunk, so the device line begins with the first byte of the
// second read.
const std::string line_after_a_full_chunk = comments(2048) + "/dev/mtd6 0 1000 1000\n";
// The comments end five bytes into the third chunk. 4101 bytes are 41 lines of 100 and a bare
// newline, and the last long line lies across the boundary at 4096.
const std::string line_after_two_chunks = comments(4096 + 5) + "/dev/mtd7 0 1000 1000\n";
// 2049 bytes: the second read returns the last digit alone.
const std::string last_byte_read_alone = comments(2048 - 23) + "/dev/mtd8 0 1000 1000 25";

const config_case config_cases[] = {
    {"five_fields",
     "/dev/mtd1 0x0 0x4000 0x10000 2\n",
     0,
     0,
     0,
     {{"/dev/mtd1", 0, 0x4000, 0x10000, 2}, untouched}},
    {"four_fields_give_one_block",
     "/dev/mtd2 1000 2000 10000\n",
     0,
     0,
     0,
     {{"/dev/mtd2", 0x1000, 0x2000, 0x10000, 1}, untouched}},
    {"tabs_crlf_and_upper_case_prefix",
     "/dev/mtd0\t0X20000\t0x2000\t0x20000\r\n",
     0,
     0,
     0,
     {{"/dev/mtd0", 0x20000, 0x2000, 0x20000, 1}, untouched}},
    {"unconvertible_fifth_field_and_trailing_text",
     "/dev/mtd0 0 1000 1000 zz\n/dev/mtd1 0 1000 1000 3 trailing 99\n",
     0,
     0,
     1,
     {{"/dev/mtd0", 0, 0x1000, 0x1000, 1}, {"/dev/mtd1", 0, 0x1000, 0x1000, 3}}},
    {"comments_short_and_empty_lines_skipped",
     "# comment\n\n   \n/dev/mtdx 0 1000\n/dev/mtd0 0 1000 1000\n# /dev/mtd9 0 1 1\n",
     0,
     0,
     0,
     {{"/dev/mtd0", 0, 0x1000, 0x1000, 1}, untouched}},
    {"hash_after_blanks_is_a_path",
     "  #odd 0 1000 1000\n",
     0,
     0,
     0,
     {{"#odd", 0, 0x1000, 0x1000, 1}, untouched}},
    {"third_line_never_read",
     "/dev/mtd0 0 1000 1000\n/dev/mtd1 0 1000 1000\n/dev/mtd_path_too_long -1 0 0\n",
     0,
     0,
     1,
     {{"/dev/mtd0", 0, 0x1000, 0x1000, 1}, {"/dev/mtd1", 0, 0x1000, 0x1000, 1}}},
    {"long_line_read_in_127_character_pieces",
     long_line,
     0,
     0,
     1,
     {{"/dev/mtd0", 0, 0x1000, 0x1000, 1}, {"/dev/mtd1", 0, 0x2000, 0x1000, 4}}},
    {"rest_of_a_long_comment_is_a_line",
     long_comment,
     0,
     0,
     0,
     {{"/dev/mtd3", 0x10, 0x800, 0x1000, 1}, untouched}},
    {"fifteen_character_path_and_leading_zeros",
     "/dev/mtdblock15 0 000000000001000 80000000\n",
     0,
     0,
     0,
     {{"/dev/mtdblock15", 0, 0x1000, 0x80000000, 1}, untouched}},
    {"line_across_a_chunk_boundary",
     line_across_chunks,
     0,
     0,
     0,
     {{"/dev/mtd4", 0, 0x1000, 0x1000, 2}, untouched}},
    {"piece_across_a_chunk_boundary",
     piece_across_chunks,
     0,
     0,
     0,
     {{"/dev/mtd5", 0, 0x3000, 0x1000, 1}, untouched}},
    {"line_after_exactly_one_chunk",
     line_after_a_full_chunk,
     0,
     0,
     0,
     {{"/dev/mtd6", 0, 0x1000, 0x1000, 1}, untouched}},
    {"line_after_two_chunks",
     line_after_two_chunks,
     0,
     0,
     0,
     {{"/dev/mtd7", 0, 0x1000, 0x1000, 1}, untouched}},
    {"last_byte_in_a_read_of_its_own",
     last_byte_read_alone,
     0,
     0,
     0,
     {{"/dev/mtd8", 0, 0x1000, 0x1000, 0x25}, untouched}},
    {"last_line_without_newline",
     "# end\n/dev/mtd1 0 1000 1000 3",
     0,
     0,
     0,
     {{"/dev/mtd1", 0, 0x1000, 0x1000, 3}, untouched}},
    // The text of a line ends at a NUL byte; the line itself at its newline.
    {"nul_ends_the_text_of_a_line",
     std::string("/dev/mtd0 0 1000 1000\0 5\n/dev/mtd1 0 1000 1000 2\n", 49),
     0,
     0,
     1,
     {{"/dev/mtd0", 0, 0x1000, 0x1000, 1}, {"/dev/mtd1", 0, 0x1000, 0x1000, 2}}},
    {"lone_prefix_converts_to_zero",
     "/dev/mtd0 0x 1000 1000\n",
     0,
     0,
     0,
     {{"/dev/mtd0", 0, 0x1000, 0x1000, 1}, untouched}},
    {"smallest_images",
     "/dev/mtd0 0 6 1000\n/dev/mtd1 0 6 1000\n",
     0,
     0,
     1,
     {{"/dev/mtd0", 0, 6, 0x1000, 1}, {"/dev/mtd1", 0, 6, 0x1000, 1}}},
    {"smallest_single_image",
     "/dev/mtd0 0 5 1000\n",
     0,
     0,
     0,
     {{"/dev/mtd0", 0, 5, 0x1000, 1}, untouched}},
    // Real boards write offsets such as 0xc0000 and 0xFF000; every letter, in both cases.
    {"hex_letters_in_both_cases",
     "/dev/mtd0 0xc0000 0xFF000 0x10000\n/dev/mtd1 abcdef 0XFEDCBA 0x1000 9\n",
     0,
     0,
     1,
     {{"/dev/mtd0", 0xc0000, 0xFF000, 0x10000, 1}, {"/dev/mtd1", 0xabcdef, 0xFEDCBA, 0x1000, 9}}},
    {"leading_plus_sign",
     "/dev/mtd0 +1000 +0x2000 1000 +3\n",
     0,
     0,
     0,
     {{"/dev/mtd0", 0x1000, 0x2000, 0x1000, 3}, untouched}},
    // The largest 32-bit values are read exactly (the message test below shows the end
    // they give), and reach far past 2^31.
    {"largest_32_bit_values",
     "/dev/mtd0 0xffffffff 0xFFFFFFFF 0x80000000 ffffffff\n",
     -1,
     EINVAL,
     0,
     {untouched, untouched}},
    {"largest_values_within_2_gib",
     "/dev/mtd0 0x7FFFF000 0x1000 0x80000000 1\n/dev/mtd1 0 0x7FFFFFFF 1 0x7FFFFFFF\n",
     0,
     0,
     1,
     {{"/dev/mtd0", 0x7FFFF000, 0x1000, 0x80000000, 1},
      {"/dev/mtd1", 0, 0x7FFFFFFF, 1, 0x7FFFFFFF}}},
    {"numbers_after_the_fifth_field_ignored",
     "/dev/mtd0 0 1000 1000 2 -1 100000000 3000\n",
     0,
     0,
     0,
     {{"/dev/mtd0", 0, 0x1000, 0x1000, 2}, untouched}},
    {"each_blank_character_separates_fields",
     "/dev/mtd0\v0\f1000\r1000\t \v\f\r2\n",
     0,
     0,
     0,
     {{"/dev/mtd0", 0, 0x1000, 0x1000, 2}, untouched}},
    {"erase_size_of_one_byte",
     "/dev/mtd0 0 1000 1\n",
     0,
     0,
     0,
     {{"/dev/mtd0", 0, 0x1000, 1, 1}, untouched}},

    // Every position a copy may use lies below 2^31: from its offset's erase block over
    // its block count, and its image.
    {"range_ends_at_2_gib",
     "/dev/mtd0 0x7FFE8000 0x1000 0x10000 2\n",
     0,
     0,
     0,
     {{"/dev/mtd0", 0x7FFE8000, 0x1000, 0x10000, 2}, untouched}},
    {"image_ends_at_2_gib",
     "/dev/mtd0 0x7FFFF000 0x1000 0x1000\n",
     0,
     0,
     0,
     {{"/dev/mtd0", 0x7FFFF000, 0x1000, 0x1000, 1}, untouched}},
    {"range_one_block_past_2_gib",
     "/dev/mtd0 0x7FFE8000 0x1000 0x10000 3\n",
     -1,
     EINVAL,
     0,
     {untouched, untouched}},
    {"image_one_byte_past_2_gib",
     "/dev/mtd0 0x7FFFF000 0x1001 0x1000\n",
     -1,
     EINVAL,
     0,
     {untouched, untouched}},
    {"nand_range_from_4_gib_less_a_block",
     "/dev/mtd0 0xFFFF0000 0x1000 0x10000 2\n",
     -1,
     EINVAL,
     0,
     {untouched, untouched}},
    {"second_block_at_4_gib",
     "/dev/mtd0 0xFFFF8000 0x10000 0x10000 2\n",
     -1,
     EINVAL,
     0,
     {untouched, untouched}},
    {"blocks_times_erase_size_beyond_32_bits",
     "/dev/mtd0 0 1000 80000000 3\n",
     -1,
     EINVAL,
     0,
     {untouched, untouched}},
    {"second_copy_past_2_gib",
     "/dev/mtd0 0 1000 1000\n/dev/mtd1 0x80000000 1000 1000\n",
     -1,
     EINVAL,
     0,
     {{"/dev/mtd0", 0, 0x1000, 0x1000, 1}, untouched}},
    // At most 64 KiB is read before two lines are accepted; a line is never taken from
    // bytes the bound cuts off.
    {"two_lines_then_megabytes_of_comments",
     "/dev/mtd0 0 1000 1000\n/dev/mtd1 0 1000 1000\n" + comments(4 << 20),
     0,
     0,
     1,
     {{"/dev/mtd0", 0, 0x1000, 0x1000, 1}, {"/dev/mtd1", 0, 0x1000, 0x1000, 1}}},
    {"line_ending_at_64_kib",
     comments(0x10000 - 22) + "/dev/mtd0 0 1000 1000\n",
     0,
     0,
     0,
     {{"/dev/mtd0", 0, 0x1000, 0x1000, 1}, untouched}},
    {"line_ending_at_64_kib_with_more_after_it",
     comments(0x10000 - 22) + "/dev/mtd0 0 1000 1000\n#\n",
     -1,
     EFBIG,
     0,
     {{"/dev/mtd0", 0, 0x1000, 0x1000, 1}, untouched}},
    {"line_across_64_kib",
     comments(0x10000 - 20) + "/dev/mtd0 0 1000 1000\n",
     -1,
     EFBIG,
     -1,
     {untouched, untouched}},
    {"line_after_64_kib_of_comments",
     comments(0x10000) + "/dev/mtd0 0 1000 1000\n",
     -1,
     EFBIG,
     -1,
     {untouched, untouched}},
    {"only_comments_up_to_64_kib", comments(0x10000), -1, EINVAL, -1, {untouched, untouched}},

    {"empty_file", "", -1, EINVAL, -1, {untouched, untouched}},
    {"only_comments_and_empty_lines",
     "# a\n\n#/dev/mtd0 0 1000 1000\n \t\n",
     -1,
     EINVAL,
     -1,
     {untouched, untouched}},
    {"path_of_sixteen_characters",
     "/dev/mtdblock150 0 1000 1000\n/dev/mtd1 0 1000 1000\n",
     -1,
     EINVAL,
     0,
     {untouched, untouched}},
    {"second_path_too_long",
     "/dev/mtd0 0 1000 1000\n/dev/mtdblock150 0 1000 1000\n",
     -1,
     EINVAL,
     0,
     {{"/dev/mtd0", 0, 0x1000, 0x1000, 1}, untouched}},
    {"value_beyond_32_bits",
     "/dev/mtd0 0 1000 1000 100000000\n",
     -1,
     EINVAL,
     0,
     {untouched, untouched}},
    {"largest_value_and_one_digit_more",
     "/dev/mtd0 0 1000 1000 ffffffff0\n",
     -1,
     EINVAL,
     0,
     {untouched, untouched}},
    {"many_digit_value",
     "/dev/mtd0 123456789abcdef0123 1000 1000\n",
     -1,
     EINVAL,
     0,
     {untouched, untouched}},
    {"negative_value", "/dev/mtd0 -1 1000 1000\n", -1, EINVAL, 0, {untouched, untouched}},
    {"erase_size_zero", "/dev/mtd0 0 1000 0\n", -1, EINVAL, 0, {untouched, untouched}},
    {"erase_size_not_a_power_of_two",
     "/dev/mtd0 0 1000 3000\n",
     -1,
     EINVAL,
     0,
     {untouched, untouched}},
    {"single_image_without_variable_area",
     "/dev/mtd0 0 4 1000\n",
     -1,
     EINVAL,
     0,
     {{"/dev/mtd0", 0, 4, 0x1000, 1}, untouched}},
    {"second_copy_without_variable_area",
     "/dev/mtd0 0 1000 1000\n/dev/mtd1 0 5 1000\n",
     -1,
     EINVAL,
     1,
     {{"/dev/mtd0", 0, 0x1000, 0x1000, 1}, {"/dev/mtd1", 0, 5, 0x1000, 1}}},
};

// The parameterized suite is registered with its prefix, as Cases/ConfigFile, which keeps it apart
// from the plain tests below that use the same suite name without this fixture.
class ConfigFile : public testing::TestWithParam<config_case> {};

TEST_P(ConfigFile, FillsTheDeviceTableOrRefuses) {
  const config_case& c = GetParam();
  rlp::test::TempDir dir;
  const std::string path = dir.file("fw_env.config");
  rlp::test::write_file(path, c.text);
  fill_table_with_sentinel();
  // No row expects 7, so a successful read that fails to set the copy count shows up.
  bootenv::redundant = 7;

  // Cleared after the set-up, so that an error code left by writing the file can't be mistaken for
  // one from the read.
  errno = 0;
  const int result = bootenv::read_device_config(path.c_str());

  // Stops here on a mismatch, because the checks below are chosen by the expected result and would
  // mislead if the call ended the other way.
  ASSERT_EQ(result, c.result);
  if (c.result == 0) {
    EXPECT_EQ(bootenv::redundant, c.redundant);
  } else {
    EXPECT_EQ(errno, c.error);
  }
  // A refused line leaves its entry as it was.
  EXPECT_EQ(bootenv::device_table[0], c.entries[0]);
  // An image too small for variables is refused although both entries are already filled. With two
  // copies 5 - 5 leaves 0 bytes and fails, while 6 - 5 leaves 1 and passes; a single copy needs
  // only 4 bytes besides the variables, so 5 passes and 4 fails.
  EXPECT_EQ(bootenv::device_table[1], c.entries[1]);
}

// The row names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigFile, testing::ValuesIn(config_cases),
                         [](const testing::TestParamInfo<config_case>& param) {
                           return std::string(param.param.name);
                         });

TEST(ConfigFile, MissingFileChangesNothing) {
  rlp::test::TempDir dir;
  fill_table_with_sentinel();
  // Differs from the 0 that a single-copy file would give, so a reset of the count before the file
  // is opened would be noticed.
  bootenv::redundant = 1;
  errno = 0;
  EXPECT_EQ(bootenv::read_device_config((dir.file("absent")).c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(bootenv::redundant, 1);
  EXPECT_EQ(bootenv::device_table[0], untouched);
}

// What stands at the configuration's path. Only a regular file is read (a symlink to one
// is fine); nothing else is read at all, and nothing blocks.
struct config_kind_case {
  const char* name;
  std::function<void(const std::string& path, const rlp::test::TempDir& dir)> make;
  int result;
  int error;
  bool needs_non_root = false;  // root reads a file whatever its mode
};

void PrintTo(const config_kind_case& c, std::ostream* os) {
  *os << c.name;
}

const std::string good_config = "/dev/mtd0 0 1000 1000 2\n";

const config_kind_case config_kind_cases[] = {
    {"regular_file",
     [](const std::string& p, const rlp::test::TempDir&) { rlp::test::write_file(p, good_config); },
     0, 0},
    {"symlink_to_a_regular_file",
     [](const std::string& p, const rlp::test::TempDir& d) {
       rlp::test::write_file(d.file("real.config"), good_config);
       std::filesystem::create_symlink(d.file("real.config"), p);
     },
     0, 0},
    {"directory",
     [](const std::string& p, const rlp::test::TempDir&) { std::filesystem::create_directory(p); },
     -1, EISDIR},
    {"symlink_to_a_directory",
     [](const std::string& p, const rlp::test::TempDir& d) {
       std::filesystem::create_symlink(d.path(), p);
     },
     -1, EISDIR},
    {"fifo_without_a_writer",
     [](const std::string& p, const rlp::test::TempDir&) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
     -1, EINVAL},
    {"symlink_to_dev_zero",
     [](const std::string& p, const rlp::test::TempDir&) {
       std::filesystem::create_symlink("/dev/zero", p);
     },
     -1, EINVAL},
    {"dangling_symlink",
     [](const std::string& p, const rlp::test::TempDir& d) {
       std::filesystem::create_symlink(d.file("absent"), p);
     },
     -1, ENOENT},
    {"unreadable_file",
     [](const std::string& p, const rlp::test::TempDir&) {
       rlp::test::write_file(p, good_config);
       ASSERT_EQ(chmod(p.c_str(), 0), 0);
     },
     -1, EACCES, true},
};

class ConfigKind : public testing::TestWithParam<config_kind_case> {};

TEST_P(ConfigKind, OnlyARegularFileIsRead) {
  const config_kind_case& c = GetParam();
  if (c.needs_non_root && geteuid() == 0) GTEST_SKIP() << "root reads a file of any mode";
  rlp::test::TempDir dir;
  const std::string path = dir.file("fw_env.config");
  c.make(path, dir);
  fill_table_with_sentinel();
  flashsim_clear_counters();
  alarm(20);  // a blocking open or read ends the test instead of hanging it
  errno = 0;
  const int result = bootenv::read_device_config(path.c_str());
  const int error = errno;
  alarm(0);
  EXPECT_EQ(result, c.result);
  if (c.result == 0) {
    EXPECT_EQ(bootenv::device_table[0], (entry_fields{"/dev/mtd0", 0, 0x1000, 0x1000, 2}));
  } else {
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(bootenv::device_table[0], untouched);
    flashsim_calls calls = {};
    flashsim_get_calls(&calls);
    EXPECT_EQ(calls.read, 0U) << "read from what is not a regular file";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConfigKind, testing::ValuesIn(config_kind_cases),
                         [](const testing::TestParamInfo<config_kind_case>& param) {
                           return std::string(param.param.name);
                         });

// A FIFO that a writer holds open is refused as well, with what the writer sent unread.
TEST(ConfigKind, FifoWithAWriterIsNotRead) {
  rlp::test::TempDir dir;
  const std::string path = dir.file("fw_env.config");
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, good_config.data(), good_config.size()),
            static_cast<ssize_t>(good_config.size()));
  alarm(20);
  errno = 0;
  EXPECT_EQ(bootenv::read_device_config(path.c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
  alarm(0);
  char left[64];
  EXPECT_EQ(::read(writer, left, sizeof left), static_cast<ssize_t>(good_config.size()));
  ::close(writer);
}

// However large the file, the read stops at the bound: a file of 16 MiB costs the reads
// of one of 128 KiB (the same first bytes), about 64 KiB in chunks of up to 2 KiB and one
// more to see that the file goes on.
TEST(ConfigFile, HugeFileIsReadOnlyUpToTheBound) {
  rlp::test::TempDir dir;
  std::uint64_t reads[2] = {};
  const std::size_t sizes[2] = {0x20000, 16 << 20};
  for (int i = 0; i < 2; ++i) {
    const std::string path = dir.file("fw_env.config");
    rlp::test::write_file(path, comments(sizes[i]));
    flashsim_clear_counters();
    errno = 0;
    EXPECT_EQ(bootenv::read_device_config(path.c_str()), -1);
    EXPECT_EQ(errno, EFBIG);
    flashsim_calls calls = {};
    flashsim_get_calls(&calls);
    reads[i] = calls.read;
  }
  EXPECT_EQ(reads[1], reads[0]);
  EXPECT_GE(reads[0], 0x10000U / 2048 + 1);
  EXPECT_LE(reads[0], 0x10000U / (2048 - 128) + 2);
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Every command reads the file: a descriptor left open on any path adds up.
TEST(ConfigFile, EveryReadClosesTheFile) {
  rlp::test::TempDir dir;
  const std::string good = dir.file("good"), refused = dir.file("refused"),
                    empty = dir.file("empty");
  rlp::test::write_file(good, "/dev/mtd0 0 1000 1000\n/dev/mtd1 0 1000 1000\n");
  rlp::test::write_file(refused, "/dev/mtd0 0 1000 3000\n");
  rlp::test::write_file(empty, "# nothing\n");
  const std::string huge = dir.file("huge"), beyond = dir.file("beyond"), fifo = dir.file("fifo");
  rlp::test::write_file(huge, comments(0x20000));
  rlp::test::write_file(beyond, "/dev/mtd0 0x80000000 1000 1000\n");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::size_t before = open_descriptors();
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(bootenv::read_device_config(good.c_str()), 0);
    EXPECT_EQ(bootenv::read_device_config(refused.c_str()), -1);
    EXPECT_EQ(bootenv::read_device_config(empty.c_str()), -1);
    EXPECT_EQ(bootenv::read_device_config(dir.file("absent").c_str()), -1);
    EXPECT_EQ(bootenv::read_device_config(huge.c_str()), -1);
    EXPECT_EQ(bootenv::read_device_config(beyond.c_str()), -1);
    EXPECT_EQ(bootenv::read_device_config(fifo.c_str()), -1);
    EXPECT_EQ(bootenv::read_device_config(dir.path().c_str()), -1);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// A process started without standard input opens the file as descriptor 0.
TEST(ConfigFile, ReadAsDescriptorZero) {
  rlp::test::TempDir dir;
  const std::string path = dir.file("fw_env.config");
  rlp::test::write_file(path, "/dev/mtd0 0 1000 1000 2\n");
  fill_table_with_sentinel();
  // Neither 0 nor -1, so a callback that never ran can't look like a result of the read.
  int result = -2;
  ASSERT_TRUE(rlp::test::with_descriptor_zero_free(
      [&] { result = bootenv::read_device_config(path.c_str()); }));
  EXPECT_EQ(result, 0);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(bootenv::device_table[0], (entry_fields{"/dev/mtd0", 0, 0x1000, 0x1000, 2}));
}

// The area is the current copy's image size less 4 bytes, or less 5 with two copies: 0x4000 gives
// 16380 or 16379, and 0x2000 gives 8187 once copy 1 is current. The different sizes show which
// entry was used.
TEST(ImageLayout, VariableAreaFollowsCopyCountAndCurrentCopy) {
  bootenv::device_table[0].image_size = 0x4000;
  bootenv::device_table[1].image_size = 0x2000;
  bootenv::redundant = 0;
  bootenv::current_copy = 0;
  EXPECT_EQ(bootenv::env_data_size(), 0x4000U - 4);
  bootenv::redundant = 1;
  EXPECT_EQ(bootenv::env_data_size(), 0x4000U - 5);
  bootenv::current_copy = 1;
  EXPECT_EQ(bootenv::env_data_size(), 0x2000U - 5);
  // The index is a global that outlives this test, so it goes back to copy 0 for whatever runs
  // next in the process.
  bootenv::current_copy = 0;
}

struct device_check_case {
  const char* name;
  std::string config;  // empty: no configuration file
  const char* message;
  int result;
  unsigned stats = 0;        // of the nodes, through the simulator
  std::string earlier = "";  // a configuration read (and refused) just before
};

// By name: gtest would otherwise print the raw bytes, padding included.
void PrintTo(const device_check_case& c, std::ostream* os) {
  *os << c.name;
}

// /dev/mtd0 and /dev/mtd1 exist; /dev/mtd5 and /dev/mtd6 do not.
const device_check_case device_check_cases[] = {
    {"both_present", "/dev/mtd0 0 1000 1000\n/dev/mtd1 0 1000 1000\n", "", 0, 2},
    {"one_copy_examines_entry_zero_only", "/dev/mtd0 0 1000 1000\n", "", 0, 1},
    {"config_missing", "", "Cannot parse config file: No such file or directory\n", -1},
    {"no_acceptable_line", "# nothing\n", "Cannot parse config file: Invalid argument\n", -1},
    {"refused_line", "/dev/mtd0 0 1000 1001\n", "Cannot parse config file: Invalid argument\n", -1},
    // A number past 32 bits is refused as a number, not read as its first 32 bits' value.
    {"number_past_32_bits", "/dev/mtd0 0 0xffffffff0 0x1000\n",
     "Cannot parse config file: Invalid argument\n", -1},
    {"node_zero_missing_stops_there", "/dev/mtd5 0 1000 1000\n/dev/mtd6 0 1000 1000\n",
     "Cannot access MTD device /dev/mtd5: No such file or directory\n", -1, 1},
    {"node_one_missing", "/dev/mtd0 0 1000 1000\n/dev/mtd6 0 1000 1000\n",
     "Cannot access MTD device /dev/mtd6: No such file or directory\n", -1, 2},
    {"too_large", comments(0x10000) + "/dev/mtd0 0 1000 1000\n",
     "Cannot parse config file: File too large\n", -1},
    // A copy beyond 2^31 is refused with its line, before any node is looked at: the line
    // in the file, long lines and comments counted as one each.
    {"range_names_its_line",
     "# layout\n\n/dev/mtd0 0 1000 1000\n/dev/mtd1 0xFFFF8000 0x10000 0x10000 2\n",
     "Cannot parse config file: line 4: copy on /dev/mtd1 ends at 0x100010000, past "
     "0x80000000\n",
     -1},
    {"line_counted_over_a_long_line",
     "#" + std::string(300, '-') + "\n/dev/mtd0 0xFFFF0000 0x1000 0x10000 2\n",
     "Cannot parse config file: line 2: copy on /dev/mtd0 ends at 0x100010000, past "
     "0x80000000\n",
     -1},
    {"image_names_its_line", "/dev/mtd1 0x7FFFF000 0x1001 0x1000\n",
     "Cannot parse config file: line 1: copy on /dev/mtd1 ends at 0x80000001, past "
     "0x80000000\n",
     -1},
    // The end is computed in 64 bits from the values read exactly.
    {"largest_32_bit_values", "/dev/mtd0 0xffffffff 0xFFFFFFFF 0x80000000 ffffffff\n",
     "Cannot parse config file: line 1: copy on /dev/mtd0 ends at 0x8000000000000000, past "
     "0x80000000\n",
     -1},
    // A failure without a line of its own does not repeat an earlier one's line.
    {"missing_after_a_refused_range", "", "Cannot parse config file: No such file or directory\n",
     -1, 0, "/dev/mtd0 0xFFFF0000 0x1000 0x10000 2\n"},
    {"shorter_path_after_a_longer_refused_one", "/dev/mtd0 0xFFFF0000 0x1000 0x10000 2\n",
     "Cannot parse config file: line 1: copy on /dev/mtd0 ends at 0x100010000, past "
     "0x80000000\n",
     -1, 0, "/dev/mtd_spare 0xFFFF0000 0x1000 0x10000 2\n"},
};

class DeviceCheck : public testing::TestWithParam<device_check_case> {};

TEST_P(DeviceCheck, ReportsTheFirstProblem) {
  const device_check_case& c = GetParam();
  rlp::test::TempDir dir;
  rlp::test::World world(dir);
  world.nor("/dev/mtd0", 0x4000, 0x1000).nor("/dev/mtd1", 0x4000, 0x1000);
  if (!c.config.empty()) world.config(c.config);
  world.load();
  // A stale second entry from an earlier command must not be examined.
  std::strcpy(bootenv::device_table[1].path, "/dev/mtd6");
  if (!c.earlier.empty()) {
    const std::string kept = c.config.empty() ? "" : rlp::test::read_text(world.config_path());
    rlp::test::write_file(world.config_path(), c.earlier);
    {
      rlp::test::Capture quiet;
      EXPECT_EQ(bootenv::check_devices(), -1);
    }
    if (c.config.empty()) {
      std::filesystem::remove(world.config_path());
    } else {
      rlp::test::write_file(world.config_path(), kept);
    }
  }

  flashsim_clear_counters();
  rlp::test::Capture capture;
  const int result = bootenv::check_devices();
  EXPECT_EQ(capture.err(), c.message);
  EXPECT_EQ(result, c.result);
  flashsim_calls calls = {};
  flashsim_get_calls(&calls);
  EXPECT_EQ(calls.stat, c.stats);
  flashsim_reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceCheck, testing::ValuesIn(device_check_cases),
                         [](const testing::TestParamInfo<device_check_case>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
