// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// What the environment benchmarks share: simulated devices holding a valid image of a
// given size and layout, the commands as the benchmarks call them, and two floors of
// the work a command cannot avoid on the same devices.
//
//   bare floor: per copy open, MEMGETINFO, the reads the module must make (one read on
//               NOR; a bad-block test and a read per erase block on NAND), close and
//               zlib's crc32 over the variable area; then the lookup of the variable
//               (getenv) or the listing written to stdout in one call (printenv).
//   full floor: the bare floor plus what every command must do before it reads flash:
//               one open, read and close of the configuration file and one stat of
//               each configured device node.
//   lock floor: the full floor with the cross-process lock: the first configured node
//               opened, locked with one flock (shared) and closed at the end: the least
//               a command with that lock can do.
//
// Both floors read into fresh heap buffers without clearing them.
#pragma once

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fw_env.h"
#include "test_support.h"

namespace bench {

enum class layout { nor1, nor2, nand1, nand2 };
constexpr layout kLayouts[] = {layout::nor1, layout::nor2, layout::nand1, layout::nand2};

constexpr const char* layout_name(layout l) {
  switch (l) {
    case layout::nor1:
      return "nor1";
    case layout::nor2:
      return "nor2";
    case layout::nand1:
      return "nand1";
    case layout::nand2:
      return "nand2";
  }
  return "?";
}
inline bool parse_layout(const char* text, layout& out) {
  for (const layout l : kLayouts) {
    if (std::strcmp(text, layout_name(l)) == 0) {
      out = l;
      return true;
    }
  }
  return false;
}
constexpr bool is_nand(layout l) {
  return l == layout::nand1 || l == layout::nand2;
}
constexpr int copies_of(layout l) {
  return l == layout::nor2 || l == layout::nand2 ? 2 : 1;
}

constexpr std::uint32_t kNorErase = 0x10000;
constexpr std::uint32_t kNandErase = 0x20000;
constexpr std::uint32_t kNandPage = 0x800;

constexpr std::uint32_t kSizes[] = {0x1000, 0x4000, 0x10000, 0x40000, 0x100000};
constexpr int kSizeSweepVariables = 40;  // about 1.6 KiB of list

constexpr const char* kNodes[] = {"/dev/mtd0", "/dev/mtd1"};
constexpr const char* kConfigPath = "/etc/fw_env.config";

inline std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

inline std::string variable_name(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "var%04d", index);
  return name;
}

// A list of `count` variables of about 40 bytes each.
inline std::string variable_list(int count) {
  std::string list;
  for (int i = 0; i < count; ++i) {
    list += variable_name(i) + "=value-" + std::to_string(i) + "-abcdefghijklmnopqrstuvw";
    list.push_back('\0');
  }
  list.push_back('\0');
  return list;
}

// Devices of the layout, each range exactly the erase blocks the image needs, every
// copy valid (with two copies, copy 0 is current) and holding the same list.
struct world {
  layout shape;
  std::uint32_t image_size;
  int variables;
  std::string list;
  std::string last_name;
  rlp::test::TempDir dir;
  rlp::test::World sim{dir};

  world(layout l, std::uint32_t size, int count)
      : shape(l),
        image_size(size),
        variables(count),
        list(variable_list(count)),
        last_name(variable_name(count - 1)) {
    const std::uint32_t erase = is_nand(l) ? kNandErase : kNorErase;
    const std::uint32_t blocks = (size + erase - 1) / erase;
    const std::uint64_t device_size = std::uint64_t{blocks} * erase;
    std::string config;
    for (int copy = 0; copy < copies_of(l); ++copy) {
      const std::string node = kNodes[copy];
      if (is_nand(l)) {
        sim.nand(node, device_size, erase, kNandPage);
      } else {
        sim.nor(node, device_size, erase);
      }
      config += node + " 0x0 " + hex(size) + " " + hex(erase) + " " + hex(blocks) + "\n";
      place(node, device_size, copy);
    }
    sim.config(config);
    sim.load();
  }

  std::uint32_t data_offset() const { return copies_of(shape) == 2 ? 5 : 4; }

  void place(const std::string& node, std::uint64_t device_size, int copy) const {
    const std::size_t data = data_offset();
    rlp::test::Bytes bytes = rlp::test::filled(static_cast<std::size_t>(device_size), 0xFF);
    std::fill_n(bytes.begin(), image_size, 0);
    if (copies_of(shape) == 2) {
      // NOR: copy 0 active, copy 1 obsolete; NAND: copy 0 has the higher counter.
      bytes[4] = static_cast<std::uint8_t>(is_nand(shape) ? 5 - copy : 1 - copy);
    }
    std::memcpy(bytes.data() + data, list.data(), std::min(list.size(), image_size - data));
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, bytes.data() + data, static_cast<uInt>(image_size - data)));
    std::memcpy(bytes.data(), &crc, sizeof crc);
    rlp::test::write_file(sim.image(node), bytes);
  }
};

// ------------------------------------------------------------------ the floors

// Reads one copy as the module must and tells whether its CRC matches.
inline bool floor_read_copy(const char* node, std::uint8_t* image, std::uint32_t size,
                            std::uint32_t data_offset) {
  const int fd = open(node, O_RDONLY);
  if (fd < 0) std::abort();
  mtd_info_user info = {};
  if (ioctl(fd, MEMGETINFO, &info) != 0) std::abort();
  if (info.type == MTD_NANDFLASH) {
    for (std::uint32_t done = 0; done < size; done += info.erasesize) {
      loff_t block = done;
      if (ioctl(fd, MEMGETBADBLOCK, &block) != 0) std::abort();
      const std::uint32_t length = std::min(info.erasesize, size - done);
      if (lseek(fd, done, SEEK_SET) < 0 || read(fd, image + done, length) != length) {
        std::abort();
      }
    }
  } else if (lseek(fd, 0, SEEK_SET) < 0 || read(fd, image, size) != size) {
    std::abort();
  }
  close(fd);
  std::uint32_t stored = 0;
  std::memcpy(&stored, image, sizeof stored);
  return static_cast<std::uint32_t>(crc32(0, image + data_offset, size - data_offset)) == stored;
}

// The value of `name` in a terminated list, copied out as getenv must; null if absent.
inline const char* floor_lookup(const char* area, const std::string& name) {
  static char value[256];
  for (const char* entry = area; *entry != '\0'; entry += std::strlen(entry) + 1) {
    if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') {
      const char* found = entry + name.size() + 1;
      const std::size_t length = std::min(std::strlen(found), sizeof value - 1);
      std::memcpy(value, found, length);
      value[length] = '\0';
      return value;
    }
  }
  return nullptr;
}

// The listing as printenv writes it (entries ended by newlines), in one write to stdout.
inline void floor_listing(char* area) {
  std::size_t length = 0;
  while (area[length] != '\0') {
    length += std::strlen(area + length);
    area[length++] = '\n';
  }
  std::fwrite(area, 1, length, stdout);
}

enum class floor_kind { bare, full, locked };

// The unavoidable work of getenv (print false) or printenv (print true).
inline void run_floor(const world& w, floor_kind kind, bool print) {
  const int copies = copies_of(w.shape);
  int lock_fd = -1;
  if (kind != floor_kind::bare) {
    char config[512];
    const int config_fd = open(kConfigPath, O_RDONLY);
    if (config_fd < 0 || read(config_fd, config, sizeof config) <= 0) std::abort();
    close(config_fd);
    for (int copy = 0; copy < copies; ++copy) {
      struct stat info {};
      if (stat(kNodes[copy], &info) != 0) std::abort();
    }
    if (kind == floor_kind::locked) {
      lock_fd = open(kNodes[0], O_RDONLY | O_CLOEXEC);
      if (lock_fd < 0 || flock(lock_fd, LOCK_SH) != 0) std::abort();
    }
  }
  const std::uint32_t data_offset = w.data_offset();
  auto* image = static_cast<std::uint8_t*>(std::malloc(w.image_size));
  bool valid = floor_read_copy(kNodes[0], image, w.image_size, data_offset);
  if (copies == 2) {
    auto* second = static_cast<std::uint8_t*>(std::malloc(w.image_size));
    valid = floor_read_copy(kNodes[1], second, w.image_size, data_offset) && valid;
    std::free(second);
  }
  if (!valid) std::abort();
  char* area = reinterpret_cast<char*>(image + data_offset);
  if (print) {
    floor_listing(area);
  } else if (floor_lookup(area, w.last_name) == nullptr) {
    std::abort();
  }
  std::free(image);
  if (lock_fd >= 0) close(lock_fd);
}

// ------------------------------------------------------------------ the commands

enum class command { getenv, printenv, setenv };

inline void run_command(command c, const world& w) {
  switch (c) {
    case command::getenv:
      if (fw_getenv(w.last_name.c_str()) == nullptr) std::abort();
      break;
    case command::printenv: {
      char* argv[] = {const_cast<char*>("fw_printenv"), nullptr};
      if (fw_printenv(1, argv) != 0) std::abort();
      break;
    }
    case command::setenv: {
      std::string name = w.last_name;
      char* argv[] = {const_cast<char*>("fw_setenv"), name.data(),
                      const_cast<char*>("value-changed"), nullptr};
      if (fw_setenv(3, argv) != 0) std::abort();
      break;
    }
  }
}

// Sends standard output to /dev/null for the life of the object.
struct null_stdout {
  int saved;
  null_stdout() {
    std::fflush(stdout);
    saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~null_stdout() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
  null_stdout(const null_stdout&) = delete;
  null_stdout& operator=(const null_stdout&) = delete;
};

}  // namespace bench
