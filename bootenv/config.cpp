// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The configuration file, the device table and the layout of the image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "env_state.h"
#include "unique_fd.h"

namespace bootenv {

// Module-wide state: constant-initialised, so nothing runs when the library is loaded.
constinit env_device device_table[2] = {};
constinit int redundant = 0;
constinit int current_copy = 0;
constinit const std::uint8_t active_flag = 1;
constinit const std::uint8_t obsolete_flag = 0;
constinit environment env_state = {};

namespace {

// What identifies the device behind each configured node, from the device check's stat.
constinit node_identity device_nodes[std::size(device_table)] = {};

// A line is taken in pieces of at most 127 characters, the newline included, as
// fgets with a 128-byte buffer takes it; a longer line arrives in pieces.
constexpr std::size_t line_buffer_size = 128;
constexpr std::size_t max_piece_length = line_buffer_size - 1;
// The file is read in chunks of this size; a configuration rarely needs a second one.
constexpr std::size_t read_chunk_size = 2048;
static_assert(read_chunk_size >= 2 * line_buffer_size, "one refill must complete a piece");

// More than a configuration needs before its two lines, and a bound on what a command
// reads when the file is not what it should be (endless, or megabytes of comments).
constexpr std::uint32_t max_config_read = 64 * 1024;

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

// Why the last configuration read failed, when errno alone cannot say it.
enum class refusal_kind : std::uint8_t { none, not_regular, beyond_limit };
struct config_refusal {
  refusal_kind kind;
  unsigned line;
  std::uint64_t end;
  char path[device_path_capacity];
};
constinit config_refusal refusal = {};

// Moves an accepted line into its entry. Refuses what the entry cannot hold
// exactly: a longer path, a value outside 32 bits (negative ones included) or an
// erase size that is not a power of two; and a copy whose erase blocks or image reach
// past 2^31, where seeks (signed 32-bit) and erase requests (32-bit) would wrap to
// the start of the device, over the boot loader.
bool store_line(const config_line& line, unsigned line_number, env_device& entry) {
  if (line.path_length > max_path_length) return false;
  std::uint32_t values[number_count] = {0, 0, 0, 1};
  for (int i = 0; i + 1 < line.fields; ++i) {
    const number_field& number = line.numbers[i];
    if (number.negative || number.value > max_field_value) return false;
    values[i] = static_cast<std::uint32_t>(number.value);
  }
  if (!is_power_of_two(values[2])) return false;
  const std::uint64_t range_end =
      std::uint64_t{align_down(values[0], values[2])} + std::uint64_t{values[3]} * values[2];
  const std::uint64_t image_end = std::uint64_t{values[0]} + values[1];
  const std::uint64_t end = range_end > image_end ? range_end : image_end;
  if (end > device_position_limit) {
    refusal.kind = refusal_kind::beyond_limit;
    refusal.line = line_number;
    refusal.end = end;
    std::memcpy(refusal.path, line.path, line.path_length);
    refusal.path[line.path_length] = '\0';
    return false;
  }
  std::memcpy(entry.path, line.path, line.path_length);
  entry.path[line.path_length] = '\0';
  entry.offset = values[0];
  entry.image_size = values[1];
  entry.erase_size = values[2];
  entry.block_count = values[3];
  return true;
}

// Hands out an open file in the pieces described above, reading it in chunks. A read
// that returns less than it asked for ends the file, as it does for a regular file; a
// failing read ends it too. No piece is handed out from beyond the first
// max_config_read bytes: a file that goes on past them is too large.
class piece_reader {
 public:
  explicit piece_reader(int fd) : fd_(fd) {}

  // The next piece, NUL-terminated, in `line`; false at the end of the file, and when
  // the next piece would reach past the bound (too_large() then tells).
  bool next(char (&line)[line_buffer_size]) {
    std::size_t length = piece_length();
    if (length == 0 && !at_end_) {
      refill();
      length = piece_length();
    }
    if (length == 0) return false;
    std::memcpy(line, buffer_ + begin_, length);
    line[length] = '\0';
    begin_ += length;
    line_number_ = next_line_;
    if (line[length - 1] == '\n') ++next_line_;
    return true;
  }

  bool too_large() const { return too_large_; }
  // The line of the file, counted from 1, in which the last piece handed out began.
  unsigned line_number() const { return line_number_; }

 private:
  // The length of the next piece held whole in the buffer, or 0 when more must be read
  // first (or nothing is left).
  std::size_t piece_length() const {
    const std::size_t available = end_ - begin_;
    const std::size_t scanned = available < max_piece_length ? available : max_piece_length;
    const void* newline = std::memchr(buffer_ + begin_, '\n', scanned);
    if (newline != nullptr) {
      return static_cast<std::size_t>(static_cast<const char*>(newline) - (buffer_ + begin_)) + 1;
    }
    // The bytes before the bound do not end a line that goes on after it.
    if (too_large_ && available < max_piece_length) return 0;
    return available >= max_piece_length || at_end_ ? scanned : 0;
  }

  void refill() {
    const std::size_t kept = end_ - begin_;
    std::memmove(buffer_, buffer_ + begin_, kept);
    begin_ = 0;
    end_ = kept;
    const std::size_t room = sizeof buffer_ - kept;
    const std::uint32_t left = max_config_read - total_;
    // At the bound, one byte more tells whether the file goes on.
    const std::size_t wanted = left == 0 ? 1 : (room < left ? room : left);
    const ssize_t got = read(fd_, buffer_ + kept, wanted);
    if (left == 0) {
      too_large_ = got > 0;
      at_end_ = true;
      return;
    }
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      total_ += static_cast<std::uint32_t>(got);
    }
    if (got < 0 || static_cast<std::size_t>(got) < wanted) at_end_ = true;
  }

  int fd_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint32_t total_ = 0;
  unsigned line_number_ = 0;
  unsigned next_line_ = 1;
  bool at_end_ = false;
  bool too_large_ = false;
  char buffer_[read_chunk_size];
};

int parse_device_config(int fd) {
  // Only a regular file: a FIFO, a socket or a device (/dev/zero) has no end that a
  // configuration read could rely on.
  struct stat info;  // NOLINT(cppcoreguidelines-pro-type-member-init): fstat fills it
  if (fstat(fd, &info) != 0) return -1;
  if (!S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) {
      errno = EISDIR;
    } else {
      refusal.kind = refusal_kind::not_regular;
      errno = EINVAL;
    }
    return -1;
  }
  piece_reader reader(fd);
  int accepted = 0;
  char line[line_buffer_size];
  while (accepted < 2 && reader.next(line)) {
    if (line[0] == '#') continue;
    const config_line scanned = scan_line(line);
    if (scanned.fields < min_fields) continue;  // short and empty lines
    if (!store_line(scanned, reader.line_number(), device_table[accepted])) {
      errno = EINVAL;
      return -1;
    }
    ++accepted;
  }
  if (reader.too_large()) {
    errno = EFBIG;
    return -1;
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

[[gnu::always_inline]] inline int check_device_nodes() {
  for (int i = 0; i <= redundant; ++i) {
    struct stat info {};
    const char* reason = nullptr;
    if (stat(device_table[i].path, &info) != 0) {
      reason = std::strerror(errno);
    } else if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
      // A later plain open() of a FIFO would wait for a writer without end.
      errno = ENODEV;
      reason = S_ISFIFO(info.st_mode) ? "Is a FIFO" : "Is a socket";
    }
    if (reason != nullptr) {
      (void)std::fprintf(stderr, "Cannot access MTD device %s: %s\n", device_table[i].path, reason);
      return -1;
    }
    // An MTD node is a character device, named by its device number; a file that stands
    // in for flash is named by its file system and inode.
    const bool character = S_ISCHR(info.st_mode);
    device_nodes[i] = {character, character ? info.st_rdev : info.st_dev,
                       character ? 0 : info.st_ino};
  }
  return 0;
}

}  // namespace

int read_device_config(const char* path) {
  refusal.kind = refusal_kind::none;
  // Non-blocking, so that a FIFO put in its place cannot hold the command in open().
  rlp::unique_fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return -1;
  const int result = parse_device_config(fd.get());
  const int saved = errno;
  fd.reset();
  errno = saved;
  return result;
}

int report_config_failure() {
  if (refusal.kind == refusal_kind::beyond_limit) {
    (void)std::fprintf(
        stderr, "Cannot parse config file: line %u: copy on %s ends at 0x%llx, past 0x80000000\n",
        refusal.line, refusal.path, static_cast<unsigned long long>(refusal.end));
  } else {
    (void)std::fprintf(
        stderr, "Cannot parse config file: %s\n",
        refusal.kind == refusal_kind::not_regular ? "Not a regular file" : std::strerror(errno));
  }
  return -1;
}

namespace {

[[gnu::always_inline]] inline int check_devices_in_steps(device_check_step& failed) {
  failed = device_check_step::configuration;
  if (read_device_config(config_file_path) != 0) return report_config_failure();
  failed = device_check_step::nodes;
  return check_device_nodes();
}

}  // namespace

int check_devices() {
  device_check_step failed;
  return check_devices_in_steps(failed);
}

int check_devices(device_check_step& failed) {
  return check_devices_in_steps(failed);
}

namespace {

[[gnu::always_inline]] inline bool both_copies_on_one_device() {
  if (redundant == 0) return false;
  const node_identity& a = device_nodes[0];
  const node_identity& b = device_nodes[1];
  return a.character == b.character && a.device == b.device && a.inode == b.inode;
}

}  // namespace

bool copies_on_one_device() {
  return both_copies_on_one_device();
}

bool copies_share_erase_block() {
  if (!both_copies_on_one_device()) return false;
  const env_device& first = device_table[0];
  const env_device& second = device_table[1];
  return range_start(first) < range_top(second) && range_start(second) < range_top(first);
}

std::uint32_t env_data_size() {
  return device_table[current_copy].image_size - crc_size - (redundant != 0 ? flag_size : 0);
}

}  // namespace bootenv
