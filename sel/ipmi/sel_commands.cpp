// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

#include "sel_commands.h"

namespace ipmi_sel {
namespace {

uint16_t little_endian16(uint8_t low, uint8_t high) {
  return static_cast<uint16_t>(low | (high << 8));
}

}  // namespace

sel_info decode_sel_info(std::span<const uint8_t> body) {
  // version, entries (LS byte first), free bytes (LS byte first), two time stamps,
  // operation support.
  return sel_info{little_endian16(body[1], body[2]), little_endian16(body[3], body[4])};
}

uint32_t capacity_records(sel_info info) {
  return uint32_t{info.entries} + uint32_t{info.free_bytes} / sel_record_bytes;
}

bool system_event_logging(std::span<const uint8_t> body) {
  return (body[0] & 0x08) != 0;
}

uint16_t decode_reservation(std::span<const uint8_t> body) {
  return little_endian16(body[0], body[1]);
}

std::array<uint8_t, 6> clear_request(uint16_t reservation, clear_action action) {
  return {static_cast<uint8_t>(reservation & 0xFF),
          static_cast<uint8_t>(reservation >> 8),
          'C',
          'L',
          'R',
          static_cast<uint8_t>(action)};
}

erasure decode_erasure(std::span<const uint8_t> body) {
  // Bits 3..0: 0 erasure in progress, 1 erase completed; other values are reserved
  // and not taken as completion.
  return (body[0] & 0x0F) == 0x01 ? erasure::complete : erasure::in_progress;
}

}  // namespace ipmi_sel
