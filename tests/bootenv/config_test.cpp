// The configuration file, the device check and the size of the variable area.
#include <gtest/gtest.h>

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

// Numbers in the texts are hexadecimal with or without the prefix: 2000 means 0x2000, and a block
// count of 25 means 0x25. Values that don't fit 32 bits must be refused, not wrapped: 100000000
// would otherwise turn into 0 and ffffffff0 into 0xfffffff0. The row with a NUL byte passes its
// length, 49, because a string built from the literal alone would end at that NUL.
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
    {"largest_32_bit_values",
     "/dev/mtd0 0xffffffff 0xFFFFFFFF 0x80000000 ffffffff\n",
     0,
     0,
     0,
     {{"/dev/mtd0", 0xFFFFFFFF, 0xFFFFFFFF, 0x80000000, 0xFFFFFFFF}, untouched}},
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

// Counts the entries of /proc/self/fd, which include the descriptor of the directory scan itself.
// That extra one is in every count, so only differences between two calls are meaningful.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    static_cast<void>(entry);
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
  const std::size_t before = open_descriptors();
  // Each round takes four ways out: success, a refused line (0x3000 is not a power of two), no
  // usable line, and a file that can't be opened. A descriptor lost on one of them would raise the
  // count by three.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(bootenv::read_device_config(good.c_str()), 0);
    EXPECT_EQ(bootenv::read_device_config(refused.c_str()), -1);
    EXPECT_EQ(bootenv::read_device_config(empty.c_str()), -1);
    EXPECT_EQ(bootenv::read_device_config(dir.file("absent").c_str()), -1);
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

// The message is the complete expected error output, empty when the check passes, so a second
// complaint after the first would also fail the row.
struct device_check_case {
  const char* name;
  const char* config;  // null: no configuration file
  const char* message;
  int result;
};

// By name: gtest would otherwise print the raw bytes, padding included.
void PrintTo(const device_check_case& c, std::ostream* os) {
  *os << c.name;
}

// /dev/mtd0 and /dev/mtd1 exist; /dev/mtd5 and /dev/mtd6 do not.
const device_check_case device_check_cases[] = {
    {"both_present", "/dev/mtd0 0 1000 1000\n/dev/mtd1 0 1000 1000\n", "", 0},
    {"one_copy_examines_entry_zero_only", "/dev/mtd0 0 1000 1000\n", "", 0},
    {"config_missing", nullptr, "Cannot parse config file: No such file or directory\n", -1},
    {"no_acceptable_line", "# nothing\n", "Cannot parse config file: Invalid argument\n", -1},
    {"refused_line", "/dev/mtd0 0 1000 1001\n", "Cannot parse config file: Invalid argument\n", -1},
    {"node_zero_missing_stops_there", "/dev/mtd5 0 1000 1000\n/dev/mtd6 0 1000 1000\n",
     "Cannot access MTD device /dev/mtd5: No such file or directory\n", -1},
    {"node_one_missing", "/dev/mtd0 0 1000 1000\n/dev/mtd6 0 1000 1000\n",
     "Cannot access MTD device /dev/mtd6: No such file or directory\n", -1},
};

class DeviceCheck : public testing::TestWithParam<device_check_case> {};

TEST_P(DeviceCheck, ReportsTheFirstProblem) {
  const device_check_case& c = GetParam();
  rlp::test::TempDir dir;
  rlp::test::World world(dir);
  world.nor("/dev/mtd0", 0x4000, 0x1000).nor("/dev/mtd1", 0x4000, 0x1000);
  // Without a configuration the read inside check_devices fails with ENOENT, which is the text the
  // config_missing row expects.
  if (c.config != nullptr) world.config(c.config);
  world.load();
  // A stale second entry from an earlier command must not be examined.
  std::strcpy(bootenv::device_table[1].path, "/dev/mtd6");

  // Capturing starts after the set-up, so that only the output of check_devices is compared.
  rlp::test::Capture capture;
  const int result = bootenv::check_devices();
  EXPECT_EQ(capture.err(), c.message);
  EXPECT_EQ(result, c.result);
  // The checks above are EXPECTs, which carry on after a mismatch, so a failing row still clears
  // the simulated flash before the next one sets up its devices.
  flashsim_reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceCheck, testing::ValuesIn(device_check_cases),
                         [](const testing::TestParamInfo<device_check_case>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
