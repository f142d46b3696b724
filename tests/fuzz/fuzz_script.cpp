// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_setenv -s over arbitrary script bytes, from a file or from a pipe as standard input,
// on one or two copies on NOR or NAND flash. The script's changes are worked out by a model
// of its own (the script's line rules and the list rules, on a list of strings) and the
// command must give exactly the model's result: every change applied and written, or,
// refused with its documented message, exit status 1 and the flash byte for byte as it
// was. The reader's memory is held to what the script's bound and its change tables allow.
//
// Input: a world byte, a filler byte, then the script.
//   world:  bit 0 two copies, bit 1 NAND, bit 2 the script through standard input,
//           bits 3-5 the environment on flash (kEnvironments), bits 6-7 the image size
//   filler: below 0xF0 none; else one more byte D follows, and the script is brought to a
//           size by repeating one of four lines (bits 0-1) before it (bit 2) or after it:
//           bit 3 clear, 1 MiB + D (signed); set, 4 KiB * (D >> 4) + (D & 15) - 8, around
//           the sizes at which a stream's buffer doubles
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "alloc_faults.h"
#include "env_harness.h"
#include "env_model.h"
#include "fuzz_input.h"
#include "fw_env.h"
#include "script.h"
#include "tool_io.h"

namespace {

using fuzzinput::check;
using fw_env_tool::script_limit;

constexpr std::uint32_t kImageSizes[4] = {0x30, 0x100, 0x400, 0xFC0};
constexpr std::uint32_t kNorOffset = 0x40;
constexpr std::uint32_t kEraseSize = 0x1000;

// The lists on flash before the script runs. "full" leaves 9 bytes of the area free, "damaged"
// fills all of it without a NUL.
enum class Fill { none, full, damaged };
struct Environment {
  std::vector<std::string> entries;
  Fill fill;
};
const Environment kEnvironments[8] = {
    {{}, Fill::none},
    {{"bootcmd=run boot", "bootdelay=3", "ipaddr=10.0.0.2"}, Fill::none},
    {{"ethaddr=00:11:22:33:44:55", "serial#=AB123", "a=1"}, Fill::none},
    {{"a=1", "a=2", "b="}, Fill::none},
    {{"junk", "=v", "x==y", "serial#"}, Fill::none},
    {{"a=1"}, Fill::full},
    {{}, Fill::damaged},
    {{"serial=1", "serial#x=2", "serial#=3"}, Fill::none},
};

// One change of the script, as its line rules say.
struct Change {
  std::string name;
  bool set;
  std::string value;
  std::size_t line;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::vector<Change> changes_of(std::string_view text) {
  std::vector<Change> changes;
  std::size_t number = 0;
  for (const std::string_view line : fuzzmodel::lines_of(text)) {
    ++number;
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') continue;
    std::size_t name_end = i;
    while (name_end < line.size() && !is_blank(line[name_end])) ++name_end;
    std::size_t value_start = name_end;
    while (value_start < line.size() && is_blank(line[value_start])) ++value_start;
    changes.push_back(Change{std::string(line.substr(i, name_end - i)), value_start < line.size(),
                             std::string(line.substr(value_start)), number});
  }
  return changes;
}

// The list on flash as the model sees it: its entries, or a list without its terminator.
struct Model {
  std::vector<std::string> entries;
  bool damaged = false;
  std::size_t area = 0;
};

enum class Outcome { applied, damaged, protected_variable, overflow };

Outcome apply(Model& m, const Change& c) {
  if (m.damaged) return Outcome::damaged;
  switch (fuzzmodel::change_list(m.entries, m.area, c.name, c.set ? &c.value : nullptr)) {
    case fuzzmodel::Outcome::applied:
      return Outcome::applied;
    case fuzzmodel::Outcome::protected_variable:
      return Outcome::protected_variable;
    case fuzzmodel::Outcome::overflow:
      break;
  }
  return Outcome::overflow;
}

std::string message_for(Outcome o, const std::string& name) {
  switch (o) {
    case Outcome::damaged:
      return "## Error: environment not terminated\n";
    case Outcome::protected_variable:
      return "Can't overwrite \"" + name + "\"\n";
    case Outcome::overflow:
      return "Error: environment overflow, \"" + name + "\" deleted\n";
    case Outcome::applied:
      break;
  }
  return "";
}

// The area as the environment lays it out: entries, each ended by NUL, and the closing NUL
// (the harness fills the rest of the area with NULs).
std::string area_of(const Environment& env, std::size_t area) {
  if (env.fill == Fill::damaged) return std::string(area, 'x');
  std::string bytes;
  for (const std::string& e : env.entries) bytes += e + '\0';
  // "fill=" + value + NUL, leaving 9 bytes: room for a 6-byte entry and no more.
  if (env.fill == Fill::full && bytes.size() + 15 <= area) {
    bytes += "fill=" + std::string(area - 15 - bytes.size(), 'f') + '\0';
  }
  return bytes;
}

// The list as the area holds it (cut to the area, the rest NULs), by a walk of the target's.
Model model_of(const Environment& env, std::size_t area) {
  std::string bytes = area_of(env, area);
  bytes.resize(area, '\0');
  Model m{{}, true, area};
  for (std::size_t at = 0; at < bytes.size();) {
    if (bytes[at] == '\0') {
      m.damaged = false;
      break;
    }
    const std::size_t nul = bytes.find('\0', at);
    if (nul == std::string::npos) break;
    m.entries.push_back(bytes.substr(at, nul - at));
    at = nul + 1;
  }
  return m;
}

constexpr std::string_view kFillerLines[4] = {"\n", "# a comment that only takes room\n",
                                              "  \t\r\n", "same value\n"};

std::string script_of(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t filler = size > 0 ? data[0] : 0;
  if (filler < 0xF0 || size < 2) {
    return std::string(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                       size > 0 ? size - 1 : 0);
  }
  const std::string script(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::int64_t wanted = (filler & 8) == 0
                                  ? std::int64_t{script_limit} + static_cast<std::int8_t>(data[1])
                                  : std::int64_t{4096} * (data[1] >> 4) + (data[1] & 15) - 8;
  if (wanted <= static_cast<std::int64_t>(script.size())) return script;
  const auto total = static_cast<std::size_t>(wanted);
  std::string fill;
  const std::string_view line = kFillerLines[filler & 3];
  while (fill.size() < total - script.size()) fill += line;
  fill.resize(total - script.size());
  return (filler & 4) != 0 ? fill + script : script + fill;
}

// What the reader refuses before any change: a NUL (in what it looks at) or the size.
std::string read_refusal(const std::string& script, bool from_stdin, const std::string& shown) {
  const std::string too_large = "Error: " + shown + " is larger than " +
                                std::to_string(script_limit) + " bytes, nothing written\n";
  if (!from_stdin && script.size() > script_limit) return too_large;  // refused by its size
  const std::size_t looked_at = script.size() < script_limit ? script.size() : script_limit;
  const std::size_t nul = script.find('\0');
  if (nul < looked_at) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < nul; ++i) line += script[i] == '\n' ? 1 : 0;
    return "Error: line " + std::to_string(line) + " of " + shown +
           " holds a NUL byte, nothing written\n";
  }
  return script.size() > script_limit ? too_large : "";
}

// The memory the reader may hold at once: the text (a file's size and its NUL, a stream's
// buffer doubling from 4 KiB, never past the bound and one byte), the change records and
// their line numbers, and the command's own image buffers.
std::size_t memory_bound(const std::string& script, bool from_stdin, std::size_t changes,
                         std::uint32_t image_size) {
  std::size_t text = 0;
  if (from_stdin) {
    text = 4096;
    while (text <= script.size() && text <= script_limit) text *= 2;
    if (text > script_limit + 1) text = script_limit + 1;
  } else if (script.size() <= script_limit) {
    text = script.size() + 1;
  }
  return text + changes * (sizeof(fw_env_change) + sizeof(std::size_t)) + 2 * image_size +
         kEraseSize;
}

std::string joined(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& e : entries) text += e + "\n";
  return text;
}

}  // namespace

// Inputs near the 1 MiB bound take a thousand times as long as the others: the fuzzer is
// told to weigh its choice of inputs by their time (unless the command line says otherwise).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static const char flag[] = "-entropic_scale_per_exec_time=";
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], flag, sizeof flag - 1) == 0) return 0;
  }
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  static char scaled[] = "-entropic_scale_per_exec_time=1";
  args.push_back(scaled);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t world = data[0];
  const bool from_stdin = (world & 4) != 0;
  const Environment& env = kEnvironments[(world >> 3) & 7];
  const std::string script = script_of(data + 1, size - 1);

  // The world through the command harness: its header, then the variable area of copy 0.
  const bool two = (world & 1) != 0;
  const bool nand = (world & 2) != 0;
  const std::uint32_t header = two ? 5 : 4;
  std::uint32_t image_size = kImageSizes[world >> 6];
  if (!nand && image_size > kEraseSize - kNorOffset) image_size = kEraseSize - kNorOffset;
  const std::size_t area = image_size - header;
  const std::uint32_t minimum = two ? 6 : 5;
  std::string described;
  described += static_cast<char>((world & 3) | 0x10);  // copy 1's flag 0: copy 0 is current
  described += static_cast<char>(kNorOffset / 0x40);
  described += static_cast<char>((image_size - minimum) & 0xFF);
  described += static_cast<char>((image_size - minimum) >> 8);
  described += static_cast<char>(1);
  described += static_cast<char>(0);  // no arguments
  described += area_of(env, area);
  fuzzenv::Case c;
  if (!fuzzenv::prepare(reinterpret_cast<const std::uint8_t*>(described.data()), described.size(),
                        c)) {
    return 0;
  }
  check(c.image_size == image_size, "the harness made another image size");

  const std::string path = fuzzio::work_file("script.txt");
  const std::string shown = from_stdin ? "standard input" : path;
  if (from_stdin) {
    fuzzio::feed_stdin(script);
  } else {
    fuzzio::write_file(path, script);
  }

  // What the command must give.
  const std::string refused_read = read_refusal(script, from_stdin, shown);
  const std::vector<Change> changes =
      refused_read.empty() ? changes_of(script) : std::vector<Change>{};
  Model model = model_of(env, area);
  std::string expected_err = refused_read;
  bool expect_write = refused_read.empty() && !changes.empty();
  for (const Change& change : changes) {
    const Outcome o = apply(model, change);
    if (o == Outcome::applied) continue;
    expected_err = message_for(o, change.name) + "Error: line " + std::to_string(change.line) +
                   " of " + shown + " refused, nothing written\n";
    expect_write = false;
    break;
  }
  const int expected_status = expected_err.empty() ? 0 : 1;

  fuzzio::capture_begin();
  allocfault::arm(0);
  const int status = fw_env_tool::run_script(from_stdin ? "-" : path.c_str());
  const allocfault::Report memory = allocfault::disarm();
  const fuzzio::Printed printed = fuzzio::capture_end();
  fuzzio::finish_stdin();

  check(status == 0 || status == 1, "an exit status other than 0 or 1");
  check(printed.out.empty(), "the script printed on standard output");
  check(memory.live.empty(), "the script reader kept a block");
  check(memory.overruns == 0, "a block written past its end");
  check(memory.peak_bytes <= memory_bound(script, from_stdin, changes.size(), image_size),
        "the script reader held more memory than its text and change tables need");
  fuzzenv::check_outside_untouched(c);
  check(status == expected_status, "the exit status is not the model's");
  check(printed.err == expected_err, "the messages are not the model's");
  if (!expect_write) {
    check(fuzzenv::devices_unchanged(c), "a script that wrote nothing changed the flash");
    return 0;
  }

  // Applied: the environment now loads as the model's list, without a message.
  char program[] = "fuzz";
  char* print_all[] = {program, nullptr};
  fuzzio::capture_begin();
  const int printed_status = fw_printenv(1, print_all);
  const fuzzio::Printed after = fuzzio::capture_end();
  check(printed_status == 0 && after.err.empty(), "the written environment does not load");
  check(after.out == joined(model.entries), "the written list is not the model's");
  return 0;
}
