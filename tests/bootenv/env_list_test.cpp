// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The variable list in memory, as the commands and the image tool share it: the walk stays
// inside the area even when the byte right behind it would end the list.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "env_list.h"
#include "test_support.h"

namespace {

using bootenv::change_result;

// 16 bytes whose last entry ends with the area's last byte: no room for the closing NUL.
constexpr char kFull[] = "a=1\0bb=12345678";  // the literal's own NUL is the 16th byte
constexpr std::size_t kArea = sizeof kFull;
static_assert(kArea == 16);

struct ListCase {
  const char* name;
  const char* variable;
  std::vector<const char*> parts;  // empty: delete
};

void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.name;
}

const ListCase kCases[] = {
    {"delete_the_entry_before_the_damage", "a", {}},
    {"delete_the_last_entry", "bb", {}},
    {"set_a_new_variable", "c", {"1"}},
    {"set_an_existing_one", "a", {"2"}},
};

class ListInMemory : public testing::TestWithParam<ListCase> {};

// A NUL right behind the area would end the list there: it must not be read.
TEST_P(ListInMemory, RefusesAListWithoutRoomForItsEnd) {
  const ListCase& c = GetParam();
  std::array<char, kArea + 1> buffer{};
  std::memcpy(buffer.data(), kFull, kArea);
  buffer[kArea] = '\0';
  const std::array<char, kArea + 1> before = buffer;
  const std::span<char> area(buffer.data(), kArea);

  rlp::test::Capture capture;
  const change_result result = bootenv::apply_change(area, c.variable, c.parts);
  EXPECT_EQ(capture.err(), "## Error: environment not terminated\n");
  EXPECT_EQ(result, change_result::not_terminated);
  EXPECT_TRUE(buffer == before) << "the area or the byte behind it changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, ListInMemory, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ListCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(ListInMemory, LookupFindsEntriesBeforeTheDamageOnly) {
  std::array<char, kArea + 1> buffer{};
  std::memcpy(buffer.data(), kFull, kArea);
  const std::span<char> area(buffer.data(), kArea);
  rlp::test::Capture capture;
  const bootenv::lookup found = bootenv::find_variable(area, "a");
  const bootenv::lookup missing = bootenv::find_variable(area, "zz");
  EXPECT_EQ(capture.err(), "## Error: environment not terminated\n");  // once, for "zz"
  EXPECT_EQ(found.end, bootenv::walk_end::stopped);
  EXPECT_STREQ(found.value, "1");
  EXPECT_EQ(missing.end, bootenv::walk_end::not_terminated);
}

}  // namespace
