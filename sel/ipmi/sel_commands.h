// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The IPMI requests this library sends, and the decoding of their answers. These
// four commands are the only ones it ever sends: it reads the SEL's figures and
// the logging switch, and it never writes the SEL except to clear it.
#ifndef IPMI_SEL_COMMANDS_H
#define IPMI_SEL_COMMANDS_H

#include <stdint.h>

#include <array>
#include <span>

namespace ipmi_sel {

// One request. answer_length counts the bytes after the completion code that a
// successful answer carries by the IPMI definition; a shorter answer is refused.
struct ipmi_command {
  uint8_t netfn;
  uint8_t cmd;
  uint8_t request_length;
  uint8_t answer_length;
};

inline constexpr uint8_t netfn_app = 0x06;
inline constexpr uint8_t netfn_storage = 0x0A;

inline constexpr ipmi_command get_bmc_global_enables_command{netfn_app, 0x2F, 0, 1};
inline constexpr ipmi_command get_sel_info_command{netfn_storage, 0x40, 0, 14};
inline constexpr ipmi_command reserve_sel_command{netfn_storage, 0x42, 0, 2};
inline constexpr ipmi_command clear_sel_command{netfn_storage, 0x47, 6, 1};

inline constexpr std::array<ipmi_command, 4> all_commands{
    get_bmc_global_enables_command, get_sel_info_command, reserve_sel_command, clear_sel_command};

// Completion codes the library acts on.
inline constexpr uint8_t completion_ok = 0x00;
inline constexpr uint8_t completion_invalid_command = 0xC1;  // also: command not supported
inline constexpr uint8_t completion_reservation_cancelled = 0xC5;

inline constexpr uint32_t sel_record_bytes = 16;

struct sel_info {
  uint16_t entries;
  uint16_t free_bytes;
};

// Decoders take the answer bytes after the completion code, at least the
// command's answer_length of them.
sel_info decode_sel_info(std::span<const uint8_t> body);
// How many records the SEL can hold: the ones it holds plus as many 16-byte
// records as fit into the free space. The free-space field saturates: 0xFFFF
// means "65535 or more bytes", so the figure is then a lower bound.
uint32_t capacity_records(sel_info info);

// Bit 3 of the BMC global enables: System Event Logging.
bool system_event_logging(std::span<const uint8_t> body);

uint16_t decode_reservation(std::span<const uint8_t> body);

enum class clear_action : uint8_t { get_status = 0x00, initiate = 0xAA };
std::array<uint8_t, 6> clear_request(uint16_t reservation, clear_action action);

// A started erase is asked for its progress this often, for at most this long.
inline constexpr int64_t erase_wait_ms = 10000;
inline constexpr long erase_poll_interval_ms = 100;

enum class erasure : uint8_t { in_progress, complete };
erasure decode_erasure(std::span<const uint8_t> body);

}  // namespace ipmi_sel

#endif  // IPMI_SEL_COMMANDS_H
