// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The provider's operations from several threads at once, through one test object
// manager, as multi-threaded object managers call them: each SEL request stays whole
// (no thread opens the SEL library while another has it open), and failure reports
// append to and rotate the debug log one at a time.
#include <flashsim.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "provider_fixture.h"

namespace provider_test {
namespace {

namespace fs = std::filesystem;
using cmpi_broker::Property;
using cmpi_broker::ResultEvent;
using cmpi_broker::Value;

constexpr int kThreads = 8;

const std::vector<std::string> kRead = {"GlobalParaInit", "UtilSelGetMaxNumberRecord",
                                        "UtilSelGetCurrentNumberRecord", "UtilSelGetLogEnabled",
                                        "GlobalParaFin"};
const std::vector<std::string> kClear = {"GlobalParaInit", "UtilSelClrAll 1", "GlobalParaFin"};
const std::vector<std::string> kFailedOpen = {"GlobalParaInit", "UtilChannelAccessAble"};

// The SEL calls cut into requests: each must be one of `shapes`, call for call. Returns
// how many requests there were, or -1 (with a failure) at the first one out of shape.
int countWholeRequests(const std::vector<std::string>& calls,
                       const std::vector<std::vector<std::string>>& shapes) {
  int requests = 0;
  for (std::size_t at = 0; at < calls.size(); ++requests) {
    bool matched = false;
    for (const auto& shape : shapes) {
      if (calls.size() - at >= shape.size() &&
          std::equal(shape.begin(), shape.end(), calls.begin() + static_cast<long>(at))) {
        at += shape.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      ADD_FAILURE() << "SEL call " << at << " (" << calls[at] << ") is not the start of a whole "
                    << "request";
      return -1;
    }
  }
  return requests;
}

// How many times `text` repeats `line`, and nothing else; -1 when it holds anything else.
long repeats(const std::string& text, const std::string& line) {
  if (text.size() % line.size() != 0) return -1;
  for (std::size_t at = 0; at < text.size(); at += line.size()) {
    if (text.compare(at, line.size(), line) != 0) return -1;
  }
  return static_cast<long>(text.size() / line.size());
}

class ProviderThreads : public ProviderTest {};

TEST_F(ProviderThreads, OperationsFromManyThreadsKeepEachSelRequestWhole) {
  setSel({.max_records = 3639, .current_records = 42});
  constexpr int kRounds = 24;
  std::atomic<int> wrong{0};
  std::atomic<int> selRequests{0};
  std::atomic<int> methods{0};
  std::string out;
  {
    rlp::test::Capture capture;  // the method's trace lines
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Object managers may ask for the interfaces on any thread, while others run.
        CMPIInstanceMI* instances = library_->createInstanceMI(kProviderName, broker_, nullptr);
        CMPIMethodMI* method = library_->createMethodMI(kProviderName, broker_, nullptr);
        for (int r = 0; r < kRounds; ++r) {
          cmpi_broker::Outcome o;
          std::size_t wanted = 0;
          ResultEvent::Kind kind = ResultEvent::Kind::Instance;
          switch ((t + r) % 4) {
            case 0:
              o = cmpi_broker::enumerateInstanceNames(broker_, instances, "root/cimv2",
                                                      "IPMI_RecordLog");
              kind = ResultEvent::Kind::ObjectPath;
              wanted = 1;
              break;
            case 1:
              o = cmpi_broker::enumerateInstances(broker_, instances, "root/cimv2",
                                                  "IPMI_RecordLog");
              wanted = 1;
              ++selRequests;
              break;
            case 2:
              o = cmpi_broker::getInstance(broker_, instances, "root/cimv2", "IPMI_RecordLog",
                                           {{"InstanceID", Value::chars(kInstanceId)}});
              wanted = 1;
              ++selRequests;
              break;
            default:
              o = cmpi_broker::invokeMethod(broker_, method, "root/cimv2", "IPMI_RecordLog",
                                            "clearlog");
              ++selRequests;
              ++methods;
              break;
          }
          bool right = o.rc == CMPI_RC_OK && o.done() && o.count(kind) == wanted;
          if (right && kind == ResultEvent::Kind::Instance && wanted == 1) {
            const Property* max = o.events[0].instance.find("MaxNumberOfRecords");
            right = max != nullptr && max->value == Value::uint(CMPI_uint32, 3639);
          }
          if (!right) ++wrong;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    out = capture.out();
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(broker_.misuse().empty());
  // The trace lines of concurrent method calls may interleave, but each is whole.
  std::istringstream lines(out);
  long first = 0, second = 0, other = 0;
  for (std::string line; std::getline(lines, line);) {
    (line == "Check point 1 " ? first : line == "check point 2 " ? second : other) += 1;
  }
  EXPECT_EQ(first, methods.load());
  EXPECT_EQ(second, methods.load());
  EXPECT_EQ(other, 0);
  EXPECT_EQ(countWholeRequests(sel_standin::calls(), {kRead, kClear}), selRequests.load());
}

TEST_F(ProviderThreads, FailureReportsFromManyThreadsAppendAndRotateOneAtATime) {
  constexpr int kReportsEach = 400;
  constexpr std::size_t kLimit = 131072;
  const std::string line = kReportLine;
  // Lines in the log when it first passes the limit, and so in every rotated log.
  const std::size_t perLog = kLimit / line.size() + 1;
  const std::size_t prefilled = perLog - 30;

  const std::string nv = dir_ + "/nv";
  fs::remove_all(nv);
  fs::create_directories(nv);
  ASSERT_EQ(flashsim_load_text(("map /nv/ " + nv + "/\n").c_str()), 0);
  {
    std::ofstream log(nv + "/debug.log", std::ios::binary);
    for (std::size_t i = 0; i < prefilled; ++i) log << line;
  }
  setSel({.init_result = 0, .channel_access = 0});
  auto* operation =
      exported<decltype(IPMI_RecordLogProvider_Operation)>("IPMI_RecordLogProvider_Operation");

  std::atomic<int> wrong{0};
  std::string err;
  {
    rlp::test::Capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kReportsEach; ++i) {
          if (operation("clearlog") != -1) ++wrong;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    err = capture.err();
  }
  flashsim_reset();
  EXPECT_EQ(wrong.load(), 0);
  const long reports = long{kThreads} * kReportsEach;
  EXPECT_EQ(repeats(err, line), reports);

  // One at a time, the log passes the limit and is rotated at exactly the same line
  // counts as in a single thread.
  const long total = static_cast<long>(prefilled) + reports;
  ASSERT_GE(total, static_cast<long>(perLog));
  EXPECT_EQ(repeats(readFile(nv + "/debug.log.0"), line), static_cast<long>(perLog));
  EXPECT_EQ(repeats(readFile(nv + "/debug.log"), line), total % static_cast<long>(perLog));
  EXPECT_EQ(countWholeRequests(sel_standin::calls(), {kFailedOpen}), static_cast<int>(reports));
}

}  // namespace
}  // namespace provider_test
