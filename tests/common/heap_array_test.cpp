// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The heap-array owner: what it asks the allocator for, what it holds and frees, and what
// it gives on a failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "alloc_faults.h"
#include "heap_array.h"

namespace {

using words = rlp::heap_array<std::uint32_t>;

TEST(HeapArray, StartsEmpty) {
  const words a;
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0U);
}

// Room for count elements, in bytes; a second allocation frees the first block.
TEST(HeapArray, AllocateAsksForTheElementsAndFreesTheOldBlock) {
  allocfault::arm(0);
  {
    words a;
    ASSERT_TRUE(a.allocate(3));
    ASSERT_TRUE(a.allocate(5));
    EXPECT_EQ(a.size(), 5U);
    ASSERT_NE(a.data(), nullptr);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint32_t>(i);
    EXPECT_EQ(allocfault::size_of(a.data()), 5 * sizeof(std::uint32_t));
  }
  const allocfault::Report report = allocfault::disarm();
  EXPECT_EQ(report.sizes,
            (std::vector<std::size_t>{3 * sizeof(std::uint32_t), 5 * sizeof(std::uint32_t)}));
  EXPECT_TRUE(report.live.empty());  // both blocks freed: the first by the second allocation
  EXPECT_EQ(report.overruns, 0U);
}

// A failed allocation holds nothing, its old block freed, with malloc's errno.
TEST(HeapArray, FailedAllocateHoldsNothing) {
  words a;
  ASSERT_TRUE(a.allocate(2));
  allocfault::arm(1);
  errno = 0;
  EXPECT_FALSE(a.allocate(4));
  EXPECT_EQ(errno, ENOMEM);
  const allocfault::Report report = allocfault::disarm();
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0U);
  EXPECT_EQ(report.sizes.size(), 1U);
}

// Resizing keeps the elements held up to the smaller count; to no elements it still holds
// a block (realloc to 0 bytes would free it).
TEST(HeapArray, ResizeKeepsTheElements) {
  words a;
  ASSERT_TRUE(a.allocate(2));
  a[0] = 7;
  a[1] = 9;
  ASSERT_TRUE(a.resize(4));
  EXPECT_EQ(a.size(), 4U);
  EXPECT_EQ(a[0], 7U);
  EXPECT_EQ(a[1], 9U);
  ASSERT_TRUE(a.resize(1));
  EXPECT_EQ(a.size(), 1U);
  EXPECT_EQ(a[0], 7U);
  errno = 0;
  ASSERT_TRUE(a.resize(0));
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(a.size(), 0U);
  EXPECT_NE(a.data(), nullptr);
  ASSERT_TRUE(a.resize(1));
  EXPECT_EQ(a.size(), 1U);
}

// A count whose bytes overflow, or a realloc that fails, gives ENOMEM and keeps the old
// contents.
TEST(HeapArray, FailedResizeKeepsTheOldContents) {
  struct Case {
    const char* name;
    std::size_t count;
    unsigned failed_allocation;  // 0: none fails, the count itself is refused
    std::size_t requests;        // the allocations asked for
  };
  constexpr Case kCases[] = {
      {"bytes overflow", std::numeric_limits<std::size_t>::max() / 2, 0, 0},
      {"realloc fails", 8, 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    words a;
    ASSERT_TRUE(a.allocate(1));
    a[0] = 5;
    std::uint32_t* const held = a.data();
    allocfault::arm(c.failed_allocation);
    errno = 0;
    EXPECT_FALSE(a.resize(c.count));
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(allocfault::disarm().sizes.size(), c.requests);
    EXPECT_EQ(a.data(), held);
    EXPECT_EQ(a.size(), 1U);
    EXPECT_EQ(a[0], 5U);
  }
}

// Released, the block is the caller's and the owner is empty.
TEST(HeapArray, ReleaseHandsOverTheBlock) {
  words a;
  ASSERT_TRUE(a.allocate(3));
  std::uint32_t* const held = a.data();
  std::uint32_t* const released = a.release();
  EXPECT_EQ(released, held);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0U);
  std::free(released);
}

}  // namespace
