// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The requests the fake BMC received, by name: "GetSelInfo", "ReserveSel",
// "ClearSel AA 1" (action, reservation ID), ...; the SEL library's tests and its
// fuzz target check with them that only the library's four commands went out.
#ifndef SEL_REQUESTS_H
#define SEL_REQUESTS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_bmc.h"

namespace ipmi_sel_test {

inline constexpr uint8_t kApp = 0x06;
inline constexpr uint8_t kStorage = 0x0A;
inline constexpr uint8_t kGetEnables = 0x2F;
inline constexpr uint8_t kGetSelInfo = 0x40;
inline constexpr uint8_t kReserve = 0x42;
inline constexpr uint8_t kClear = 0x47;

// "GetSelInfo", "ReserveSel", "ClearSel AA 1" (action, reservation ID), ...; a
// request of any other command, or a malformed one, gets its raw bytes.
inline std::string describe(const fake_bmc::Request& r) {
  if (r.netfn == kApp && r.cmd == kGetEnables && r.data.empty()) return "GetBmcGlobalEnables";
  if (r.netfn == kStorage && r.cmd == kGetSelInfo && r.data.empty()) return "GetSelInfo";
  if (r.netfn == kStorage && r.cmd == kReserve && r.data.empty()) return "ReserveSel";
  if (r.netfn == kStorage && r.cmd == kClear && r.data.size() == 6 && r.data[2] == 'C' &&
      r.data[3] == 'L' && r.data[4] == 'R') {
    char text[32];
    std::snprintf(text, sizeof text, "ClearSel %02X %u", r.data[5], r.data[0] | (r.data[1] << 8));
    return text;
  }
  std::string text = "netfn " + std::to_string(r.netfn) + " cmd " + std::to_string(r.cmd) + ":";
  for (uint8_t b : r.data) text += " " + std::to_string(b);
  return text;
}

inline std::vector<std::string> sent() {
  std::vector<std::string> names;
  for (const auto& r : fake_bmc::requests()) names.push_back(describe(r));
  return names;
}

inline bool is_named_command(const std::string& name) {
  return name == "GetBmcGlobalEnables" || name == "GetSelInfo" || name == "ReserveSel" ||
         name.rfind("ClearSel AA ", 0) == 0 || name.rfind("ClearSel 00 ", 0) == 0;
}

}  // namespace ipmi_sel_test

#endif  // SEL_REQUESTS_H
