// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The failure report's console and debug-log paths. The simulator maps the
// fixed "/nv/" into the test's directory.
#include <flashsim.h>
#include <sys/stat.h>

#include <filesystem>

#include "provider_fixture.h"

namespace provider_test {
namespace {

namespace fs = std::filesystem;

// The limit applies to the log's size after a report has been appended, not before. A log of
// exactly 131072 bytes stays in place, and one of 131073 bytes is rotated.
constexpr size_t kLimit = 131072;

class DebugLogTest : public ProviderTest {
 protected:
  // The base set-up comes first, and each test then starts with an empty directory behind "/nv/".
  // Both sides of the map rule end in a slash, so the log's file name follows directly on the
  // replacement.
  void SetUp() override {
    ProviderTest::SetUp();
    nv_ = dir_ + "/nv";
    fs::remove_all(nv_);
    fs::create_directories(nv_);
    ASSERT_EQ(flashsim_load_text(("map /nv/ " + nv_ + "/\n").c_str()), 0);
  }
  // The map rule lives in the simulator, not in the fixture, so it is dropped here before another
  // test can run with it.
  void TearDown() override { flashsim_reset(); }

  std::string log() const { return nv_ + "/debug.log"; }
  std::string oldLog() const { return nv_ + "/debug.log.0"; }
  static void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // One failure report, through the method operation; returns standard error.
  std::string report() {
    // The operation is looked up by its exported name, and decltype takes the pointer's type from
    // the declaration, so a changed signature shows up when compiling the call.
    auto* operation =
        exported<decltype(IPMI_RecordLogProvider_Operation)>("IPMI_RecordLogProvider_Operation");
    // The capture has to be in place before the call, since the report is written while the
    // operation runs.
    rlp::test::Capture cap;
    EXPECT_EQ(operation("clearlog"), -1);
    return cap.err();
  }

  std::string nv_;
};

TEST_F(DebugLogTest, ConsoleChannelLeavesTheDebugLogAlone) {
  setSel({.init_result = 0, .channel_access = 1});
  writeFile(log(), "earlier report\n");
  EXPECT_EQ(report(), kReportLine);
  EXPECT_EQ(sel_standin::console_output(), kReportLine);
  EXPECT_EQ(readFile(log()), "earlier report\n");
  EXPECT_FALSE(fs::exists(oldLog()));
}

TEST_F(DebugLogTest, AppendsAndRotatesOnlyPastTheLimit) {
  const std::string line = kReportLine;
  struct LogCase {
    const char* name;
    bool existing;
    size_t sizeAfterAppend;
    bool rotates;
  };
  const LogCase cases[] = {
      {"no log yet", false, line.size(), false},
      {"exactly at the limit", true, kLimit, false},
      {"one byte past the limit", true, kLimit + 1, true},
      {"far past the limit", true, 3 * kLimit, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sel_standin::use_state_dir(dir_ + "/sel");
    setSel({.init_result = 0, .channel_access = 0});
    fs::remove_all(nv_);
    fs::create_directories(nv_);
    const std::string before = c.existing ? std::string(c.sizeAfterAppend - line.size(), 'x') : "";
    if (c.existing) writeFile(log(), before);
    writeFile(oldLog(), "older generation\n");

    EXPECT_EQ(report(), kReportLine);
    EXPECT_EQ(sel_standin::console_output(), "");
    EXPECT_EQ(sel_standin::call_count("UtilChannelAccessAble"), 1);
    if (c.rotates) {
      EXPECT_FALSE(fs::exists(log()));
      EXPECT_EQ(readFile(oldLog()), before + line);  // replaced the older generation
      EXPECT_EQ(report(), kReportLine);              // the next report starts a new log
      EXPECT_EQ(readFile(log()), line);
    } else {
      EXPECT_EQ(readFile(log()), before + line);
      EXPECT_EQ(readFile(oldLog()), "older generation\n");
    }
  }
}

TEST_F(DebugLogTest, EnumerateInstancesReportsToTheDebugLogToo) {
  setSel({.init_result = 0, .channel_access = 0});
  rlp::test::Capture cap;
  const auto outcome =
      cmpi_broker::enumerateInstances(broker_, instanceMI_, "root/cimv2", "IPMI_RecordLog");
  EXPECT_EQ(cap.err(), kReportLine);
  EXPECT_EQ(outcome.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(readFile(log()), kReportLine);
}

// The log's descriptor is closed after each report, whatever number it got: also 0, in an
// object manager started without standard input.
TEST_F(DebugLogTest, EachReportClosesTheLogAgain) {
  setSel({.init_result = 0, .channel_access = 0});
  const int before = rlp::test::open_descriptor_count();
  EXPECT_EQ(report(), kReportLine);
  EXPECT_EQ(rlp::test::open_descriptor_count(), before);
  EXPECT_EQ(readFile(log()), kReportLine);

  rlp::test::Capture cap;  // opened before descriptor 0 is freed: the log gets 0
  auto* operation =
      exported<decltype(IPMI_RecordLogProvider_Operation)>("IPMI_RecordLogProvider_Operation");
  int result = 0, open_before = 0, open_after = 0;
  ASSERT_TRUE(rlp::test::with_descriptor_zero_free([&] {
    open_before = rlp::test::open_descriptor_count();
    result = operation("clearlog");
    open_after = rlp::test::open_descriptor_count();
  }));
  EXPECT_EQ(cap.err(), kReportLine);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(open_after, open_before);  // descriptor 0 closed again, not left to the log
  EXPECT_EQ(readFile(log()), std::string(kReportLine) + kReportLine);
}

TEST_F(DebugLogTest, UnopenableLogLeavesOnlyTheStandardErrorLine) {
  const std::string missing = dir_ + "/missing";
  fs::remove_all(missing);
  ASSERT_EQ(flashsim_load_text(("map /nv/ " + missing + "/nv/\n").c_str()), 0);
  setSel({.init_result = 0, .channel_access = 0});
  EXPECT_EQ(report(), kReportLine);
  EXPECT_EQ(sel_standin::console_output(), "");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(fs::is_empty(nv_));  // the unmapped-to directory stays untouched as well
}

}  // namespace
}  // namespace provider_test
