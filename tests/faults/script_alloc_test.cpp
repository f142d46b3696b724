// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_setenv's script mode with each of its heap allocations failed in turn: every failure is
// reported and ends the run with exit status 1, nothing is written and nothing is kept. Read
// as the end of the script, a failed allocation would apply the lines before it instead.
// The script reader is linked in through the allocation wrapper; the library is the shared
// one, whose own allocations are not counted (the failure table covers them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "env_images.h"
#include "fw_env.h"
#include "script.h"
#include "test_support.h"

namespace {

using envtest::list_of;
using envtest::make_image;
using envtest::place_image;
using rlp::test::Bytes;

constexpr std::uint64_t kDevSize = 0x4000;
constexpr std::uint32_t kErase = 0x1000;
constexpr std::uint32_t kImage = 0x400;

// Lines that change the environment, behind `padding` bytes of comment lines.
std::string script_text(std::size_t padding) {
  std::string text;
  while (text.size() < padding) text += "# a comment line that only takes room\n";
  return text + "a new value\nb\n  c 3\n";
}

struct ScriptSource {
  const char* name;
  std::size_t padding;
  bool through_pipe;  // a pipe's /dev/fd path, as a shell's process substitution gives
  // The sizes of the allocations of a clean run, in order.
  std::function<std::vector<std::size_t>(std::size_t text_size)> allocations;
};

void PrintTo(const ScriptSource& s, std::ostream* os) {
  *os << s.name;
}

// The change records and their line numbers, for the three changes of script_text().
std::vector<std::size_t> with_changes(std::vector<std::size_t> text) {
  text.push_back(3 * sizeof(fw_env_change));
  text.push_back(3 * sizeof(std::size_t));
  return text;
}

const std::vector<ScriptSource> kSources = {
    // A regular file's text is read into one block of its size and the NUL after it.
    {"small_file", 0, false, [](std::size_t size) { return with_changes({size + 1}); }},
    {"file_of_many_lines", 40000, false, [](std::size_t size) { return with_changes({size + 1}); }},
    // A stream's block starts at 4 KiB and doubles while the text arrives.
    {"pipe", 10000, true,
     [](std::size_t) {
       return with_changes({4096, 8192, 16384});
     }},
};

class ScriptAllocation : public testing::TestWithParam<ScriptSource> {
 protected:
  rlp::test::TempDir dir;
  rlp::test::World world{dir};
  std::string text = script_text(GetParam().padding);
  std::string file = dir.file("changes.txt");

  struct Attempt {
    int status = -1;
    std::string out, err;
    std::string shown;  // the script's path as the message names it
    allocfault::Report report;
  };

  // Runs the script once with allocation `fail_at` failed (0: none).
  Attempt attempt(unsigned fail_at) {
    Attempt a;
    int pipe_ends[2] = {-1, -1};
    a.shown = file;
    if (GetParam().through_pipe) {
      // Small enough to sit whole in the pipe, so no writer is needed while it is read.
      EXPECT_EQ(pipe(pipe_ends), 0);
      EXPECT_EQ(write(pipe_ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(pipe_ends[1]);
      a.shown = "/dev/fd/" + std::to_string(pipe_ends[0]);
    }
    {
      rlp::test::Capture cap;
      allocfault::arm(fail_at);
      a.status = fw_env_tool::run_script(a.shown.c_str());
      a.report = allocfault::disarm();
      a.out = cap.out();
      a.err = cap.err();
    }
    if (pipe_ends[0] >= 0) close(pipe_ends[0]);
    return a;
  }
};

TEST_P(ScriptAllocation, EachFailureIsAnErrorThatWritesNothing) {
  world.nor("/dev/mtd0", kDevSize, kErase).config("/dev/mtd0 0x0 0x400 0x1000\n");
  place_image(world.image("/dev/mtd0"), kDevSize, 0,
              make_image(kImage, std::nullopt, list_of({"a=0", "b=1"})));
  rlp::test::write_file(file, text);
  world.load();
  const Bytes pristine = rlp::test::read_file(world.image("/dev/mtd0"));

  const Attempt clean = attempt(0);
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
  EXPECT_EQ(clean.report.sizes, GetParam().allocations(text.size()));
  EXPECT_TRUE(clean.report.live.empty());
  EXPECT_EQ(clean.report.overruns, 0U);
  EXPECT_EQ(envtest::read_stored(world.image("/dev/mtd0"), 0, kImage, false).entries,
            (std::vector<std::string>{"a=new value", "c=3"}));

  for (std::size_t n = 1; n <= clean.report.sizes.size(); ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    rlp::test::write_file(world.image("/dev/mtd0"), pristine);
    world.load();
    const Attempt failed = attempt(static_cast<unsigned>(n));
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "Cannot read script " + failed.shown + ": Cannot allocate memory\n");
    EXPECT_EQ(failed.report.sizes.size(), n);  // nothing more is asked for after the failure
    EXPECT_TRUE(failed.report.live.empty());
    EXPECT_EQ(failed.report.overruns, 0U);
    EXPECT_EQ(rlp::test::read_file(world.image("/dev/mtd0")), pristine);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ScriptAllocation, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<ScriptSource>& source) {
                           return std::string(source.param.name);
                         });

}  // namespace
