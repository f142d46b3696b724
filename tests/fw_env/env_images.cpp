// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

#include "env_images.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace envtest {

std::string list_of(std::initializer_list<std::string_view> entries) {
  std::string list;
  for (std::string_view entry : entries) {
    list.append(entry);
    list.push_back('\0');
  }
  list.push_back('\0');
  return list;
}

Bytes make_image(std::uint32_t size, std::optional<std::uint8_t> flag, std::string_view area,
                 bool good_crc) {
  Bytes image(size, 0);
  const std::size_t data = flag ? 5 : 4;
  if (flag) image[4] = *flag;
  // An area longer than the space is cut here, which can lose its closing NUL.
  std::memcpy(image.data() + data, area.data(), std::min(area.size(), size - data));
  auto crc =
      static_cast<std::uint32_t>(crc32(0, image.data() + data, static_cast<uInt>(size - data)));
  if (!good_crc) crc = ~crc;
  // Low byte first: 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; ++i) image[i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return image;
}

void place_image(const std::string& file, std::uint64_t file_size, std::uint32_t offset,
                 const Bytes& image) {
  Bytes bytes = rlp::test::filled(static_cast<std::size_t>(file_size), 0xFF);
  // The image must end within file_size, because the copy does not grow the buffer.
  std::copy(image.begin(), image.end(), bytes.begin() + offset);
  rlp::test::write_file(file, bytes);
}

StoredCopy read_stored(const std::string& file, std::uint32_t offset, std::uint32_t size,
                       bool with_flag) {
  const Bytes bytes = rlp::test::read_file(file);
  StoredCopy copy;
  // Widening to 64 bits keeps the sum from wrapping; a short file yields the default copy, with
  // crc_ok false.
  if (bytes.size() < std::uint64_t{offset} + size) return copy;
  const std::uint8_t* image = bytes.data() + offset;
  const std::size_t data = with_flag ? 5 : 4;
  const std::uint32_t stored =
      image[0] | image[1] << 8 | image[2] << 16 | static_cast<std::uint32_t>(image[3]) << 24;
  copy.crc_ok = crc32(0, image + data, static_cast<uInt>(size - data)) == stored;
  copy.flag = with_flag ? image[4] : -1;
  copy.area.assign(reinterpret_cast<const char*>(image + data), size - data);
  // For a=1\0b=2\0\0, at moves 0, 4, 8 and stops on the empty entry. An unterminated last entry is
  // dropped.
  for (std::size_t at = 0; at < copy.area.size() && copy.area[at] != '\0';) {
    const std::size_t end = copy.area.find('\0', at);
    if (end == std::string::npos) break;
    copy.entries.push_back(copy.area.substr(at, end - at));
    at = end + 1;
  }
  return copy;
}

const char default_listing[] =
    "bootargs=\n"
    "bootcmd=bootm 21400000\n"
    "bootdelay=3\n"
    "baudrate=115200\n"
    "ethaddr=00:00:00:00:00:00\n"
    "ipaddr=192.168.0.100\n"
    "serverip=192.168.0.1\n"
    "gatewayip=192.168.0.1\n"
    "netmask=255.255.255.0\n"
    "bootfile=\"all.bin\"\n"
    "eeprom=n\n";

Outcome run(const std::function<int()>& command) {
  Outcome r;
  rlp::test::Capture cap;
  errno = 0;
  r.rc = command();
  // Saved before the captured output is fetched, which could change errno.
  r.err_no = errno;
  r.out = cap.out();
  r.err = cap.err();
  return r;
}

int call(int (*command)(int, char**), std::vector<std::string> args) {
  args.insert(args.begin(), "tool");
  std::vector<char*> argv;
  // These pointers refer into args, so args must not change until command returns.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return command(static_cast<int>(args.size()), argv.data());
}

Outcome run_argv(int (*command)(int, char**), std::vector<std::string> args) {
  return run([&] { return call(command, std::move(args)); });
}

}  // namespace envtest
