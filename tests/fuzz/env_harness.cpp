// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

#include "env_harness.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flashsim.h"
#include "tool_io.h"

namespace fuzzenv {

namespace {

// Turns one fuzz input into flash image files, a config file and a simulator description, then
// judges those files after a command has run. prepare has to come first: it writes the files and
// keeps a copy of each image in g_prepared, which the two comparison functions read back against.
// Both take the Case that prepare filled, since it tells them how many copies exist and where they
// lie. argv_of turns the same Case into a command line.
constexpr std::uint32_t kErase = 0x1000;
constexpr std::uint32_t kDevSize = 0x4000;
// Copy 0 in block 0 (range of two blocks), copy 1 in block 2 of the other device.
constexpr std::uint32_t kCopyBlock[2] = {0, 2};

std::string file(const char* name) {
  return fuzzio::work_file(name);
}

void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  // The commands print their results; the fuzzer needs none of it.
  const int null_fd = open("/dev/null", O_WRONLY);
  // Replacing descriptor 1 itself lasts for the whole process, so doing it once is enough; if the
  // open failed, output stays where it was.
  if (null_fd >= 0) dup2(null_fd, 1);
}

void write_whole(const std::string& path, const void* bytes, std::size_t size) {
  fuzzio::write_file(path, std::string_view(static_cast<const char*>(bytes), size));
}

// Aborts on an unreadable file, so that a read failure cannot pass for a changed or an unchanged
// device.
std::vector<std::uint8_t> read_whole(const std::string& path) {
  std::string bytes;
  if (!fuzzio::read_file(path, bytes)) std::abort();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// A one-copy case refreshes only slot 0, so slot 1 may still hold an earlier input's image;
// comparisons must stay within the case's own copies.
std::vector<std::uint8_t> g_prepared[2];

}  // namespace

bool prepare(const std::uint8_t* data, std::size_t size, Case& out) {
  setup_once();
  if (size < 6) return false;
  const std::uint8_t mode = data[0];
  out = Case{};
  out.two_copies = (mode & 1) != 0;
  out.nand = (mode & 2) != 0;
  // NAND programs whole pages: keep the image at a page boundary there.
  out.offset = out.nand ? 0 : (data[1] & 0x0F) * 0x40U;
  // The header plus one byte, so the variable area is never empty.
  const std::uint32_t minimum = out.two_copies ? 6 : 5;
  const std::uint32_t room = kErase - out.offset;
  // The 12-bit raw value wraps into minimum..room, which keeps the image inside one erase block.
  // One copy at offset 0x40 has room 4032, so raw 4095 % 4028 = 67 gives 72 bytes.
  out.image_size = minimum + ((data[2] | (data[3] & 0x0F) << 8) % (room - minimum + 1));
  // The copies' flags differ only in the low four bits: data[4] = 1 with mode 0x30 gives 1 and 2.
  const std::uint8_t flags[2] = {data[4], static_cast<std::uint8_t>(data[4] ^ (mode >> 4))};
  std::size_t args_length = data[5];
  data += 6;
  size -= 6;
  if (args_length > size) args_length = size;

  // Arguments: NUL-separated, at most five.
  std::string text(reinterpret_cast<const char*>(data), args_length);
  // The <= lets a trailing NUL yield a final empty argument: "a\0" becomes "a" and "".
  for (std::size_t at = 0; at <= text.size() && out.args.size() < 5;) {
    const std::size_t end = text.find('\0', at);
    out.args.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // The loop turns an empty text into one empty argument; here it has to mean no arguments.
  if (args_length == 0) out.args.clear();
  data += args_length;
  size -= args_length;

  // The rest is the variable area of copy 0; copy 1 holds it reversed. Bit 2 and 3 of
  // the mode spoil the CRC of a copy.
  const std::uint32_t header = out.two_copies ? 5 : 4;
  const std::uint32_t area = out.image_size - header;
  for (int copy = 0; copy < (out.two_copies ? 2 : 1); ++copy) {
    std::vector<std::uint8_t> device(kDevSize, 0xFF);
    std::uint8_t* image = device.data() + kCopyBlock[copy] * kErase + out.offset;
    std::memset(image, 0, out.image_size);
    // Input shorter than the area leaves zeros behind it; from longer input copy 0 takes the head
    // and copy 1 the tail, backwards.
    for (std::uint32_t i = 0; i < area && i < size; ++i) {
      image[header + i] = copy == 0 ? data[i] : data[size - 1 - i];
    }
    if (out.two_copies) image[4] = flags[copy];
    // Starts after the header, so the flag byte is not covered by the CRC.
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, image + header, area));
    if ((mode & (4 << copy)) != 0) crc = ~crc;
    std::memcpy(image, &crc, sizeof crc);
    write_whole(file(copy == 0 ? "mtd0.img" : "mtd1.img"), device.data(), device.size());
    g_prepared[copy] = device;
  }

  char config[256];
  const int used = std::snprintf(config, sizeof config, "/dev/mtd0 0x%x 0x%x 0x%x 2\n",
                                 kCopyBlock[0] * kErase + out.offset, out.image_size, kErase);
  if (out.two_copies) {
    std::snprintf(config + used, sizeof config - static_cast<std::size_t>(used),
                  "/dev/mtd1 0x%x 0x%x 0x%x 2\n", kCopyBlock[1] * kErase + out.offset,
                  out.image_size, kErase);
  }
  write_whole(file("fw_env.config"), config, std::strlen(config));

  char desc[1024];
  const char* type = out.nand ? "type=4 page=0x200" : "type=3";
  std::snprintf(desc, sizeof desc,
                "map /etc/fw_env.config %s\n"
                "device /dev/mtd0 file=%s %s size=0x%x erase=0x%x\n"
                "device /dev/mtd1 file=%s %s size=0x%x erase=0x%x\n",
                file("fw_env.config").c_str(), file("mtd0.img").c_str(), type, kDevSize, kErase,
                file("mtd1.img").c_str(), type, kDevSize, kErase);
  if (flashsim_load_text(desc) != 0) std::abort();
  return true;
}

// The pointers borrow the strings in c.args, so c must outlive the result and its args must not
// change meanwhile.
std::vector<char*> argv_of(Case& c) {
  std::vector<char*> argv;
  static char program[] = "fuzz";
  argv.push_back(program);
  for (std::string& arg : c.args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

bool devices_unchanged(const Case& c) {
  for (int copy = 0; copy < (c.two_copies ? 2 : 1); ++copy) {
    if (read_whole(file(copy == 0 ? "mtd0.img" : "mtd1.img")) != g_prepared[copy]) return false;
  }
  return true;
}

void check_outside_untouched(const Case& c) {
  for (int copy = 0; copy < (c.two_copies ? 2 : 1); ++copy) {
    const std::vector<std::uint8_t> now = read_whole(file(copy == 0 ? "mtd0.img" : "mtd1.img"));
    // Equal sizes must be settled first, because the loop below indexes both buffers with one
    // counter.
    if (now.size() != g_prepared[copy].size()) __builtin_trap();
    const std::uint32_t start = kCopyBlock[copy] * kErase + c.offset;
    for (std::uint32_t i = 0; i < now.size(); ++i) {
      // The end is exclusive: copy 1 at offset 0x40 with 72 bytes exempts 0x2040 to 0x2087.
      if (i >= start && i < start + c.image_size) continue;
      if (now[i] != g_prepared[copy][i]) __builtin_trap();
    }
  }
}

}  // namespace fuzzenv
