// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_setenv's script reader (fw_setenv -s) in process, on simulated flash: how each
// kind of line is read, the line number of a refused change and standard input. Blocks
// allocated by the reader carry guard bytes, so a table that outgrows its allocation is
// seen, and each must be freed. Each allocation failed in turn: script_alloc_test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "env_images.h"
#include "fw_env.h"
#include "script.h"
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
constexpr std::uint32_t kImage = 0x400;

// Bytes programmed and blocks erased on the copy's device since the counters were cleared.
std::uint64_t flash_work() {
  flashsim_counters c{};
  EXPECT_EQ(flashsim_get_counters("/dev/mtd0", &c), 0);
  return c.bytes_programmed + c.erases;
}
const char kStart[] = "a=0\nb=1\nserial#=A1\n";

class Script : public testing::Test {
 protected:
  rlp::test::TempDir dir;
  rlp::test::World world{dir};

  void SetUp() override {
    world.nor("/dev/mtd0", kDevSize, 0x1000).config("/dev/mtd0 0x0 0x400 0x1000\n");
    place_image(world.image("/dev/mtd0"), kDevSize, 0,
                make_image(kImage, std::nullopt, list_of({"a=0", "b=1", "serial#=A1"})));
    world.load();
  }
  void TearDown() override { flashsim_reset(); }

  std::string path() const { return dir.file("changes.txt"); }

  // Runs the script (text written to path(), or standard input for "-") with the
  // allocations counted; fails the test on an overrun or a block left behind.
  Outcome script(const std::string& text, const char* name = nullptr) {
    rlp::test::write_file(path(), text);
    const std::string where = name != nullptr ? name : path();
    allocfault::arm(0);
    const Outcome o = run([&] { return fw_env_tool::run_script(where.c_str()); });
    const allocfault::Report report = allocfault::disarm();
    EXPECT_EQ(report.overruns, 0U);
    EXPECT_TRUE(report.live.empty()) << report.live.size() << " blocks left";
    return o;
  }

  static std::string listing() {
    return run([] { return call(fw_printenv, {}); }).out;
  }
};

struct LineCase {
  const char* name;
  std::string text;
  const char* listing;  // after the script; null: flash untouched
};

TEST_F(Script, EachKindOfLineIsRead) {
  std::string many;
  std::string many_listing = kStart;
  for (int i = 0; i < 40; ++i) {
    many += "v" + std::to_string(i) + " " + std::to_string(i * 7) + "\n";
    many_listing += "v" + std::to_string(i) + "=" + std::to_string(i * 7) + "\n";
  }
  const LineCase cases[] = {
      {"a set and a delete", "c 3\nb\n", "a=0\nserial#=A1\nc=3\n"},
      {"blanks and tabs around the name, blanks kept inside and after the value",
       " \t c \t  three  words \n", "a=0\nb=1\nserial#=A1\nc=three  words \n"},
      {"CRLF line ends", "c 3\r\nb\r\n", "a=0\nserial#=A1\nc=3\n"},
      {"a bare carriage return ends nothing inside a line", "c 3\r4\n",
       "a=0\nb=1\nserial#=A1\nc=3\r4\n"},
      {"comments and blank lines are skipped", "# c 3\n   # d 4\n\n   \n\t\nc 5\n#b\n",
       "a=0\nb=1\nserial#=A1\nc=5\n"},
      {"a name followed by blanks only deletes", "b \t \n", "a=0\nserial#=A1\n"},
      {"the last line without its newline", "a 9\nc 3", "b=1\nserial#=A1\na=9\nc=3\n"},
      {"later lines see the earlier ones", "c 1\nc 2\nc\nd 4\n", "a=0\nb=1\nserial#=A1\nd=4\n"},
      {"more lines than the first table holds", many, many_listing.c_str()},
      {"an empty script writes nothing", "", nullptr},
      {"comments only write nothing", "# a 1\n\n  # b\n", nullptr},
      {"blank lines only write nothing", "\n\n \t\n", nullptr},
      {"blank CRLF lines write nothing", "\r\n\r\n\t\r\n# x\r\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    place_image(world.image("/dev/mtd0"), kDevSize, 0,
                make_image(kImage, std::nullopt, list_of({"a=0", "b=1", "serial#=A1"})));
    const Bytes before = read_file(world.image("/dev/mtd0"));
    flashsim_clear_counters();
    const int open_before = rlp::test::open_descriptor_count();
    const Outcome o = script(c.text);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(rlp::test::open_descriptor_count(), open_before);  // the script file is closed
    if (c.listing == nullptr) {
      EXPECT_EQ(read_file(world.image("/dev/mtd0")), before);
      EXPECT_EQ(flash_work(), 0U);
    } else {
      EXPECT_EQ(listing(), c.listing);
    }
  }
}

// A refused change names its line, counted over every line read (comments and blank
// lines too), and nothing is written.
TEST_F(Script, ARefusedChangeNamesItsLineAndNothingIsWritten) {
  struct RefusedCase {
    std::string text;
    int line;
  };
  const RefusedCase cases[] = {
      {"serial# 11\n", 1},
      {"c 3\nserial# 11\n", 2},
      {"# first\n\nc 3\n   \nserial# 11\nd 4\n", 5},
      {"c 3\r\n#\r\nserial#\r\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Bytes before = read_file(world.image("/dev/mtd0"));
    const Outcome o = script(c.text);
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.err, "Can't overwrite \"serial#\"\nError: line " + std::to_string(c.line) + " of " +
                         path() + " refused, nothing written\n");
    EXPECT_EQ(read_file(world.image("/dev/mtd0")), before);
  }
}

TEST_F(Script, AScriptThatCannotBeOpenedOrReadIsReported) {
  const std::string missing = dir.file("none.txt");
  const std::string directory = dir.file("scripts");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  struct UnreadableCase {
    std::string path;
    std::string err;
  };
  const UnreadableCase cases[] = {
      {missing, "Cannot open script " + missing + ": No such file or directory\n"},
      {directory, "Cannot read script " + directory + ": Is a directory\n"},
  };
  const Bytes before = read_file(world.image("/dev/mtd0"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const int open_before = rlp::test::open_descriptor_count();
    const Outcome o = run([&] { return fw_env_tool::run_script(c.path.c_str()); });
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(rlp::test::open_descriptor_count(), open_before);
    EXPECT_EQ(read_file(world.image("/dev/mtd0")), before);
  }
}

// "-" reads standard input, names it so in a refusal, and leaves it open.
TEST_F(Script, StandardInputIsReadAndLeftOpen) {
  struct StdinCase {
    std::string text;
    int rc;
    const char* err;
  };
  const StdinCase cases[] = {
      {"c 3\nb\n", 0, ""},
      {"c 3\nserial# 1\n", 1,
       "Can't overwrite \"serial#\"\nError: line 2 of standard input refused, nothing written\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    rlp::test::write_file(path(), c.text);
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    const int in = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_EQ(dup2(in, 0), 0);
    ::close(in);
    clearerr(stdin);
    const Outcome o = script(c.text, "-");
    const bool still_open = fcntl(0, F_GETFD) != -1;
    dup2(saved, 0);
    ::close(saved);
    clearerr(stdin);
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.err, c.err);
    EXPECT_TRUE(still_open) << "standard input was closed";
  }
  EXPECT_EQ(listing(), "a=0\nserial#=A1\nc=3\n");
}

// A pipe whose writer sends its text in two pieces, with signals arriving while the reader
// waits: the reader takes each piece where the last one ended, within its buffer, and
// retries each interrupted read (the handler asks for no restart).
TEST_F(Script, StandardInputWrittenInPiecesWhileSignalsArrive) {
  const std::string first = "c 5\n";
  const std::string second = "# " + std::string(5000, 'x') + "\nd 6\n";
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  struct sigaction quiet {};
  quiet.sa_handler = [](int) {};
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &before), 0);
  const pid_t parent = getpid();
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(pipe_ends[0]);
    auto signal_for_a_while = [parent] {
      for (int i = 0; i < 40; ++i) {
        (void)kill(parent, SIGUSR1);
        (void)usleep(5000);
      }
    };
    signal_for_a_while();
    const bool wrote_first =
        write(pipe_ends[1], first.data(), first.size()) == static_cast<ssize_t>(first.size());
    signal_for_a_while();
    const bool wrote_second =
        write(pipe_ends[1], second.data(), second.size()) == static_cast<ssize_t>(second.size());
    _exit(wrote_first && wrote_second ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(pipe_ends[0], 0), 0);
  ::close(pipe_ends[0]);
  const Outcome o = script("", "-");
  dup2(saved, 0);
  ::close(saved);
  clearerr(stdin);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_EQ(sigaction(SIGUSR1, &before, nullptr), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(listing(), "a=0\nb=1\nserial#=A1\nc=5\nd=6\n");
}

}  // namespace
