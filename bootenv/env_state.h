// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Module-wide state of the boot-loader environment module and the routines
// its units share. Internal: nothing here is exported from the library.
#pragma once

#include <mtd/mtd-user.h>

#include <cstddef>
#include <cstdint>

#include "heap_array.h"

namespace bootenv {

inline constexpr std::size_t device_path_capacity = 16;  // 15 characters and the NUL
inline constexpr char config_file_path[] = "/etc/fw_env.config";

// One configured copy of the environment.
struct env_device {
  char path[device_path_capacity];  // device node, NUL-terminated
  std::uint32_t offset;             // position of the image within the device
  std::uint32_t image_size;         // CRC word, flag byte (two copies) and variable area
  std::uint32_t erase_size;         // one erase block, a power of two
  std::uint32_t block_count;        // erase blocks reserved for the copy, from offset's block
  std::uint8_t flash_type;          // MTD type from MEMGETINFO, set when the copy is read
};

// How the two copies' flag bytes are read and written.
enum class flag_scheme_kind : int {
  none = 0,             // one copy, no flag byte
  active_obsolete = 1,  // NOR: the copy written last is 1, the superseded one 0
  counter = 2,          // NAND: write counter modulo 256
};

// The image held in memory.
struct environment {
  std::uint8_t* image;  // heap buffer of the current copy's image_size bytes
  std::uint32_t* crc;   // image offset 0
  std::uint8_t* flag;   // image offset 4, null with one copy
  char* data;           // variable area: offset 5 with two copies, 4 with one
  flag_scheme_kind flag_scheme;
};

inline constexpr std::uint32_t crc_size = 4;
// Every device position a copy may use, the top of its range and the end of its image
// included, lies at or below this: seeks take signed 32-bit offsets.
inline constexpr std::uint64_t device_position_limit = 0x80000000U;
inline constexpr std::uint32_t flag_size = 1;

// The definitions are constinit; the checker of this clang-tidy version mistakes
// extern declarations in a header for dynamically initialised statics.
// NOLINTBEGIN(bugprone-dynamic-static-initializers)
extern env_device device_table[2];
extern int redundant;     // configured copies minus one
extern int current_copy;  // index into device_table of the copy in use
extern const std::uint8_t active_flag;
extern const std::uint8_t obsolete_flag;
extern environment env_state;
// NOLINTEND(bugprone-dynamic-static-initializers)

// Configuration and layout. read_device_config reads only a regular file, at most 64 KiB
// of it before two lines are accepted, and refuses a copy that reaches past
// device_position_limit; it prints nothing.
int read_device_config(const char* path);
// "Cannot parse config file: ..." for the last read_device_config's failure (errno,
// or the line it refused); returns -1.
int report_config_failure();
// The configuration read, then a stat of each configured node; -1 after one message.
int check_devices();
// The same, saying in `failed` which step a failure came from.
enum class device_check_step : std::uint8_t { configuration, nodes };
int check_devices(device_check_step& failed);
std::uint32_t env_data_size();

// The device behind a configured node, as the device check found it.
struct node_identity {
  bool character;        // a character device: `device` is its device number
  std::uint64_t device;  // otherwise the file system's device number ...
  std::uint64_t inode;   // ... and the file's inode
};

// The first position of an erase block: a position masked with the two's complement
// of the (power of two) erase-block size.
constexpr std::uint32_t align_down(std::uint32_t position, std::uint32_t erase_size) {
  return position & (0U - erase_size);
}
// The erase blocks reserved for a copy: from its offset's block to the top of the range.
constexpr std::uint64_t range_start(const env_device& entry) {
  return align_down(entry.offset, entry.erase_size);
}
constexpr std::uint64_t range_top(const env_device& entry) {
  return range_start(entry) + std::uint64_t{entry.block_count} * entry.erase_size;
}
// Two copies on one device (the same device number of the node, or the same file).
bool copies_on_one_device();
// Two copies on one device whose reserved ranges overlap: one erase can hit both.
bool copies_share_erase_block();

// Flash block access on an open MTD descriptor.
int is_bad_block(int fd, std::uint8_t flash_type, std::uint64_t* block_start);
int read_blocks(int dev, int fd, void* buf, std::uint32_t count, std::uint32_t offset,
                std::uint8_t flash_type);
int write_blocks(int dev, int fd, const void* buf, std::uint32_t count, std::uint32_t offset,
                 std::uint8_t flash_type);

// Opens a copy's device node with `flags` and O_CLOEXEC; -1 after "Can't open NODE: REASON"
// when it cannot be opened.
int open_copy(int index, int flags);
// Copy transfer. mode is O_RDONLY (read the current copy) or O_RDWR (write the target copy).
int transfer_environment(int mode);
int read_copy(int fd);
int write_copy(int fd_current, int fd_target, int target);
// Returns 0 when the byte was written, else -1 (after its message when the seek or the
// write failed with an error); write_copy decides what a failure means.
int mark_obsolete(int dev, int fd, std::uint32_t position);

// Loading and the choice of the current copy (the commands load with load_environment,
// session.h).
// Forgets the loaded image: env_state then points at no buffer. The caller frees the
// image when it owns it.
void clear_environment();
// The copy the loader chooses between two valid copies with flag bytes f0 and f1.
int choose_copy(flag_scheme_kind scheme, std::uint8_t f0, std::uint8_t f1);

// Why a load took the copy it took.
enum class load_reason : std::uint8_t {
  not_loaded,       // the load failed before it chose
  single_valid,     // one copy, CRC right
  single_defaults,  // one copy, CRC wrong: the default environment in its buffer
  only_copy0_valid,
  only_copy1_valid,
  neither_valid,  // two copies, both CRCs wrong: the defaults in copy 0's buffer
  by_flags,       // both valid: `flag_rule` says which rule of the scheme decided
};
// The rules by which the flag bytes f0 and f1 of two valid copies decide, in the order
// they are tried.
enum class flag_rule : std::uint8_t {
  none,
  active_obsolete,      // f0 1, f1 0: copy 0
  obsolete_active,      // f0 0, f1 1: copy 1
  equal,                // copy 0
  copy0_erased,         // f0 0xFF: copy 0
  copy1_erased,         // f1 0xFF: copy 1
  other_pair,           // copy 0
  counter_wrap_to_1,    // f0 255, f1 0: copy 1
  counter_wrap_to_0,    // f0 0, f1 255: copy 0
  counter_1_newer,      // f1 > f0: copy 1
  counter_0_not_older,  // f0 >= f1: copy 0
};
// What a load found, for a caller that reports on it (the health check): each copy's
// bytes as read, before any default environment was put over them, whether its CRC was
// right, and why the current copy was chosen. The commands keep none of this.
struct loaded_copy {
  rlp::heap_array<std::uint8_t> image;  // the bytes read, none when the copy was not read
  std::uint32_t size = 0;
  bool valid = false;
};
struct load_record {
  loaded_copy copies[2];
  load_reason reason = load_reason::not_loaded;
  flag_rule rule = flag_rule::none;

  // Keeps the bytes of copy `index` as read; false after "Not enough memory for
  // environment (N bytes)" when the memory cannot be had.
  bool keep(int index, const std::uint8_t* image, std::uint32_t size, bool valid);
};
// The commands' load after check_devices() has succeeded (and the lock is held), recording
// what it found; env_state is left as the commands' load leaves it.
int load_checked_environment(load_record& record);
// The MTD information of each copy's device, as the last read of the copy found it
// (MEMGETINFO); only `type` decides anything.
extern mtd_info_user device_info[2];  // NOLINT(bugprone-dynamic-static-initializers)

// Variable commands.
char* match_variable(const char* name, char* entry);

}  // namespace bootenv
