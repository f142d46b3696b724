// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// What a health check of the environment found: the findings, each one line with a stable
// identifier, a severity, the text and a hint, and the facts behind them for --json.
#pragma once

#include <cstddef>
#include <cstdint>

namespace envcheck {

enum class severity : std::uint8_t { ok, warning, error };

inline constexpr std::size_t text_capacity = 384;
inline constexpr std::size_t hint_capacity = 192;
// More than a check of two copies ever makes.
inline constexpr std::size_t max_findings = 48;

struct finding {
  const char* id;  // e.g. "config.erase-size-mismatch"; the list is documented and kept
  severity level;
  int copy;  // the copy it is about, or -1
  char text[text_capacity];
  char hint[hint_capacity];  // what to change; empty when nothing needs changing
};

// What the bytes of a copy whose CRC is wrong look like.
enum class content_kind : std::uint8_t {
  unread,       // the copy was not read
  environment,  // its CRC is right
  erased,       // every byte 0xFF
  other_size,   // an environment of another size or layout within its reserved range
  unknown,      // anything else
};

enum class redundancy_state : std::uint8_t { unknown, single_copy, intact, degraded, defaults };

struct copy_facts {
  bool configured = false;
  // The configuration line, as the module read it.
  const char* node = nullptr;
  std::uint32_t offset = 0, image_size = 0, erase_size = 0, block_count = 0;
  // MEMGETINFO, from the load's read of the copy.
  bool device_known = false;
  std::uint8_t type = 0;
  std::uint32_t device_size = 0, device_erase_size = 0, write_size = 0, device_flags = 0;
  int writable = -1;  // -1 not tried, 0 no, 1 yes
  // NAND: the bad blocks of the reserved range (device positions) and the good blocks to spare.
  bool blocks_scanned = false;
  std::uint32_t bad_blocks[16] = {};
  std::size_t bad_count = 0;  // may exceed the positions kept
  long spare_blocks = 0;
  // The bytes.
  bool read = false;
  bool valid = false;
  std::uint32_t stored_crc = 0;
  int flag = -1;  // -1 without a flag byte
  content_kind content = content_kind::unread;
  std::uint32_t other_size = 0;  // content other_size: the image size whose CRC matches
  bool other_has_flag = false;   // ... and whether that image carries a flag byte
  bool listed = false;           // the list was walked (valid copies)
  bool terminated = false;
  std::uint32_t entries = 0, bytes_used = 0, bytes_free = 0;
};

struct report {
  finding findings[max_findings] = {};
  std::size_t count = 0;
  bool config_read = false;
  int copies = 0;
  copy_facts copy[2] = {};
  bool loaded = false;
  int current_copy = -1;
  const char* reason = nullptr;  // why the load took that copy, a stable word
  const char* rule = nullptr;    // the flag rule that decided between two valid copies
  const char* scheme = nullptr;  // the copies' flag scheme
  redundancy_state redundancy = redundancy_state::unknown;
  bool images_overlap = false;  // the two images share bytes: no write keeps both valid
};

severity worst(const report& r);
// 0 healthy, 1 a warning, 2 an error.
int exit_status(const report& r);
const char* severity_name(severity s);
const char* status_name(severity s);  // healthy, warning, error

// Adds a finding; the text is formatted like printf. Past max_findings the last one is
// overwritten, so the worst severity still counts.
__attribute__((format(printf, 5, 6))) finding& add(report& r, const char* id, severity level,
                                                   int copy, const char* format, ...);
__attribute__((format(printf, 2, 3))) void hint(finding& f, const char* format, ...);

void print_human(const report& r);
void print_json(const report& r, const char* version);

}  // namespace envcheck
