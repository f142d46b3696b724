// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Shared fixture of the SEL library's tests: a fresh fake BMC for every test and
// no device variable; the requests the BMC received by name come from sel_requests.h.
#ifndef IPMI_SEL_FIXTURE_H
#define IPMI_SEL_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "fake_bmc.h"
#include "sel_management.h"
#include "sel_requests.h"

namespace ipmi_sel_test {

class SelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_bmc::reset();
    unsetenv("RLP_IPMI_DEVICE");
  }
  // Whatever a test did: only the named commands went out, every one well formed,
  // and no wait was unbounded.
  void TearDown() override {
    GlobalParaFin();
    EXPECT_EQ(fake_bmc::open_descriptors(), 0);
    EXPECT_THAT(fake_bmc::violations(), ::testing::IsEmpty());
    for (const auto& name : sent()) EXPECT_TRUE(is_named_command(name)) << name;
  }

  // Opens the library on the fake BMC; fails the test when that does not work.
  void open() {
    ASSERT_EQ(GlobalParaInit(), 1);
    ASSERT_EQ(sent(), std::vector<std::string>{"GetSelInfo"});
  }
};

}  // namespace ipmi_sel_test

#endif  // IPMI_SEL_FIXTURE_H
