// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The findings as lines for a person and as one JSON object for scripts.
#include "report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace envcheck {

namespace {

// The JSON document's version: a new field is added without a change; a field removed,
// renamed or given another meaning makes it fw_envcheck/2.
constexpr char schema_id[] = "fw_envcheck/1";

// Text longer than the buffer is cut to capacity - 1 characters and still terminated. On a
// formatting error the buffer is made an empty string, so that the printers can read it in any
// case.
void format_into(char* out, std::size_t capacity, const char* format, va_list args) {
  const int written = std::vsnprintf(out, capacity, format, args);
  if (written < 0) out[0] = '\0';
}

// A JSON string: quotes, backslashes and control characters escaped; bytes of 0x80 and
// above are passed as they are (the texts are ASCII but for node names).
void json_string(const char* text) {
  (void)std::putchar('"');
  for (const char* p = text; *p != '\0'; ++p) {
    // Without the cast, a byte such as 0xC3 would be negative where char is signed, pass the test
    // for control characters and be escaped as one.
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      (void)std::printf("\\%c", c);
    } else if (c < 0x20) {
      (void)std::printf("\\u%04x", c);
    } else {
      (void)std::putchar(c);
    }
  }
  (void)std::putchar('"');
}

// Writes the key and its colon only; the comma before it belongs to whatever the caller printed
// last.
void json_key(const char* key) {
  json_string(key);
  (void)std::putchar(':');
}

// The value is converted by the caller even when it is not known, so a field holding -1 arrives as
// a huge number; known must then be false to keep it out of the output.
void json_number_or_null(bool known, unsigned long long value) {
  if (known) {
    (void)std::printf("%llu", value);
  } else {
    (void)std::fputs("null", stdout);
  }
}

// Only a null pointer gives null; an empty string is printed as "".
void json_string_or_null(const char* text) {
  if (text != nullptr) {
    json_string(text);
  } else {
    (void)std::fputs("null", stdout);
  }
}

// Types other than 3 and 4 share one word; json_copy prints the number beside it, so they can
// still be told apart.
const char* type_name(std::uint8_t type) {
  return type == 3 ? "nor" : type == 4 ? "nand" : "other";
}

// The words of --json, by the values of the enumerations.
constexpr const char* content_names[] = {nullptr, "environment", "erased", "other-size", "unknown"};
// The enumerators index the table, so a word must stand at the place of its enumerator. The check
// fails when a value is put in before unknown without a word being added; it relies on unknown
// staying the last one.
static_assert(std::size(content_names) == static_cast<std::size_t>(content_kind::unknown) + 1);
constexpr const char* redundancy_names[] = {nullptr, "single-copy", "intact", "degraded",
                                            "defaults"};
// The same tie as above: five entries, so defaults must have the value 4.
static_assert(std::size(redundancy_names) ==
              static_cast<std::size_t>(redundancy_state::defaults) + 1);

// The null at index 0 becomes a JSON null through json_string_or_null. The index is not checked,
// so kind must be one of the enumerators.
const char* content_name(content_kind kind) {
  return content_names[static_cast<std::size_t>(kind)];
}
const char* redundancy_name(redundancy_state state) {
  return redundancy_names[static_cast<std::size_t>(state)];
}

// Writes one copy as an object in which each key is present whatever is known: a fact that could
// not be found is null, so a script need not test for missing keys.
void json_copy(const copy_facts& c, int index) {
  (void)std::printf("{\"index\":%d,", index);
  json_key("node");
  json_string(c.node);
  (void)std::printf(",\"offset\":%u,\"image_size\":%u,\"erase_size\":%u,\"block_count\":%u,",
                    static_cast<unsigned>(c.offset), static_cast<unsigned>(c.image_size),
                    static_cast<unsigned>(c.erase_size), static_cast<unsigned>(c.block_count));
  json_key("device");
  if (c.device_known) {
    (void)std::printf(
        "{\"type\":\"%s\",\"type_number\":%u,\"size\":%u,\"erase_size\":%u,\"write_size\":%u,"
        "\"flags\":%u}",
        type_name(c.type), static_cast<unsigned>(c.type), static_cast<unsigned>(c.device_size),
        static_cast<unsigned>(c.device_erase_size), static_cast<unsigned>(c.write_size),
        static_cast<unsigned>(c.device_flags));
  } else {
    (void)std::fputs("null", stdout);
  }
  (void)std::fputs(",\"writable\":", stdout);
  (void)std::fputs(c.writable < 0 ? "null" : (c.writable != 0 ? "true" : "false"), stdout);
  (void)std::fputs(",\"bad_blocks\":", stdout);
  // An empty list means that the blocks were scanned and none was bad; null means that they were
  // not scanned.
  if (c.blocks_scanned) {
    (void)std::putchar('[');
    // bad_count may be larger than the array, so the loop is held to the entries that exist.
    const std::size_t kept =
        c.bad_count < std::size(c.bad_blocks) ? c.bad_count : std::size(c.bad_blocks);
    for (std::size_t i = 0; i < kept; ++i) {
      (void)std::printf("%s%u", i == 0 ? "" : ",", static_cast<unsigned>(c.bad_blocks[i]));
    }
    (void)std::printf("],\"spare_blocks\":%ld", c.spare_blocks);
  } else {
    (void)std::fputs("null,\"spare_blocks\":null", stdout);
  }
  (void)std::fputs(",\"crc\":", stdout);
  // The checksum result, the stored checksum and the flag are reported only for a copy that was
  // read; otherwise "wrong" would be said of bytes nobody saw.
  json_string_or_null(c.read ? (c.valid ? "right" : "wrong") : nullptr);
  (void)std::fputs(",\"stored_crc\":", stdout);
  json_number_or_null(c.read, c.stored_crc);
  (void)std::fputs(",\"flag\":", stdout);
  // A negative flag stands for none and gives null, while a flag of 0 is printed as 0.
  json_number_or_null(c.read && c.flag >= 0, static_cast<unsigned long long>(c.flag));
  (void)std::fputs(",\"content\":", stdout);
  json_string_or_null(content_name(c.content));
  (void)std::fputs(",\"other_size\":", stdout);
  if (c.content == content_kind::other_size) {
    (void)std::printf("{\"image_size\":%u,\"flag_byte\":%s}", static_cast<unsigned>(c.other_size),
                      c.other_has_flag ? "true" : "false");
  } else {
    (void)std::fputs("null", stdout);
  }
  (void)std::fputs(",\"list\":", stdout);
  if (c.listed) {
    (void)std::printf("{\"terminated\":%s,\"entries\":%u,\"bytes_used\":%u,\"bytes_free\":%u}",
                      c.terminated ? "true" : "false", static_cast<unsigned>(c.entries),
                      static_cast<unsigned>(c.bytes_used), static_cast<unsigned>(c.bytes_free));
  } else {
    (void)std::fputs("null", stdout);
  }
  (void)std::putchar('}');
}

}  // namespace

// Compares the enumerators by value, so they must be declared in rising order of gravity. A report
// without findings is ok.
severity worst(const report& r) {
  severity level = severity::ok;
  for (std::size_t i = 0; i < r.count; ++i) {
    if (r.findings[i].level > level) level = r.findings[i].level;
  }
  return level;
}

// The enumerator's value is the process's exit status, so renumbering severity changes what
// scripts see.
int exit_status(const report& r) {
  return static_cast<int>(worst(r));
}

const char* severity_name(severity s) {
  switch (s) {
    case severity::ok:
      return "ok";
    case severity::warning:
      return "warning";
    case severity::error:
      return "error";
  }
  // Reached only by a value outside the enumeration, which is then named as the gravest. With no
  // default in the switch, compilers can warn about an enumerator left out.
  return "error";
}

const char* status_name(severity s) {
  return s == severity::ok ? "healthy" : severity_name(s);
}

// Appends a finding and returns its slot in the report, so that hint() can complete it. Once
// max_findings are stored, count stays there and a further finding takes the last slot, which
// keeps the index inside the array.
finding& add(report& r, const char* id, severity level, int copy, const char* format, ...) {
  finding& f = r.findings[r.count < max_findings ? r.count++ : max_findings - 1];
  f.id = id;
  f.level = level;
  f.copy = copy;
  // Leaves the finding without a hint until hint() is called, and clears what an earlier finding
  // left in a reused slot.
  f.hint[0] = '\0';
  va_list args;
  va_start(args, format);
  format_into(f.text, sizeof f.text, format, args);
  va_end(args);
  return f;
}

// Replaces the whole hint; a second call on the same finding does not append.
void hint(finding& f, const char* format, ...) {
  va_list args;
  va_start(args, format);
  format_into(f.hint, sizeof f.hint, format, args);
  va_end(args);
}

// Prints the findings in the order they were added, the severity padded to seven characters, the
// length of "warning", so that the ids line up.
void print_human(const report& r) {
  for (std::size_t i = 0; i < r.count; ++i) {
    const finding& f = r.findings[i];
    (void)std::printf("%-7s %s: %s", severity_name(f.level), f.id, f.text);
    if (f.hint[0] != '\0') (void)std::printf(" (hint: %s)", f.hint);
    (void)std::putchar('\n');
  }
  std::size_t warnings = 0;
  std::size_t errors = 0;
  for (std::size_t i = 0; i < r.count; ++i) {
    warnings += r.findings[i].level == severity::warning ? 1U : 0U;
    errors += r.findings[i].level == severity::error ? 1U : 0U;
  }
  // The worst finding alone picks the words: one error and two warnings give "unusable or
  // misconfigured (1 errors, 2 warnings; ...)".
  const severity level = worst(r);
  const char* meaning = level == severity::ok        ? "the environment is healthy"
                        : level == severity::warning ? "usable, but degraded or risky"
                                                     : "unusable or misconfigured";
  (void)std::printf("fw_envcheck: %s: %s (%zu errors, %zu warnings; exit status %d)\n",
                    status_name(level), meaning, errors, warnings, exit_status(r));
}

// The object is written piece by piece, with the commas and braces inside the literals, so a new
// field must bring its own leading comma.
void print_json(const report& r, const char* version) {
  (void)std::fputs("{", stdout);
  json_key("schema");
  json_string(schema_id);
  (void)std::fputs(",\"tool\":\"fw_envcheck\",\"version\":", stdout);
  json_string(version);
  (void)std::fputs(",\"config\":\"/etc/fw_env.config\",\"status\":", stdout);
  json_string(status_name(worst(r)));
  (void)std::printf(",\"exit_status\":%d,\"config_read\":%s,\"copies\":[", exit_status(r),
                    r.config_read ? "true" : "false");
  // The position in the array is also printed as the copy's "index".
  for (int i = 0; i < r.copies; ++i) {
    if (i != 0) (void)std::putchar(',');
    json_copy(r.copy[i], i);
  }
  (void)std::fputs("],\"verdict\":{\"loaded\":", stdout);
  (void)std::fputs(r.loaded ? "true" : "false", stdout);
  (void)std::fputs(",\"current_copy\":", stdout);
  // Copy 0 is a real answer, so null is what says that nothing was loaded.
  json_number_or_null(r.loaded, static_cast<unsigned long long>(r.current_copy));
  (void)std::fputs(",\"reason\":", stdout);
  json_string_or_null(r.reason);
  (void)std::fputs(",\"flag_rule\":", stdout);
  json_string_or_null(r.rule);
  (void)std::fputs(",\"flag_scheme\":", stdout);
  json_string_or_null(r.scheme);
  (void)std::fputs(",\"redundancy\":", stdout);
  json_string_or_null(redundancy_name(r.redundancy));
  (void)std::fputs("},\"findings\":[", stdout);
  for (std::size_t i = 0; i < r.count; ++i) {
    const finding& f = r.findings[i];
    (void)std::fputs(i == 0 ? "{" : ",{", stdout);
    json_key("id");
    json_string(f.id);
    (void)std::fputs(",\"severity\":", stdout);
    json_string(severity_name(f.level));
    (void)std::fputs(",\"copy\":", stdout);
    // A finding with a negative copy number is tied to no copy and gets null.
    json_number_or_null(f.copy >= 0, static_cast<unsigned long long>(f.copy));
    (void)std::fputs(",\"text\":", stdout);
    json_string(f.text);
    (void)std::fputs(",\"hint\":", stdout);
    // A missing hint is an empty string here, not null.
    json_string(f.hint);
    (void)std::putchar('}');
  }
  (void)std::fputs("]}\n", stdout);
}

}  // namespace envcheck
