// The configuration file, the device table and the layout of the image.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "env_state.h"

namespace bootenv {

// Module-wide state: constant-initialised, so nothing runs when the library is loaded.
constinit env_device device_table[2] = {};
constinit int redundant = 0;
constinit int current_copy = 0;
constinit const std::uint8_t active_flag = 1;
constinit const std::uint8_t obsolete_flag = 0;
constinit environment env_state = {};

namespace {

// fgets reads at most 127 characters at a time; a longer line arrives in pieces.
constexpr int line_buffer_size = 128;

constexpr std::size_t max_path_length = device_path_capacity - 1;
constexpr std::uint64_t max_field_value = 0xFFFFFFFFU;

// The characters scanf skips between fields.
constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

struct number_field {
  std::uint64_t value;  // saturates just above the 32-bit range
  bool negative;
};

// One hexadecimal number as scanf's %lx takes it: blanks, an optional sign, an
// optional 0x, then digits. A lone "0x" converts to 0. Returns the position after
// the number, or null when nothing converts.
const char* scan_hex(const char* p, number_field& out) {
  p = skip_blanks(p);
  out = {0, false};
  if (*p == '+' || *p == '-') {
    out.negative = *p == '-';
    ++p;
  }
  bool converted = false;
  if (*p == '0') {
    converted = true;
    ++p;
    if (*p == 'x' || *p == 'X') ++p;
  }
  for (int digit = hex_digit_value(*p); digit >= 0; digit = hex_digit_value(*++p)) {
    converted = true;
    if (out.value <= max_field_value) out.value = out.value * 16 + static_cast<unsigned>(digit);
  }
  return converted ? p : nullptr;
}

constexpr int number_count = 4;  // offset, image size, erase size, block count
constexpr int min_fields = 4;    // the path and three numbers; the block count may be left out

// A line scanned in the manner of "%s %lx %lx %lx %lx".
struct config_line {
  const char* path;
  std::size_t path_length;
  number_field numbers[number_count];
  int fields;  // fields converted, the path included
};

config_line scan_line(const char* line) {
  config_line scanned = {};
  const char* p = skip_blanks(line);
  if (*p == '\0') return scanned;
  scanned.path = p;
  while (*p != '\0' && !is_blank(*p)) ++p;
  scanned.path_length = static_cast<std::size_t>(p - scanned.path);
  scanned.fields = 1;
  for (number_field& number : scanned.numbers) {
    p = scan_hex(p, number);
    if (p == nullptr) break;
    ++scanned.fields;
  }
  return scanned;
}

constexpr bool is_power_of_two(std::uint32_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

// Moves an accepted line into its entry. Refuses what the entry cannot hold
// exactly: a longer path, a value outside 32 bits (negative ones included) or an
// erase size that is not a power of two.
bool store_line(const config_line& line, env_device& entry) {
  if (line.path_length > max_path_length) return false;
  std::uint32_t values[number_count] = {0, 0, 0, 1};
  for (int i = 0; i + 1 < line.fields; ++i) {
    const number_field& number = line.numbers[i];
    if (number.negative || number.value > max_field_value) return false;
    values[i] = static_cast<std::uint32_t>(number.value);
  }
  if (!is_power_of_two(values[2])) return false;
  std::memcpy(entry.path, line.path, line.path_length);
  entry.path[line.path_length] = '\0';
  entry.offset = values[0];
  entry.image_size = values[1];
  entry.erase_size = values[2];
  entry.block_count = values[3];
  return true;
}

struct file_closer {
  std::FILE* file;
  explicit file_closer(std::FILE* opened) : file(opened) {}
  file_closer(const file_closer&) = delete;
  file_closer& operator=(const file_closer&) = delete;
  ~file_closer() { static_cast<void>(std::fclose(file)); }
};

}  // namespace

int read_device_config(const char* path) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return -1;
  const file_closer closer{file};

  int accepted = 0;
  char line[line_buffer_size];
  while (accepted < 2 && std::fgets(line, line_buffer_size, file) != nullptr) {
    if (line[0] == '#') continue;
    const config_line scanned = scan_line(line);
    if (scanned.fields < min_fields) continue;  // short and empty lines
    if (!store_line(scanned, device_table[accepted])) {
      errno = EINVAL;
      return -1;
    }
    ++accepted;
  }

  redundant = accepted - 1;
  if (accepted == 0) {
    errno = EINVAL;
    return -1;
  }
  // The smallest usable image: the CRC word, the flag byte with two copies, and
  // room for the NUL that ends an empty list.
  const std::uint32_t min_image_size = crc_size + (redundant != 0 ? flag_size : 0) + 1;
  for (int i = 0; i < accepted; ++i) {
    if (device_table[i].image_size < min_image_size) {
      errno = EINVAL;
      return -1;
    }
  }
  return 0;
}

int check_devices() {
  if (read_device_config(config_file_path) != 0) {
    static_cast<void>(std::fprintf(stderr, "Cannot parse config file: %s\n", std::strerror(errno)));
    return -1;
  }
  for (int i = 0; i <= redundant; ++i) {
    struct stat info {};
    if (stat(device_table[i].path, &info) != 0) {
      static_cast<void>(std::fprintf(stderr, "Cannot access MTD device %s: %s\n",
                                     device_table[i].path, std::strerror(errno)));
      return -1;
    }
  }
  return 0;
}

std::uint32_t env_data_size() {
  return device_table[current_copy].image_size - crc_size - (redundant != 0 ? flag_size : 0);
}

}  // namespace bootenv
