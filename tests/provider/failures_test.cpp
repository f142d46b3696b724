// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Broker and SEL failures in the three read operations.
#include "provider_fixture.h"

namespace provider_test {
namespace {

using cmpi_broker::Outcome;
using cmpi_broker::Refusal;
using cmpi_broker::Service;

enum class Operation { Names, Instances, Get };

// One row sets up a failure and states its outcome. The last two fields tell how far the operation
// got: 0 and 0 if it failed without trying the SEL, 1 and 0 if the SEL did not open, 1 and 1 if it
// failed later and had to close the SEL again.
struct FailureCase {
  const char* name;
  Operation operation;
  // Services the broker refuses during the operation; an empty list leaves the broker working, so
  // that the closed SEL is the only cause. NullRecord and NullHandle are separate rows because the
  // provider must detect both forms.
  std::vector<std::pair<Service, Refusal>> refusals;
  bool selOpens;
  const char* message;  // null: no message string at all
  int inits;
  int fins;
};

constexpr char kNoPath[] = "Could not construct object path";
constexpr char kNoInstance[] = "Could not construct object instance";
constexpr char kNoNameSpace[] = "Could not read name space";

// The rows also fix the order of work. The name space is read before the SEL is opened, so its
// failure expects no init; the path and the instance are made afterwards, so theirs expect one
// init and one fin. Listing names does not open the SEL at all. Instances and Get report a failed
// path as kNoInstance, while Names reports it as kNoPath.
const FailureCase kCases[] = {
    {"names: no path",
     Operation::Names,
     {{Service::NewObjectPath, Refusal::NullRecord}},
     true,
     kNoPath,
     0,
     0},
    {"names: path without handle",
     Operation::Names,
     {{Service::NewObjectPath, Refusal::NullHandle}},
     true,
     kNoPath,
     0,
     0},
    {"names: no name space",
     Operation::Names,
     {{Service::GetNameSpace, Refusal::NullRecord}},
     true,
     kNoNameSpace,
     0,
     0},
    {"names: name space without handle",
     Operation::Names,
     {{Service::GetNameSpace, Refusal::NullHandle}},
     true,
     kNoNameSpace,
     0,
     0},
    {"names: no path and no message string",
     Operation::Names,
     {{Service::NewObjectPath, Refusal::NullRecord}, {Service::NewString, Refusal::NullRecord}},
     true,
     nullptr,
     0,
     0},
    {"instances: SEL does not open", Operation::Instances, {}, false, kNoInstance, 1, 0},
    {"instances: no path",
     Operation::Instances,
     {{Service::NewObjectPath, Refusal::NullRecord}},
     true,
     kNoInstance,
     1,
     1},
    {"instances: path without handle",
     Operation::Instances,
     {{Service::NewObjectPath, Refusal::NullHandle}},
     true,
     kNoInstance,
     1,
     1},
    {"instances: no instance",
     Operation::Instances,
     {{Service::NewInstance, Refusal::NullRecord}},
     true,
     kNoInstance,
     1,
     1},
    {"instances: instance without handle",
     Operation::Instances,
     {{Service::NewInstance, Refusal::NullHandle}},
     true,
     kNoInstance,
     1,
     1},
    {"instances: no name space",
     Operation::Instances,
     {{Service::GetNameSpace, Refusal::NullRecord}},
     true,
     kNoNameSpace,
     0,
     0},
    {"instances: SEL does not open, message string without handle",
     Operation::Instances,
     {{Service::NewString, Refusal::NullHandle}},
     false,
     nullptr,
     1,
     0},
    {"get: SEL does not open", Operation::Get, {}, false, kNoInstance, 1, 0},
    {"get: no path",
     Operation::Get,
     {{Service::NewObjectPath, Refusal::NullRecord}},
     true,
     kNoInstance,
     1,
     1},
    {"get: instance without handle",
     Operation::Get,
     {{Service::NewInstance, Refusal::NullHandle}},
     true,
     kNoInstance,
     1,
     1},
    {"get: name space without handle",
     Operation::Get,
     {{Service::GetNameSpace, Refusal::NullHandle}},
     true,
     kNoNameSpace,
     0,
     0},
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// place of its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// ProviderTest already brings in testing::Test, so only the parameter interface is added; deriving
// from TestWithParam would bring in a second copy of that base.
class FailureTest : public ProviderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, FailsWithItsMessageWithoutEndingTheResult) {
  const FailureCase& c = GetParam();
  setSel({.init_result = c.selOpens ? 1 : 0, .channel_access = 1});
  for (const auto& [service, refusal] : c.refusals) broker_.refuse(service, refusal);

  rlp::test::Capture cap;
  Outcome outcome;
  switch (c.operation) {
    case Operation::Names:
      outcome =
          cmpi_broker::enumerateInstanceNames(broker_, instanceMI_, "root/cimv2", "IPMI_RecordLog");
      break;
    case Operation::Instances:
      outcome =
          cmpi_broker::enumerateInstances(broker_, instanceMI_, "root/cimv2", "IPMI_RecordLog");
      break;
    case Operation::Get:
      outcome = cmpi_broker::getInstance(broker_, instanceMI_, "root/cimv2", "IPMI_RecordLog",
                                         {{"InstanceID", cmpi_broker::Value::chars(kInstanceId)}});
      break;
  }
  const std::string errors = cap.err();

  EXPECT_EQ(outcome.rc, CMPI_RC_ERR_FAILED);
  if (c.message != nullptr) {
    EXPECT_TRUE(outcome.hasMessage);
    EXPECT_EQ(outcome.message, c.message);
  } else {
    EXPECT_TRUE(outcome.nullMessage);  // a string the broker did not make is not handed on
  }
  EXPECT_TRUE(outcome.events.empty());  // nothing returned, end not signalled
  EXPECT_EQ(sel_standin::call_count("GlobalParaInit"), c.inits);
  EXPECT_EQ(sel_standin::call_count("GlobalParaFin"), c.fins);
  for (const char* figure :
       {"UtilSelGetMaxNumberRecord", "UtilSelGetCurrentNumberRecord", "UtilSelGetLogEnabled"}) {
    EXPECT_EQ(sel_standin::call_count(figure), c.fins) << figure;  // read once when open
  }
  const bool reported = c.inits == 1 && !c.selOpens;
  EXPECT_EQ(errors, reported ? kReportLine : "");
  EXPECT_EQ(sel_standin::console_output(), reported ? kReportLine : "");
  EXPECT_TRUE(broker_.misuse().empty()) << broker_.misuse().front();
}

INSTANTIATE_TEST_SUITE_P(BrokerAndSel, FailureTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) {
                           // GoogleTest accepts no spaces or punctuation in a test name, so only
                           // letters and digits are kept: "names: no path" becomes "namesnopath".
                           // Names must still differ after that, or the suite will not register.
                           // The cast keeps isalnum defined for negative char values.
                           std::string name;
                           for (const char* p = test.param.name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace provider_test
