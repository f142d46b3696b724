// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The console channel: usable when the console device opens for writing;
// console_log appends one formatted text to it. Neither touches the IPMI device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ipmi_sel_fixture.h"
#include "test_support.h"

namespace ipmi_sel_test {
namespace {

TEST_F(SelTest, ConsoleChannelIsUsableWhenTheConsoleOpensForWriting) {
  rlp::test::TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  rlp::test::write_file(dir.file("target"), std::string_view("not a console\n"));
  ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  struct ConsoleCase {
    const char* name;
    std::string host;  // where /dev/console leads; empty: it does not exist
    bool device;       // a character device there (else the host path as it is)
    int usable;
  };
  const ConsoleCase cases[] = {
      {"a writable console", dir.file("console"), true, 1},
      {"no console device", "", false, 0},
      {"a console that cannot be written", dir.path(), true, 0},  // a directory: EISDIR for anyone
      // Not a character device: nothing is written to it.
      {"a regular file", dir.file("console"), false, 0},
      {"a symlink to a regular file", dir.file("link"), false, 0},
      {"a FIFO without a reader", dir.file("fifo"), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_bmc::reset();
    rlp::test::write_file(dir.file("console"), std::string_view("earlier line\n"));
    if (!c.host.empty()) {
      if (c.device) {
        fake_bmc::map_device("/dev/console", c.host);
      } else {
        fake_bmc::map("/dev/console", c.host);
      }
    }
    EXPECT_EQ(UtilChannelAccessAble(), c.usable);
    console_log("[%s] Global Init failure\n", "cmpiIPMI_RecordLog.cpp");
    console_log("%d records, %s\n", 3, "logging on");
    EXPECT_EQ(rlp::test::read_text(dir.file("console")),
              c.usable ? "earlier line\n[cmpiIPMI_RecordLog.cpp] Global Init failure\n"
                         "3 records, logging on\n"
                       : "earlier line\n");
    EXPECT_EQ(rlp::test::read_text(dir.file("target")), "not a console\n");
    EXPECT_EQ(fake_bmc::opens(), 0);
    EXPECT_TRUE(fake_bmc::requests().empty());
    if (!c.host.empty()) {
      // Appending, never the caller's controlling terminal, never blocking on a stalled
      // line, not inherited.
      EXPECT_EQ(fake_bmc::open_flags("/dev/console"),
                O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
  }
}

TEST_F(SelTest, ConsoleChannelLeavesAnOpenSelAlone) {
  rlp::test::TempDir dir;
  rlp::test::write_file(dir.file("console"), std::string_view(""));
  fake_bmc::map_device("/dev/console", dir.file("console"));
  open();
  EXPECT_EQ(UtilChannelAccessAble(), 1);
  console_log("line\n");
  EXPECT_EQ(rlp::test::read_text(dir.file("console")), "line\n");
  EXPECT_EQ(UtilSelGetCurrentNumberRecord(), 0);  // the descriptor still works
  EXPECT_EQ(sent(), std::vector<std::string>({"GetSelInfo", "GetSelInfo"}));
  EXPECT_EQ(fake_bmc::open_descriptors(), 1);
}

}  // namespace
}  // namespace ipmi_sel_test
