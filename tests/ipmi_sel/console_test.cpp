// The console channel: usable when the console device opens for writing;
// console_log appends one formatted text to it. Neither touches the IPMI device.
#include <fcntl.h>
#include <sys/stat.h>

#include "ipmi_sel_fixture.h"
#include "test_support.h"

namespace ipmi_sel_test {
namespace {

TEST_F(SelTest, ConsoleChannelIsUsableWhenTheConsoleOpensForWriting) {
  rlp::test::TempDir dir;
  struct ConsoleCase {
    const char* name;
    std::string host;  // where /dev/console leads; empty: it does not exist
    int usable;
  };
  const ConsoleCase cases[] = {
      {"a writable console", dir.file("console"), 1},
      {"no console device", "", 0},
      {"a console that cannot be written", dir.path(), 0},  // a directory: EISDIR for anyone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_bmc::reset();
    rlp::test::write_file(dir.file("console"), std::string_view("earlier line\n"));
    if (!c.host.empty()) fake_bmc::map("/dev/console", c.host);
    EXPECT_EQ(UtilChannelAccessAble(), c.usable);
    console_log("[%s] Global Init failure\n", "cmpiIPMI_RecordLog.cpp");
    console_log("%d records, %s\n", 3, "logging on");
    EXPECT_EQ(rlp::test::read_text(dir.file("console")),
              c.usable ? "earlier line\n[cmpiIPMI_RecordLog.cpp] Global Init failure\n"
                         "3 records, logging on\n"
                       : "earlier line\n");
    EXPECT_EQ(fake_bmc::opens(), 0);
    EXPECT_TRUE(fake_bmc::requests().empty());
    if (!c.host.empty()) {
      // Appending, never the caller's controlling terminal, never blocking on a stalled
      // line, not inherited.
      EXPECT_EQ(fake_bmc::mapped_open_flags("/dev/console"),
                O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
  }
}

TEST_F(SelTest, ConsoleChannelLeavesAnOpenSelAlone) {
  rlp::test::TempDir dir;
  rlp::test::write_file(dir.file("console"), std::string_view(""));
  fake_bmc::map("/dev/console", dir.file("console"));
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
