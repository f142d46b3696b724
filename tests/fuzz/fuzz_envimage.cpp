// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_envimage in process, against models of its own.
//   create from arbitrary text (from a file or a pipe as standard input, with -s, -r, -f and
//   -p chosen by the input): either refused with the documented message for the first bad
//   line and no image left, or an image laid out exactly as the model's list says (CRC by
//   zlib over the area, the flag byte, the entries, the closing NUL, PAD after it), whose
//   print gives the list back and from whose printed text create makes the same image.
//   print and verify of arbitrary bytes: the tool reads the image into a buffer of exactly
//   its size (ASan sees any read past it); status and output agree with a CRC and a list
//   walk of the target's own.
//
// Input: a mode byte, two size bytes (the size modulo 0x800), then
//   create (mode bit 0 clear): bit 1 -r, bit 2 -f, bit 3 -p, bit 4 the text on standard
//     input; a flag byte, a pad byte, the text
//   print/verify (bit 0 set): bit 1 verify, bit 2 -r, bit 3 -s, bit 4 the target writes the
//     right CRC first; the image file's bytes
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "env_model.h"
#include "fuzz_input.h"
#include "fw_envimage.h"
#include "tool_io.h"

namespace {

using fuzzinput::check;

struct Run {
  int status;
  fuzzio::Printed printed;
};

Run run_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  static char program[] = "fw_envimage";
  argv.push_back(program);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  fuzzio::capture_begin();
  const int status = fw_envimage_tool::run(static_cast<int>(argv.size() - 1), argv.data());
  const fuzzio::Printed& printed = fuzzio::capture_end();
  return {status, printed};
}

std::string hex8(std::uint32_t v) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(v));
  return text;
}

std::uint32_t crc_of(std::string_view area) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(area.data()), static_cast<uInt>(area.size())));
}

std::uint32_t stored_crc(std::string_view image) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(image[i]);
  return v;
}

struct CreateOptions {
  std::uint32_t size;
  bool redundant;
  bool has_flag;
  unsigned flag;
  bool has_pad;
  unsigned pad;
};

std::vector<std::string> create_args(const CreateOptions& o, const std::string& image,
                                     const std::string& text) {
  std::vector<std::string> args = {"create", "-s", std::to_string(o.size)};
  if (o.redundant) args.push_back("-r");
  if (o.has_flag) args.insert(args.end(), {"-f", std::to_string(o.flag)});
  if (o.has_pad) args.insert(args.end(), {"-p", std::to_string(o.pad)});
  args.insert(args.end(), {"-o", image});
  if (!text.empty()) args.push_back(text);
  return args;
}

// What create must give for `text`: the final list, or the one message of its refusal.
struct CreateModel {
  std::vector<std::string> entries;
  std::string error;
};

CreateModel model_create(std::string_view text, std::string_view source, std::size_t area,
                         std::uint32_t size) {
  CreateModel m;
  const std::string where = "Error: " + std::string(source) + " line ";
  std::size_t number = 0;
  for (const std::string_view line : fuzzmodel::lines_of(text)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const std::string here = where + std::to_string(number) + ": ";
    if (line.find('\0') != std::string_view::npos) {
      m.error = here + "holds a NUL byte\n";
      return m;
    }
    const std::size_t equals = line.find('=');
    if (equals == 0 || equals == std::string_view::npos) {
      m.error = here + "not NAME=VALUE\n";
      return m;
    }
    const std::string name(line.substr(0, equals));
    const std::string value(line.substr(equals + 1));
    const fuzzmodel::Outcome o = fuzzmodel::change_list(m.entries, area, name, &value);
    if (o == fuzzmodel::Outcome::protected_variable) {
      m.error = here + name + " may be set only once\n";
      return m;
    }
    if (o == fuzzmodel::Outcome::overflow) {
      m.error = here + name + " does not fit in an image of " + std::to_string(size) + " bytes\n";
      return m;
    }
  }
  return m;
}

void fuzz_create(fuzzinput::Input& in, std::uint8_t mode, std::uint32_t size) {
  CreateOptions o{size, (mode & 2) != 0, (mode & 4) != 0, in.byte(), (mode & 8) != 0, 0};
  o.pad = in.byte();
  if (!o.redundant) o.has_flag = false;  // -f without -r is a wrong command line
  const unsigned flag = o.has_flag ? o.flag : 1;
  const unsigned pad = o.has_pad ? o.pad : 0;
  const bool from_stdin = (mode & 16) != 0;
  std::string text;
  while (!in.empty()) text += static_cast<char>(in.byte());

  const std::string image = fuzzio::work_file("env.img");
  const std::string text_file = fuzzio::work_file("vars.txt");
  (void)std::remove(image.c_str());
  if (from_stdin) {
    fuzzio::feed_stdin(text);
  } else {
    fuzzio::write_file(text_file, text);
  }
  const Run made = run_tool(create_args(o, image, from_stdin ? "" : text_file));
  fuzzio::finish_stdin();

  const std::uint32_t header = o.redundant ? 5 : 4;
  CreateModel m;
  if (size < header + 1) {
    m.error = "Error: an image of " + std::to_string(size) + " bytes cannot hold a variable list\n";
  } else {
    m = model_create(text, from_stdin ? "standard input" : text_file, size - header, size);
  }
  check(made.printed.out.empty(), "create printed on standard output");
  if (!m.error.empty()) {
    check(made.status == 1, "a refused create did not exit with 1");
    check(made.printed.err == m.error, "a refused create did not give the model's message");
    check(!fuzzio::file_exists(image), "a refused create left an image");
    return;
  }
  check(made.status == 0 && made.printed.err.empty(), "create refused a text the model takes");

  // The image, byte for byte.
  std::string bytes;
  check(fuzzio::read_file(image, bytes) && bytes.size() == size, "the image is not SIZE bytes");
  std::string area;
  for (const std::string& e : m.entries) area += e + '\0';
  area += '\0';
  area.resize(size - header, static_cast<char>(pad));
  check(std::string_view(bytes).substr(header) == area,
        "the image's list or padding is not the model's");
  check(stored_crc(bytes) == crc_of(area), "the image's CRC is not zlib's over its area");
  check(!o.redundant || static_cast<std::uint8_t>(bytes[4]) == flag, "the flag byte is not FLAG");

  // print gives the list back, and its text makes the same image.
  std::vector<std::string> print_args = {"print"};
  if (o.redundant) print_args.push_back("-r");
  print_args.push_back(image);
  const Run shown = run_tool(print_args);
  std::string expected = "# CRC ok (" + hex8(crc_of(area)) + ")\n";
  if (o.redundant) expected += "# flag " + std::to_string(flag) + "\n";
  for (const std::string& e : m.entries) expected += e + "\n";
  check(shown.status == 0 && shown.printed.err.empty(), "print of a made image failed");
  check(shown.printed.out == expected, "print did not give the made list back");

  fuzzio::write_file(text_file, shown.printed.out);
  const std::string again = fuzzio::work_file("again.img");
  const Run remade = run_tool(create_args(o, again, text_file));
  std::string again_bytes;
  check(remade.status == 0 && fuzzio::read_file(again, again_bytes) && again_bytes == bytes,
        "create from the printed text made another image");
}

void fuzz_inspect(fuzzinput::Input& in, std::uint8_t mode, std::uint32_t size) {
  const bool verify = (mode & 2) != 0;
  const bool redundant = (mode & 4) != 0;
  const bool has_size = (mode & 8) != 0;
  std::string file;
  while (!in.empty()) file += static_cast<char>(in.byte());
  const std::size_t header = redundant ? 5 : 4;
  const std::size_t want = has_size ? size : file.size();
  if ((mode & 16) != 0 && file.size() >= want && want >= header) {
    const std::uint32_t crc = crc_of(std::string_view(file).substr(header, want - header));
    for (int i = 0; i < 4; ++i) file[i] = static_cast<char>(crc >> (8 * i));
  }
  const std::string image = fuzzio::work_file("dump.bin");
  fuzzio::write_file(image, file);
  std::vector<std::string> args = {verify ? "verify" : "print"};
  if (redundant) args.push_back("-r");
  if (has_size) args.insert(args.end(), {"-s", std::to_string(size)});
  args.push_back(image);
  const Run r = run_tool(args);

  if (file.size() < want || file.size() < header + 1 || want < header + 1) {
    const std::size_t got = file.size() < want ? file.size() : want;
    const std::size_t needs = want < header + 1 ? header + 1 : want;
    check(r.status == 1 && r.printed.out.empty(), "a short image was not refused");
    check(r.printed.err == "Error: " + image + " is too short: " + std::to_string(got) +
                               " bytes, the image needs " + std::to_string(needs) + "\n",
          "a short image did not give the model's message");
    return;
  }
  // The target's own walk of the area it determines itself.
  const std::string_view area = std::string_view(file).substr(header, want - header);
  std::string entries;
  bool terminated = false;
  for (std::size_t at = 0; at < area.size();) {
    if (area[at] == '\0') {
      terminated = true;
      break;
    }
    const std::size_t nul = area.find('\0', at);
    if (nul == std::string_view::npos) break;
    entries += std::string(area.substr(at, nul - at)) + "\n";
    at = nul + 1;
  }
  const std::uint32_t stored = stored_crc(file);
  const std::uint32_t computed = crc_of(area);
  const bool crc_ok = stored == computed;
  const std::string damage = terminated ? "" : "## Error: environment not terminated\n";
  check(r.printed.err == damage, "the list's damage was not reported exactly");
  if (verify) {
    check(r.status == (crc_ok && terminated ? 0 : 1), "verify's status is not CRC and list");
    std::string expected;
    if (crc_ok && terminated) expected = image + ": ok\n";
    if (!crc_ok) {
      expected =
          image + ": bad CRC (stored " + hex8(stored) + ", computed " + hex8(computed) + ")\n";
    }
    check(r.printed.out == expected, "verify's output is not the model's");
    return;
  }
  std::string expected =
      crc_ok ? "# CRC ok (" + hex8(stored) + ")\n"
             : "# CRC bad (stored " + hex8(stored) + ", computed " + hex8(computed) + ")\n";
  if (redundant) expected += "# flag " + std::to_string(static_cast<std::uint8_t>(file[4])) + "\n";
  expected += entries;
  check(r.status == (terminated ? 0 : 1), "print's status is not the list's");
  check(r.printed.out == expected, "print did not give exactly the list's entries");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzinput::Input in(data, size);
  const std::uint8_t mode = in.byte();
  const std::uint32_t image_size = in.u16() % 0x800U;
  if ((mode & 1) == 0) {
    fuzz_create(in, mode, image_size);
  } else {
    fuzz_inspect(in, mode, image_size);
  }
  return 0;
}
