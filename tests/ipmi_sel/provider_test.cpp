// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The record-log provider publishing the fake BMC's SEL through this library.
// The test executable links the library, so the provider loaded with dlopen
// binds its SEL functions to it, whichever SEL library the build links it with.
#include <fcntl.h>
#include <flashsim.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "cmpi_broker.h"
#include "ipmi_sel_fixture.h"
#include "test_support.h"

namespace ipmi_sel_test {
namespace {

using cmpi_broker::Property;
using cmpi_broker::ResultEvent;
using cmpi_broker::Value;

// The tests load the record-log provider from its shared library, hand it a test broker and check
// what it publishes or reports while the fake BMC plays the device. SetUp redirects the console
// and /nv/ into a temporary directory and then creates the instance and method interfaces. A test
// prepares the fake BMC, calls through the broker, and compares the answer with the requests the
// BMC saw and the files written. Resetting the fake BMC drops the console mapping, so a test that
// resets and still wants a console must map it again.
constexpr char kProviderName[] = "IPMI_RecordLogProvider";
constexpr char kReportLine[] = "[cmpiIPMI_RecordLog.cpp] Global Init failure\n";
constexpr char kTrace[] = "Check point 1 \ncheck point 2 \n";

class ProviderOverIpmi : public SelTest {
 protected:
  void SetUp() override {
    SelTest::SetUp();
    fake_bmc::map_device("/dev/console", dir_.file("console"));
    std::filesystem::create_directories(dir_.file("nv"));
    ASSERT_EQ(flashsim_load_text(("map /nv/ " + dir_.file("nv") + "/\n").c_str()), 0);
    std::string error;
    library_ = cmpi_broker::ProviderLibrary::open(RLP_PROVIDER_LIBRARY, &error);
    ASSERT_TRUE(library_) << error;
    instanceMI_ = library_->createInstanceMI(kProviderName, broker_, nullptr);
    methodMI_ = library_->createMethodMI(kProviderName, broker_, nullptr);
    ASSERT_NE(instanceMI_, nullptr);
    ASSERT_NE(methodMI_, nullptr);
  }
  void TearDown() override {
    SelTest::TearDown();
    flashsim_reset();
  }

  // The published figures of one enumeration, or a failed test.
  std::vector<Property> figures() {
    // figures() returns a value, and the ASSERT macros need a void function. Failures are
    // therefore recorded with EXPECT and ADD_FAILURE, and an empty vector then fails the caller's
    // comparison as well.
    const auto outcome =
        cmpi_broker::enumerateInstances(broker_, instanceMI_, "root/cimv2", "IPMI_RecordLog");
    EXPECT_EQ(outcome.rc, CMPI_RC_OK) << outcome.message;
    if (outcome.count(ResultEvent::Kind::Instance) != 1) {
      ADD_FAILURE() << "no instance";
      return {};
    }
    const auto& properties = outcome.events[0].instance.properties;
    // The first two properties are skipped, leaving those that published() lists. The vectors are
    // compared in order, so a change in publishing order fails too.
    return {properties.begin() + 2, properties.end()};
  }

  static std::vector<Property> published(uint32_t max, uint32_t current, uint16_t enabled) {
    return {{"MaxNumberOfRecords", Value::uint(CMPI_uint32, max)},
            {"CurrentNumberOfRecords", Value::uint(CMPI_uint32, current)},
            {"EnabledState", Value::uint(CMPI_uint16, enabled)}};
  }

  // Members are destroyed in reverse order: the library goes before the broker it was given and
  // before the directory. The two interface pointers come from library_ and are not deleted here.
  rlp::test::TempDir dir_;
  cmpi_broker::Broker broker_;
  std::unique_ptr<cmpi_broker::ProviderLibrary> library_;
  CMPIInstanceMI* instanceMI_ = nullptr;
  CMPIMethodMI* methodMI_ = nullptr;
};

TEST_F(ProviderOverIpmi, PublishesTheBmcFigures) {
  struct PublishCase {
    const char* name;
    uint16_t entries, free_bytes;
    uint8_t enables;
    std::vector<fake_bmc::Rule> rules;
    std::vector<Property> expected;
  };
  const PublishCase cases[] = {
      {"the simulator's empty SEL", 0, 2048, 0x0F, {}, published(128, 0, 2)},
      {"records, logging off", 40, 1408, 0x07, {}, published(128, 40, 3)},
      {"saturated free space", 2, 0xFFFF, 0x08, {}, published(4097, 2, 2)},
      // Opened, but every later request refused: the error values are published.
      {"BMC refuses after the open",
       3,
       2000,
       0x0F,
       {{kStorage, kGetSelInfo, 2, fake_bmc::Fault::Completion, 0xC0},
        {kStorage, kGetSelInfo, 3, fake_bmc::Fault::Silent},
        {kApp, kGetEnables, 1, fake_bmc::Fault::Completion, 0xC1}},
       published(4294967295u, 4294967295u, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_bmc::reset();
    fake_bmc::map_device("/dev/console", dir_.file("console"));
    fake_bmc::set_sel(c.entries, c.free_bytes);
    fake_bmc::set_global_enables(c.enables);
    for (const auto& rule : c.rules) fake_bmc::add_rule(rule);
    EXPECT_EQ(figures(), c.expected);
    EXPECT_EQ(sent(), std::vector<std::string>(
                          {"GetSelInfo", "GetSelInfo", "GetSelInfo", "GetBmcGlobalEnables"}));
    EXPECT_EQ(fake_bmc::opens(), 1);
    EXPECT_EQ(fake_bmc::open_descriptors(), 0);  // closed before the answer
  }
  EXPECT_TRUE(broker_.misuse().empty());
}

TEST_F(ProviderOverIpmi, ClearlogEmptiesTheBmcSel) {
  fake_bmc::set_sel(12, 1856);
  rlp::test::Capture cap;
  const auto outcome =
      cmpi_broker::invokeMethod(broker_, methodMI_, "root/cimv2", "IPMI_RecordLog", "ClearLog");
  EXPECT_EQ(cap.out(), kTrace);
  EXPECT_EQ(outcome.rc, CMPI_RC_OK);
  EXPECT_TRUE(outcome.done());
  EXPECT_EQ(fake_bmc::sel_entries(), 0);
  // Checked before figures(), which sends requests of its own.
  EXPECT_EQ(sent(), std::vector<std::string>({"GetSelInfo", "ReserveSel", "ClearSel AA 1"}));
  EXPECT_EQ(figures(), published(128, 0, 2));
}

// Without the IPMI device, or with a BMC that does not answer, the provider
// reports the failure on standard error and through the console.
TEST_F(ProviderOverIpmi, NoBmcGivesTheFailureReport) {
  const std::function<void()> failures[] = {
      [] { fake_bmc::remove_node(); },
      [] {
        fake_bmc::add_rule({kStorage, kGetSelInfo, 0, fake_bmc::Fault::Silent});
      },
  };
  for (const auto& fail : failures) {
    fake_bmc::reset();
    fake_bmc::map_device("/dev/console", dir_.file("console"));
    fake_bmc::set_sel(12, 1856);
    rlp::test::write_file(dir_.file("console"), std::string_view(""));
    fail();
    {
      rlp::test::Capture cap;
      const auto outcome =
          cmpi_broker::enumerateInstances(broker_, instanceMI_, "root/cimv2", "IPMI_RecordLog");
      EXPECT_EQ(cap.err(), kReportLine);
      EXPECT_EQ(outcome.rc, CMPI_RC_ERR_FAILED);
      EXPECT_EQ(outcome.message, "Could not construct object instance");
      EXPECT_TRUE(outcome.events.empty());
    }
    {
      rlp::test::Capture cap;
      const auto outcome =
          cmpi_broker::invokeMethod(broker_, methodMI_, "root/cimv2", "IPMI_RecordLog", "clearlog");
      EXPECT_EQ(cap.err(), kReportLine);
      EXPECT_EQ(outcome.rc, CMPI_RC_ERR_FAILED);
      EXPECT_EQ(outcome.message, "Method failure");
    }
    EXPECT_EQ(rlp::test::read_text(dir_.file("console")), std::string(kReportLine) + kReportLine);
    EXPECT_FALSE(rlp::test::file_exists(dir_.file("nv/debug.log")));
    EXPECT_EQ(fake_bmc::sel_entries(), 12);
    EXPECT_EQ(fake_bmc::open_descriptors(), 0);
  }
}

TEST_F(ProviderOverIpmi, WithoutAConsoleTheReportGoesToTheDebugLog) {
  fake_bmc::reset();  // no console mapped: /dev/console does not exist
  fake_bmc::remove_node();
  rlp::test::Capture cap;
  const auto outcome =
      cmpi_broker::getInstance(broker_, instanceMI_, "root/cimv2", "IPMI_RecordLog",
                               {{"InstanceID", Value::chars("IPMI:IPMI BMC SEL Log")}});
  EXPECT_EQ(cap.err(), kReportLine);
  EXPECT_EQ(outcome.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(rlp::test::read_text(dir_.file("nv/debug.log")), kReportLine);
  // Appended to, created when missing, never through a symlink, never waiting, never
  // the controlling terminal, not inherited.
  EXPECT_EQ(fake_bmc::open_flags("/nv/debug.log"),
            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// The first trace line is out before the clear starts: when the process ends during
// the clear (here it ends with _exit as the reservation goes out, which flushes
// nothing), a fully buffered standard output still carries it.
TEST_F(ProviderOverIpmi, TheFirstTraceLineIsOutBeforeTheClear) {
  fake_bmc::set_sel(12, 1856);
  fake_bmc::add_rule({kStorage, kReserve, 1, fake_bmc::Fault::Exit, 0});
  const auto child = rlp::test::run_in_child([&] {
    static char buffer[1 << 16];
    (void)std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    (void)cmpi_broker::invokeMethod(broker_, methodMI_, "root/cimv2", "IPMI_RecordLog", "ClearLog");
    return 1;  // not reached: the reservation ends the process
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.out, "Check point 1 \n");
  EXPECT_EQ(fake_bmc::sel_entries(), 12);
}

}  // namespace
}  // namespace ipmi_sel_test
