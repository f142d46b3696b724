// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

/*
 * The SEL management library's functions over the Linux IPMI driver: the SEL
 * figures come from the BMC's Get SEL Info, the enabled state from its Get BMC
 * Global Enables, and the clear is Reserve SEL followed by Clear SEL.
 *
 * The functions have no error channel of their own. A figure that the BMC did
 * not give is answered with a value no real SEL can have: -1 (read as unsigned,
 * 4294967295) for the two record counts, whose real values stay below 69631,
 * and 0, CIM's "Unknown", for the enabled state, whose real values are 2
 * (Enabled) and 3 (Disabled).
 *
 * One descriptor is module-wide, opened by GlobalParaInit and closed by
 * GlobalParaFin; callers bracket every use and do not overlap calls.
 */
#include <stdint.h>
#include <stdlib.h>

#include <optional>

#include "ipmi_channel.h"
#include "monotonic_clock.h"
#include "rlp_export.h"
#include "sel_commands.h"
#include "sel_management.h"

namespace ipmi_sel {
namespace {

constexpr char default_device[] = "/dev/ipmi0";
constexpr char device_variable[] = "RLP_IPMI_DEVICE";

constexpr int32_t unknown_count = -1;
constexpr int enabled_state_unknown = 0;
constexpr int enabled_state_enabled = 2;
constexpr int enabled_state_disabled = 3;

constinit ipmi_channel channel;

// Ignored in a process that runs with other privileges than its caller's, so that
// the caller cannot point it at another node.
const char* device_path() {
  const char* named = secure_getenv(device_variable);
  return (named != nullptr && named[0] != '\0') ? named : default_device;
}

bool read_sel_info(sel_info* info) {
  const ipmi_reply reply = channel.exchange(get_sel_info_command, {});
  if (!reply.ok()) return false;
  *info = decode_sel_info(reply.body);
  return true;
}

// A BMC without reservations answers Reserve SEL with "invalid command"; its
// Clear SEL then takes the reservation ID 0.
std::optional<uint16_t> reserve() {
  const ipmi_reply reply = channel.exchange(reserve_sel_command, {});
  if (reply.refused_with(completion_invalid_command)) return uint16_t{0};
  if (!reply.ok()) return std::nullopt;
  return decode_reservation(reply.body);
}

ipmi_reply clear(uint16_t reservation, clear_action action) {
  const auto request = clear_request(reservation, action);
  return channel.exchange(clear_sel_command, request);
}

// Reserves and starts the erase; a reservation lost in between (an event was
// logged, another client reserved) is taken again once. False when no erase
// was started.
bool start_erase(uint16_t* reservation, ipmi_reply* reply) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::optional<uint16_t> taken = reserve();
    if (!taken) return false;
    *reservation = *taken;
    *reply = clear(*reservation, clear_action::initiate);
    if (!reply->refused_with(completion_reservation_cancelled)) break;
  }
  return reply->ok();
}

int clear_all() {
  uint16_t reservation = 0;
  ipmi_reply reply;
  if (!start_erase(&reservation, &reply)) return -1;
  const int64_t deadline = monotonic_ms() + erase_wait_ms;
  while (decode_erasure(reply.body) != erasure::complete) {
    if (monotonic_ms() >= deadline) return -1;
    pause_ms(erase_poll_interval_ms);
    reply = clear(reservation, clear_action::get_status);
    // Some BMCs cancel the reservation with the erase itself: take a new one to
    // ask for the progress.
    if (reply.refused_with(completion_reservation_cancelled)) {
      const std::optional<uint16_t> taken = reserve();
      if (!taken) return -1;
      reservation = *taken;
      reply = clear(reservation, clear_action::get_status);
    }
    if (!reply.ok()) return -1;
  }
  return 0;
}

}  // namespace
}  // namespace ipmi_sel

using namespace ipmi_sel;

// Opens the IPMI device and checks that the BMC answers, with the SEL's own
// first command: a BMC without a SEL fails here.
extern "C" RLP_EXPORT int GlobalParaInit(void) {
  if (!channel.open(device_path())) return 0;
  sel_info info{};
  if (!read_sel_info(&info)) {
    channel.close();
    return 0;
  }
  return 1;
}

extern "C" RLP_EXPORT void GlobalParaFin(void) {
  channel.close();
}

extern "C" RLP_EXPORT int32_t UtilSelGetMaxNumberRecord(void) {
  sel_info info{};
  if (!read_sel_info(&info)) return unknown_count;
  return static_cast<int32_t>(capacity_records(info));
}

extern "C" RLP_EXPORT int32_t UtilSelGetCurrentNumberRecord(void) {
  sel_info info{};
  if (!read_sel_info(&info)) return unknown_count;
  return info.entries;
}

extern "C" RLP_EXPORT int UtilSelGetLogEnabled(void) {
  const ipmi_reply reply = channel.exchange(get_bmc_global_enables_command, {});
  if (!reply.ok()) return enabled_state_unknown;
  return system_event_logging(reply.body) ? enabled_state_enabled : enabled_state_disabled;
}

// 1 clears the whole SEL: 0 once the BMC reports the erase complete, -1 otherwise.
// Any other argument is refused with -1 and sends nothing.
extern "C" RLP_EXPORT int UtilSelClrAll(int which) {
  if (which != 1 || !channel.is_open()) return -1;
  return clear_all();
}
