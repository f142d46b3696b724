// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Shared fixture of the provider tests: the provider library loaded with dlopen
// as an object manager loads it, both interfaces created through one broker,
// and the SEL stand-in pointed at a fresh state directory.
#ifndef RLP_TESTS_PROVIDER_FIXTURE_H
#define RLP_TESTS_PROVIDER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cmpi_broker.h"
#include "record_log_provider.h"
#include "sel_control.h"
#include "test_support.h"

namespace provider_test {

inline constexpr char kProviderName[] = "IPMI_RecordLogProvider";
inline constexpr char kInstanceId[] = "IPMI:IPMI BMC SEL Log";
inline constexpr char kReportLine[] = "[cmpiIPMI_RecordLog.cpp] Global Init failure\n";

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("RLP_TEST_TMP");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) c = (c == '/') ? '_' : c;
    dir_ = std::string(root != nullptr ? root : "/tmp") + "/provider/" + name;
    sel_standin::use_state_dir(dir_ + "/sel");
    sel_standin::write_state(sel_);

    std::string error;
    library_ = cmpi_broker::ProviderLibrary::open(RLP_PROVIDER_LIBRARY, &error);
    ASSERT_TRUE(library_) << error;
    instanceMI_ = library_->createInstanceMI(kProviderName, broker_, nullptr);
    methodMI_ = library_->createMethodMI(kProviderName, broker_, nullptr);
    ASSERT_NE(instanceMI_, nullptr);
    ASSERT_NE(methodMI_, nullptr);
  }

  // Applies new SEL figures and switches; the stand-in reads them on every call.
  void setSel(const sel_standin::standin_state& state) {
    sel_ = state;
    sel_standin::write_state(sel_);
  }

  template <typename Function>
  Function* exported(const char* name) {
    return reinterpret_cast<Function*>(library_->symbol(name));
  }

  std::string dir_;
  sel_standin::standin_state sel_;
  cmpi_broker::Broker broker_;
  std::unique_ptr<cmpi_broker::ProviderLibrary> library_;
  CMPIInstanceMI* instanceMI_ = nullptr;
  CMPIMethodMI* methodMI_ = nullptr;
};

}  // namespace provider_test

#endif  // RLP_TESTS_PROVIDER_FIXTURE_H
