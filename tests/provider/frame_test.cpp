// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The provider's face to the object manager: factories, tables, constant answers.
#include <functional>

#include "provider_fixture.h"

namespace provider_test {
namespace {

using cmpi_broker::Broker;

// One call through a function table whose answer is fixed, with the return code it must give. The
// test runs each row against the same provider, so any state left behind by one row meets the
// next.
struct ConstantCase {
  const char* name;
  // All rows share this signature so that one loop can run them; each lambda picks the table and
  // the arguments it needs and ignores the rest.
  std::function<CMPIStatus(CMPIInstanceMI*, CMPIMethodMI*, const CMPIContext*, const CMPIResult*,
                           const CMPIObjectPath*)>
      call;
  CMPIrc expected;
};

TEST_F(ProviderTest, ConstantAnswersTouchNothingAndLeaveTheProviderWorking) {
  CMPIInstance* someInstance = nullptr;  // never looked at
  // CMPI property lists end with a null pointer.
  const char* properties[] = {"Name", nullptr};
  const ConstantCase cases[] = {
      {"cleanup, not terminating",
       [](auto* mi, auto*, auto* ctx, auto*, auto*) { return mi->ft->cleanup(mi, ctx, 0); },
       CMPI_RC_OK},
      {"cleanup, terminating",
       [](auto* mi, auto*, auto* ctx, auto*, auto*) { return mi->ft->cleanup(mi, ctx, 1); },
       CMPI_RC_OK},
      {"method cleanup, not terminating",
       [](auto*, auto* mm, auto* ctx, auto*, auto*) { return mm->ft->cleanup(mm, ctx, 0); },
       CMPI_RC_OK},
      {"method cleanup, terminating",
       [](auto*, auto* mm, auto* ctx, auto*, auto*) { return mm->ft->cleanup(mm, ctx, 1); },
       CMPI_RC_OK},
      {"create",
       [&](auto* mi, auto*, auto* ctx, auto* rs, auto* op) {
         return mi->ft->createInstance(mi, ctx, rs, op, someInstance);
       },
       CMPI_RC_ERR_NOT_SUPPORTED},
      {"modify",
       [&](auto* mi, auto*, auto* ctx, auto* rs, auto* op) {
         return mi->ft->modifyInstance(mi, ctx, rs, op, someInstance, properties);
       },
       CMPI_RC_ERR_NOT_SUPPORTED},
      {"delete",
       [](auto* mi, auto*, auto* ctx, auto* rs, auto* op) {
         return mi->ft->deleteInstance(mi, ctx, rs, op);
       },
       CMPI_RC_ERR_NOT_SUPPORTED},
      {"query",
       [](auto* mi, auto*, auto* ctx, auto* rs, auto* op) {
         return mi->ft->execQuery(mi, ctx, rs, op, "SELECT * FROM IPMI_RecordLog", "WQL");
       },
       CMPI_RC_ERR_NOT_SUPPORTED},
      {"query without arguments",
       [](auto* mi, auto*, auto*, auto*, auto*) {
         // Everything but the provider itself is null here, so the answer must come without
         // reading any argument.
         return mi->ft->execQuery(mi, nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       CMPI_RC_ERR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CMPIResult* result = broker_.makeResult();
    const CMPIObjectPath* path = broker_.makePath(
        "root/cimv2", "IPMI_RecordLog", {{"InstanceID", cmpi_broker::Value::chars(kInstanceId)}});
    // Making the result and the path may itself be recorded by the broker, so the records are
    // cleared just before the call; what is found afterwards comes from the provider alone.
    broker_.clearRecords();
    const CMPIStatus status = c.call(instanceMI_, methodMI_, broker_.context(), result, path);
    EXPECT_EQ(status.rc, c.expected);
    EXPECT_EQ(status.msg, nullptr);
    EXPECT_TRUE(broker_.calls().empty());
    EXPECT_TRUE(broker_.events(result).empty());
  }
  // This covers all rows together and has to come before the enumeration below, which does use the
  // SEL.
  EXPECT_TRUE(sel_standin::calls().empty());

  // Cleanup has by now run on both tables, also with the terminating flag set, and the provider
  // must still deliver its one instance.
  const auto outcome =
      cmpi_broker::enumerateInstances(broker_, instanceMI_, "root/cimv2", "IPMI_RecordLog");
  EXPECT_EQ(outcome.rc, CMPI_RC_OK);
  EXPECT_EQ(outcome.count(cmpi_broker::ResultEvent::Kind::Instance), 1u);
}

TEST_F(ProviderTest, TablesCarryNamesVersionsAndTheExportedOperations) {
  EXPECT_EQ(instanceMI_->hdl, nullptr);
  const CMPIInstanceMIFT* ift = instanceMI_->ft;
  EXPECT_EQ(ift->ftVersion, 200);
  EXPECT_EQ(ift->miVersion, 200);
  EXPECT_STREQ(ift->miName, "instanceIPMI_RecordLogProvider");
  // The slots have different function types; casting them to void pointers lets one loop compare
  // them with the addresses the library exports.
  const std::pair<const char*, void*> instanceSlots[] = {
      {"IPMI_RecordLogProviderCleanup", reinterpret_cast<void*>(ift->cleanup)},
      {"IPMI_RecordLogProviderEnumInstanceNames",
       reinterpret_cast<void*>(ift->enumerateInstanceNames)},
      {"IPMI_RecordLogProviderEnumInstances", reinterpret_cast<void*>(ift->enumerateInstances)},
      {"IPMI_RecordLogProviderGetInstance", reinterpret_cast<void*>(ift->getInstance)},
      {"IPMI_RecordLogProviderCreateInstance", reinterpret_cast<void*>(ift->createInstance)},
      {"IPMI_RecordLogProviderModifyInstance", reinterpret_cast<void*>(ift->modifyInstance)},
      {"IPMI_RecordLogProviderDeleteInstance", reinterpret_cast<void*>(ift->deleteInstance)},
      {"IPMI_RecordLogProviderExecQuery", reinterpret_cast<void*>(ift->execQuery)},
  };
  for (const auto& [name, slot] : instanceSlots) {
    // This check stands apart from the comparison, because an empty slot and a name that was not
    // found could otherwise compare equal.
    EXPECT_NE(slot, nullptr) << name;
    EXPECT_EQ(library_->symbol(name), slot) << name;
  }

  EXPECT_EQ(methodMI_->hdl, nullptr);
  const CMPIMethodMIFT* mft = methodMI_->ft;
  EXPECT_EQ(mft->ftVersion, 200);
  EXPECT_EQ(mft->miVersion, 200);
  EXPECT_STREQ(mft->miName, "methodIPMI_RecordLogProvider");
  EXPECT_EQ(library_->symbol("IPMI_RecordLogProviderMethodCleanup"),
            reinterpret_cast<void*>(mft->cleanup));
  EXPECT_EQ(library_->symbol("IPMI_RecordLogProviderInvokeMethod"),
            reinterpret_cast<void*>(mft->invokeMethod));
  EXPECT_NE(mft->cleanup, nullptr);
  EXPECT_NE(mft->invokeMethod, nullptr);
}

TEST_F(ProviderTest, FactoriesShareOneBrokerSlotTheLaterCallWinsAndStatusStaysUntouched) {
  // The pointer is only compared and never read as a string, so any distinct non-null address will
  // do.
  auto* sentinelString = reinterpret_cast<CMPIString*>(&broker_);
  // Starting from an error code instead of CMPI_RC_OK makes even a write of success visible.
  CMPIStatus status{CMPI_RC_ERR_ACCESS_DENIED, sentinelString};

  Broker second;
  // The factory hands back the same instanceMI_ as before, so a second call makes no new provider;
  // it only changes which broker is used.
  EXPECT_EQ(library_->createInstanceMI(kProviderName, second, &status), instanceMI_);
  EXPECT_EQ(status.rc, CMPI_RC_ERR_ACCESS_DENIED);
  EXPECT_EQ(status.msg, sentinelString);

  // Requests made by the first broker: the provider makes its objects with the second.
  auto outcome = cmpi_broker::enumerateInstanceNames(broker_, instanceMI_, "root/cimv2", "X");
  EXPECT_EQ(outcome.rc, CMPI_RC_OK);
  // The result object still belongs to the first broker, so the path is delivered there although
  // the second broker made it.
  ASSERT_EQ(outcome.count(cmpi_broker::ResultEvent::Kind::ObjectPath), 1u);
  // The request named class "X", yet the path is made for IPMI_RecordLog: the provider takes the
  // name space from the request but not the class.
  EXPECT_EQ(second.calls(), std::vector<std::string>(
                                {"newObjectPath root/cimv2 IPMI_RecordLog", "addKey InstanceID"}));

  // The method factory writes the same slot.
  Broker third;
  EXPECT_EQ(library_->createMethodMI(kProviderName, third, &status), methodMI_);
  EXPECT_EQ(status.rc, CMPI_RC_ERR_ACCESS_DENIED);
  EXPECT_EQ(status.msg, sentinelString);
  // The second broker still holds the two calls from the enumeration above; without clearing them,
  // the check that it is no longer used would fail.
  second.clearRecords();
  outcome = cmpi_broker::enumerateInstanceNames(broker_, instanceMI_, "root/cimv2", "X");
  EXPECT_EQ(outcome.rc, CMPI_RC_OK);
  EXPECT_TRUE(second.calls().empty());
  // The two calls are the path and its key, as recorded by the second broker before.
  EXPECT_EQ(third.calls().size(), 2u);

  // Objects of one broker were passed to functions of another along the way, so all three are
  // checked for misuse.
  for (const auto* b : {&broker_, &second, &third}) EXPECT_TRUE(b->misuse().empty());
}

}  // namespace
}  // namespace provider_test
