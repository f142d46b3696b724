// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The method "clearlog" through the method interface and called directly.
#include <unistd.h>

#include <cstdio>

#include "provider_fixture.h"

namespace provider_test {
namespace {

// Written to standard output for each method name, known or not, and whether or not the SEL opens.
// The blank before each line break is part of the text compared.
constexpr char kTrace[] = "Check point 1 \ncheck point 2 \n";

struct MethodCase {
  const char* method;
  bool clears;
};

// The first four differ only in letter case. The rest are near misses, which show that the whole
// name has to match: neither a prefix such as "clearlo" nor a longer name or one with a blank is
// accepted.
const MethodCase kMethods[] = {
    {"clearlog", true},   {"CLEARLOG", true}, {"ClearLog", true},   {"cLEARlOG", true},
    {"clear", false},     {"clearlo", false}, {"clearlogs", false}, {"clearlog ", false},
    {" clearlog", false}, {"", false},        {"clear_log", false},
};

TEST_F(ProviderTest, InvokeMethodClearsOnlyForClearlogInAnyCase) {
  auto* operation =
      exported<decltype(IPMI_RecordLogProvider_Operation)>("IPMI_RecordLogProvider_Operation");
  ASSERT_NE(operation, nullptr);
  for (const auto& c : kMethods) {
    SCOPED_TRACE(std::string("method \"") + c.method + "\"");
    sel_standin::use_state_dir(dir_ + "/sel");
    setSel({.max_records = 64, .current_records = 9});

    rlp::test::Capture cap;
    const auto outcome =
        cmpi_broker::invokeMethod(broker_, methodMI_, "root/cimv2", "IPMI_RecordLog", c.method);
    EXPECT_EQ(cap.out(), kTrace);

    if (c.clears) {
      EXPECT_EQ(outcome.rc, CMPI_RC_OK);
      EXPECT_TRUE(outcome.nullMessage);
      ASSERT_EQ(outcome.events.size(), 1u);  // only the end of the result
      EXPECT_TRUE(outcome.done());
      EXPECT_EQ(sel_standin::read_state().current_records, 0);
      EXPECT_EQ(sel_standin::calls(),
                std::vector<std::string>({"GlobalParaInit", "UtilSelClrAll 1", "GlobalParaFin"}));
    } else {
      EXPECT_EQ(outcome.rc, CMPI_RC_ERR_FAILED);
      EXPECT_EQ(outcome.message, "Method failure");
      EXPECT_TRUE(outcome.events.empty());
      EXPECT_EQ(sel_standin::read_state().current_records, 9);
      EXPECT_EQ(sel_standin::calls(),
                std::vector<std::string>({"GlobalParaInit", "GlobalParaFin"}));
    }

    // Called directly, with the SEL filled again.
    setSel({.max_records = 64, .current_records = 9});
    EXPECT_EQ(operation(c.method), c.clears ? 0 : 1);
    EXPECT_EQ(sel_standin::read_state().current_records, c.clears ? 0 : 9);
  }
  EXPECT_TRUE(broker_.misuse().empty());
}

TEST_F(ProviderTest, MethodFailsForEveryNameWhileTheSelDoesNotOpen) {
  auto* operation =
      exported<decltype(IPMI_RecordLogProvider_Operation)>("IPMI_RecordLogProvider_Operation");
  ASSERT_NE(operation, nullptr);
  setSel({.current_records = 9, .init_result = 0, .channel_access = 1});

  for (const char* method : {"clearlog", "other"}) {
    SCOPED_TRACE(method);
    sel_standin::use_state_dir(dir_ + "/sel");
    setSel(sel_);
    rlp::test::Capture cap;
    const auto outcome =
        cmpi_broker::invokeMethod(broker_, methodMI_, "root/cimv2", "IPMI_RecordLog", method);
    EXPECT_EQ(cap.err(), kReportLine);
    EXPECT_EQ(cap.out(), kTrace);
    EXPECT_EQ(outcome.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(outcome.message, "Method failure");
    EXPECT_TRUE(outcome.events.empty());
    EXPECT_EQ(sel_standin::calls(),
              std::vector<std::string>({"GlobalParaInit", "UtilChannelAccessAble", "console_log"}));
    EXPECT_EQ(sel_standin::console_output(), kReportLine);
    EXPECT_EQ(sel_standin::read_state().current_records, 9);

    rlp::test::Capture direct;
    EXPECT_EQ(operation(method), -1);
    EXPECT_EQ(direct.err(), kReportLine);
    EXPECT_EQ(sel_standin::call_count("GlobalParaFin"), 0);
  }
}

// Standard output of an object manager is often a pipe into its log, fully buffered:
// each trace line must be out by the time the method returns, also when the process is
// killed right afterwards (here it ends with _exit, which flushes nothing).
TEST_F(ProviderTest, TraceLinesAreOutWhenTheMethodReturns) {
  struct TraceCase {
    const char* name;
    const char* method;
    int64_t initResult;
  };
  const TraceCase cases[] = {
      {"the clear", "clearlog", 1},
      {"another method", "resetlog", 1},
      {"the SEL library does not open", "clearlog", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setSel({.init_result = c.initResult});
    const auto child = rlp::test::run_in_child([&] {
      static char buffer[1 << 16];
      (void)std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
      (void)cmpi_broker::invokeMethod(broker_, methodMI_, "root/cimv2", "IPMI_RecordLog", c.method);
      _exit(0);
      return 1;
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.out, kTrace);
  }
}

}  // namespace
}  // namespace provider_test
