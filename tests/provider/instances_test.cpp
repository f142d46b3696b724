// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The record-log instance: its path, the instance, and the three read operations.
#include "provider_fixture.h"

namespace provider_test {
namespace {

using cmpi_broker::InstanceData;
using cmpi_broker::Property;
using cmpi_broker::ResultEvent;
using cmpi_broker::Value;

const std::vector<std::string> kOneRead = {"GlobalParaInit", "UtilSelGetMaxNumberRecord",
                                           "UtilSelGetCurrentNumberRecord", "UtilSelGetLogEnabled",
                                           "GlobalParaFin"};

// The order of the entries matters, because the tests compare whole vectors: a provider that sets
// the same five properties in another order fails. The widths are those of the published types, 32
// bits for the two record figures and 16 for the state.
std::vector<Property> expectedProperties(uint32_t max, uint32_t current, uint16_t enabled) {
  return {{"InstanceID", Value::chars(kInstanceId)},
          {"Name", Value::chars("IPMI SEL")},
          {"MaxNumberOfRecords", Value::uint(CMPI_uint32, max)},
          {"CurrentNumberOfRecords", Value::uint(CMPI_uint32, current)},
          {"EnabledState", Value::uint(CMPI_uint16, enabled)}};
}

TEST_F(ProviderTest, EnumInstanceNamesYieldsTheKeyedPathWithoutOpeningTheSel) {
  setSel({.init_result = 0});  // the SEL library cannot be opened: names do not need it
  rlp::test::Capture cap;
  for (const char* requestClass : {"IPMI_RecordLog", "CIM_RecordLog"}) {
    SCOPED_TRACE(requestClass);
    const auto outcome =
        cmpi_broker::enumerateInstanceNames(broker_, instanceMI_, "root/interop", requestClass);
    EXPECT_EQ(outcome.rc, CMPI_RC_OK);
    EXPECT_TRUE(outcome.nullMessage);
    // One object path and then the end of the result, which done() confirms below.
    ASSERT_EQ(outcome.events.size(), 2u);
    ASSERT_EQ(outcome.events[0].kind, ResultEvent::Kind::ObjectPath);
    EXPECT_EQ(outcome.events[0].path.nameSpace, "root/interop");
    // The answer carries the provider's own class name, also when the request named CIM_RecordLog.
    EXPECT_EQ(outcome.events[0].path.className, "IPMI_RecordLog");
    EXPECT_EQ(outcome.events[0].path.keys,
              std::vector<Property>({{"InstanceID", Value::chars(kInstanceId)}}));
    EXPECT_TRUE(outcome.done());
  }
  EXPECT_EQ(cap.err(), "");
  // An empty log shows that opening was not even tried; with init_result 0 an attempt would fail.
  EXPECT_TRUE(sel_standin::calls().empty());
  EXPECT_TRUE(broker_.misuse().empty());
}

TEST_F(ProviderTest, EnumInstancesYieldsAllFivePropertiesWithPublishedFigures) {
  struct Figures {
    int64_t max, current, enabled;
    uint32_t publishedMax, publishedCurrent;
    uint16_t publishedEnabled;
  };
  const Figures table[] = {
      {3639, 17, 1, 3639, 17, 1},
      {-1, 0, 0x10002, 4294967295u, 0, 2},  // taken as unsigned; low 16 bits of the state
      {0x7FFFFFFF, -2, -1, 0x7FFFFFFFu, 4294967294u, 0xFFFF},
  };
  const char* someProperties[] = {"Name", nullptr};
  const char** propertyLists[] = {nullptr, someProperties};
  for (const auto& f : table) {
    for (const char** properties : propertyLists) {
      SCOPED_TRACE(std::to_string(f.max) + (properties ? " with a property list" : ""));
      sel_standin::use_state_dir(dir_ + "/sel");
      setSel({.max_records = f.max, .current_records = f.current, .log_enabled = f.enabled});
      const auto outcome = cmpi_broker::enumerateInstances(broker_, instanceMI_, "root/cimv2",
                                                           "CIM_Other", properties);
      EXPECT_EQ(outcome.rc, CMPI_RC_OK);
      EXPECT_TRUE(outcome.nullMessage);
      ASSERT_EQ(outcome.events.size(), 2u);
      ASSERT_EQ(outcome.events[0].kind, ResultEvent::Kind::Instance);
      const InstanceData& instance = outcome.events[0].instance;
      EXPECT_EQ(instance.path.nameSpace, "root/cimv2");
      EXPECT_EQ(instance.path.className, "IPMI_RecordLog");
      EXPECT_TRUE(instance.path.keys.empty());  // the key is a property of the instance
      EXPECT_EQ(instance.properties,
                expectedProperties(f.publishedMax, f.publishedCurrent, f.publishedEnabled));
      EXPECT_TRUE(outcome.done());
      EXPECT_EQ(sel_standin::calls(), kOneRead);
    }
  }
  EXPECT_TRUE(broker_.misuse().empty());
}

TEST_F(ProviderTest, GetInstanceAnswersOnlyTheExactKey) {
  setSel({.max_records = 100, .current_records = 5, .log_enabled = 2});
  const auto enumerated =
      cmpi_broker::enumerateInstances(broker_, instanceMI_, "root/cimv2", "IPMI_RecordLog");
  ASSERT_EQ(enumerated.count(ResultEvent::Kind::Instance), 1u);
  const InstanceData expected = enumerated.events[0].instance;

  struct KeyCase {
    const char* name;
    std::vector<Property> keys;
    bool found;
    CMPIrc rc;  // as the key lookup reported it
  };
  const KeyCase cases[] = {
      {"the key", {{"InstanceID", Value::chars(kInstanceId)}}, true, CMPI_RC_OK},
      {"the key among others",
       {{"Other", Value::chars("x")}, {"InstanceID", Value::chars(kInstanceId)}},
       true,
       CMPI_RC_OK},
      {"lower case", {{"InstanceID", Value::chars("ipmi:ipmi bmc sel log")}}, false, CMPI_RC_OK},
      {"trailing blank",
       {{"InstanceID", Value::chars("IPMI:IPMI BMC SEL Log ")}},
       false,
       CMPI_RC_OK},
      {"prefix", {{"InstanceID", Value::chars("IPMI:IPMI BMC SEL")}}, false, CMPI_RC_OK},
      {"empty", {{"InstanceID", Value::chars("")}}, false, CMPI_RC_OK},
      {"null value", {{"InstanceID", Value::nullOf(CMPI_string)}}, false, CMPI_RC_OK},
      // The state says null, whatever the value holds.
      {"null value holding the key's characters",
       {{"InstanceID", Value{CMPI_string, true, kInstanceId, 0}}},
       false,
       CMPI_RC_OK},
      {"not a string", {{"InstanceID", Value::uint(CMPI_uint32, 1)}}, false, CMPI_RC_OK},
      {"no such key", {{"Name", Value::chars(kInstanceId)}}, false, CMPI_RC_ERR_NOT_FOUND},
      {"no keys", {}, false, CMPI_RC_ERR_NOT_FOUND},
  };
  // Object managers hand a string key back as a string object or as the characters.
  for (const CMPIType form : {CMPI_string, CMPI_chars}) {
    broker_.handKeysAs(form);
    // The test object manager really hands string keys back in this form, a null key's
    // characters included: the provider must go by the state, not by the characters.
    CMPIObjectPath* probe =
        broker_.makePath("root/cimv2", "IPMI_RecordLog",
                         {{"Key", Value::chars("x")}, {"Null", Value{CMPI_string, true, "y", 0}}});
    const auto text_of = [form](const CMPIData& d) -> std::string {
      const char* text = form == CMPI_chars ? d.value.chars
                         : d.value.string != nullptr
                             ? d.value.string->ft->getCharPtr(d.value.string, nullptr)
                             : nullptr;
      return text != nullptr ? text : "(none)";
    };
    const CMPIData key = probe->ft->getKey(probe, "Key", nullptr);
    const CMPIData nullKey = probe->ft->getKey(probe, "Null", nullptr);
    EXPECT_EQ(key.type, form);
    EXPECT_EQ(text_of(key), "x");
    EXPECT_EQ(nullKey.type, form);
    EXPECT_NE(nullKey.state & CMPI_nullValue, 0);
    EXPECT_EQ(text_of(nullKey), "y");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (form == CMPI_chars ? ", as CMPI_chars" : ""));
      sel_standin::use_state_dir(dir_ + "/sel");
      setSel(sel_);
      const auto outcome =
          cmpi_broker::getInstance(broker_, instanceMI_, "root/cimv2", "IPMI_RecordLog", c.keys);
      EXPECT_EQ(outcome.rc, c.rc);
      EXPECT_TRUE(outcome.nullMessage);
      EXPECT_TRUE(outcome.done());
      if (c.found) {
        ASSERT_EQ(outcome.events.size(), 2u);
        ASSERT_EQ(outcome.events[0].kind, ResultEvent::Kind::Instance);
        EXPECT_EQ(outcome.events[0].instance.path.nameSpace, expected.path.nameSpace);
        EXPECT_EQ(outcome.events[0].instance.path.className, expected.path.className);
        EXPECT_EQ(outcome.events[0].instance.properties, expected.properties);
        EXPECT_EQ(sel_standin::calls(), kOneRead);
      } else {
        EXPECT_EQ(outcome.events.size(), 1u);  // only the end of the result
        EXPECT_TRUE(sel_standin::calls().empty());
      }
    }
  }
  EXPECT_TRUE(broker_.misuse().empty());
}

// Calls the exported builders directly with a second broker. The fixture's broker_ must record
// nothing, which proves that the builders use the broker they are given and not the one the
// interfaces were created with.
TEST_F(ProviderTest, BuildersWorkWithTheCallersOwnBroker) {
  // decltype of the declared function gives its type, so the symbol found by name is called with
  // the signature from the header.
  auto* makePath = exported<decltype(makeRecordLogPath)>("makeRecordLogPath");
  auto* makeInstance = exported<decltype(makeRecordLogInstance)>("makeRecordLogInstance");
  ASSERT_NE(makePath, nullptr);
  ASSERT_NE(makeInstance, nullptr);

  cmpi_broker::Broker own;
  CMPIObjectPath* path = makePath(own.handle(), "Some_Class", "root/own");
  ASSERT_NE(path, nullptr);
  ASSERT_NE(path->hdl, nullptr);
  CMPIInstance* instance = makeInstance(own.handle(), "Some_Class", "root/own");
  ASSERT_NE(instance, nullptr);
  ASSERT_NE(instance->hdl, nullptr);
  // The log covers both calls above. makePath accounts for the first two entries; makeInstance
  // then builds a path of its own, adds no key to it, and sets the key as a property instead.
  EXPECT_EQ(own.calls(),
            std::vector<std::string>(
                {"newObjectPath root/own Some_Class", "addKey InstanceID",
                 "newObjectPath root/own Some_Class", "newInstance", "setProperty InstanceID",
                 "setProperty Name", "setProperty MaxNumberOfRecords",
                 "setProperty CurrentNumberOfRecords", "setProperty EnabledState"}));
  EXPECT_TRUE(broker_.calls().empty());

  // Nothing made: the builders hand back what the broker gave.
  own.refuse(cmpi_broker::Service::NewObjectPath, cmpi_broker::Refusal::NullHandle);
  own.clearRecords();
  path = makePath(own.handle(), "Some_Class", "root/own");
  ASSERT_NE(path, nullptr);
  // The object itself is handed back and only its handle is null, so a caller has to check both.
  EXPECT_EQ(path->hdl, nullptr);
  // Without a usable path there is no instance to ask for, and the result is a null pointer rather
  // than an object with a null handle.
  EXPECT_EQ(makeInstance(own.handle(), "Some_Class", "root/own"), nullptr);
  // Refusals are set per service. Paths must work again here, or makeInstance would stop before it
  // reaches the refused newInstance.
  own.refuse(cmpi_broker::Service::NewObjectPath, cmpi_broker::Refusal::None);
  own.refuse(cmpi_broker::Service::NewInstance, cmpi_broker::Refusal::NullHandle);
  instance = makeInstance(own.handle(), "Some_Class", "root/own");
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->hdl, nullptr);
  EXPECT_TRUE(own.misuse().empty());
}

}  // namespace
}  // namespace provider_test
