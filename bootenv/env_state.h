// Module-wide state of the boot-loader environment module and the routines
// its units share. Internal: nothing here is exported from the library.
#pragma once

#include <cstddef>
#include <cstdint>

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
// Two copies on one device whose reserved ranges overlap: one erase can hit both.
bool copies_share_erase_block();

// Flash block access on an open MTD descriptor.
int is_bad_block(int fd, std::uint8_t flash_type, std::uint64_t* block_start);
int read_blocks(int dev, int fd, void* buf, std::uint32_t count, std::uint32_t offset,
                std::uint8_t flash_type);
int write_blocks(int dev, int fd, const void* buf, std::uint32_t count, std::uint32_t offset,
                 std::uint8_t flash_type);

// Opens a copy's device node with `flags`; -1 after "Can't open NODE: REASON" when it
// cannot be opened.
int open_copy(int index, int flags);
// Copy transfer. mode is O_RDONLY (read the current copy) or O_RDWR (write the target copy).
int transfer_environment(int mode);
int read_copy(int fd);
int write_copy(int fd_current, int fd_target, int target);
// Returns 0 when the byte was written, else -1 (after its message when the seek or the
// write failed with an error); write_copy decides what a failure means.
int mark_obsolete(int dev, int fd, std::uint32_t position);

// Loading and the choice of the current copy.
int load_environment();
// The load after check_devices() has succeeded.
int load_checked_environment();
// The copy the loader chooses between two valid copies with flag bytes f0 and f1.
int choose_copy(flag_scheme_kind scheme, std::uint8_t f0, std::uint8_t f1);

// Variable commands.
char* match_variable(const char* name, char* entry);

}  // namespace bootenv
