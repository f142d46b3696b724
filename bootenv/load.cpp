// Loading the environment: both copies read and checked, the current one chosen, the
// built-in default environment as the fallback.
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "env_state.h"
#include "fw_env.h"

// Loads the environment into env_state and leaves current_copy naming the copy in use.
// load_checked_environment reads the first copy, then either validates it alone or has
// load_two_copies read the second and choose between them. A bad CRC does not fail the load as
// long as the defaults fit; a failed read or unsuitable flash types do. Buffers belong to
// image_buffer objects until success, when the chosen one is released to env_state. The order
// matters, because env_data_size and the transfer depend on current_copy.
#define FW_ENV_EXPORT __attribute__((visibility("default")))

// Eleven entries, each ended by a NUL; the literal's own NUL closes the list.
extern "C" {

FW_ENV_EXPORT constinit char default_environment[] =
    "bootargs=\0"
    "bootcmd=bootm 21400000\0"
    "bootdelay=3\0"
    "baudrate=115200\0"
    "ethaddr=00:00:00:00:00:00\0"
    "ipaddr=192.168.0.100\0"
    "serverip=192.168.0.1\0"
    "gatewayip=192.168.0.1\0"
    "netmask=255.255.255.0\0"
    "bootfile=\"all.bin\"\0"
    "eeprom=n\0";

// Counts every entry's NUL and the literal's own closing NUL, 202 bytes in all, so copying this
// many bytes yields a complete list.
FW_ENV_EXPORT constinit std::uint32_t default_environment_size = sizeof(default_environment);

}  // extern "C"

namespace bootenv {

namespace {

constexpr std::uint32_t flag_offset = crc_size;
constexpr std::uint32_t redundant_data_offset = crc_size + flag_size;

// One image buffer, freed when its owner goes out of scope unless released. It is not
// cleared: the read of the copy fills every byte, or the load fails and frees it.
struct image_buffer {
  std::uint8_t* bytes;

  explicit image_buffer(std::uint32_t size) : bytes(static_cast<std::uint8_t*>(malloc(size))) {
    if (bytes == nullptr) {
      (void)fprintf(stderr, "Not enough memory for environment (%lu bytes)\n",
                    static_cast<unsigned long>(size));
    }
  }
  // A copy would free the same buffer twice.
  image_buffer(const image_buffer&) = delete;
  image_buffer& operator=(const image_buffer&) = delete;
  ~image_buffer() { free(bytes); }

  std::uint8_t* release() {
    std::uint8_t* kept = bytes;
    bytes = nullptr;
    return kept;
  }
};

std::uint32_t stored_crc(const std::uint8_t* image) {
  std::uint32_t word = 0;
  std::memcpy(&word, image, sizeof(word));
  return word;
}

// The CRC covers the variable area only, not the flag byte, so a change of flag leaves the image
// valid.
bool area_is_valid(const std::uint8_t* image, const char* area, std::uint32_t area_size) {
  const auto computed = crc32(0, reinterpret_cast<const Bytef*>(area), area_size);
  return static_cast<std::uint32_t>(computed) == stored_crc(image);
}

// Copies the default environment into a variable area; refuses an area too small for it,
// since the defaults would run past the image buffer.
bool place_default_environment(char* area, std::uint32_t area_size) {
  if (area_size < default_environment_size) {
    (void)fprintf(stderr,
                  "Error: environment area of %lu bytes cannot hold the default environment "
                  "(%lu bytes)\n",
                  static_cast<unsigned long>(area_size),
                  static_cast<unsigned long>(default_environment_size));
    return false;
  }
  (void)fprintf(stderr, "Warning: Bad CRC, using default environment\n");
  // Only the list is replaced; the bytes behind it and the stored CRC word stay as they were read.
  std::memcpy(area, default_environment, default_environment_size);
  return true;
}

void point_state_at(std::uint8_t* image, bool with_flag) {
  env_state.image = image;
  env_state.crc = reinterpret_cast<std::uint32_t*>(image);
  env_state.flag = with_flag ? image + flag_offset : nullptr;
  env_state.data = reinterpret_cast<char*>(image + (with_flag ? redundant_data_offset : crc_size));
}

// After a failed load nothing may point at the freed buffers.
int fail_load() {
  env_state.image = nullptr;
  env_state.crc = nullptr;
  env_state.flag = nullptr;
  env_state.data = nullptr;
  return -1;
}

int load_single_copy(image_buffer& first) {
  env_state.flag_scheme = flag_scheme_kind::none;
  if (!area_is_valid(first.bytes, env_state.data, env_data_size()) &&
      !place_default_environment(env_state.data, env_data_size())) {
    return fail_load();
  }
  // env_state already points into this buffer, so giving up ownership is enough to keep it alive.
  first.release();
  return 0;
}

int load_two_copies(image_buffer& first) {
  const std::uint8_t f0 = first.bytes[flag_offset];
  const bool valid0 = area_is_valid(first.bytes, env_state.data, env_data_size());
  // Saved while current_copy is still 0: env_data_size follows current_copy, and the two copies
  // may have different image sizes. An image of 65536 bytes gives 65536 - 4 - 1 = 65531.
  const std::uint32_t area0_size = env_data_size();

  current_copy = 1;
  image_buffer second(device_table[1].image_size);
  if (second.bytes == nullptr) {
    return fail_load();
  }
  // Only the image pointer moves to the second buffer; crc, flag and data still point into the
  // first until point_state_at. That is why the second area's address is computed by hand below.
  env_state.image = second.bytes;
  if (transfer_environment(O_RDONLY) != 0) {
    return fail_load();
  }

  // The flash types are set when a copy is read, so they can be compared only after both
  // transfers. Mixed types, or any type other than NOR and NAND, end the load.
  const std::uint8_t type0 = device_table[0].flash_type;
  const std::uint8_t type1 = device_table[1].flash_type;
  if (type0 == MTD_NORFLASH && type1 == MTD_NORFLASH) {
    env_state.flag_scheme = flag_scheme_kind::active_obsolete;
  } else if (type0 == MTD_NANDFLASH && type1 == MTD_NANDFLASH) {
    env_state.flag_scheme = flag_scheme_kind::counter;
  } else {
    (void)fprintf(stderr, "Incompatible flash types!\n");
    return fail_load();
  }

  const bool valid1 = area_is_valid(
      second.bytes, reinterpret_cast<const char*>(second.bytes + redundant_data_offset),
      env_data_size());
  const std::uint8_t f1 = second.bytes[flag_offset];

  // Flags count only when both copies are valid; otherwise the valid one wins. With neither valid,
  // the defaults go into the first buffer and copy 0 is used.
  int chosen = 0;
  if (valid0 && valid1) {
    chosen = choose_copy(env_state.flag_scheme, f0, f1);
  } else if (valid1) {
    chosen = 1;
  } else if (!valid0) {
    if (!place_default_environment(reinterpret_cast<char*>(first.bytes + redundant_data_offset),
                                   area0_size)) {
      return fail_load();
    }
  }

  current_copy = chosen;
  // Just the chosen buffer is released; the other is freed when its owner goes out of scope.
  point_state_at(chosen == 1 ? second.release() : first.release(), true);
  return 0;
}

}  // namespace

int choose_copy(flag_scheme_kind scheme, std::uint8_t f0, std::uint8_t f1) {
  if (scheme == flag_scheme_kind::counter) {
    // The counter wraps from 255 to 0, so for this pair the 0 is the newer. Otherwise the larger
    // value wins: 5 and 6 choose copy 1, and equal counters choose copy 0.
    if (f0 == 255 && f1 == 0) {
      return 1;
    }
    if (f0 == 0 && f1 == 255) {
      return 0;
    }
    return f1 > f0 ? 1 : 0;
  }
  if (f0 == active_flag && f1 == obsolete_flag) {
    return 0;
  }
  if (f0 == obsolete_flag && f1 == active_flag) {
    return 1;
  }
  // Flags that are not a clear active/obsolete pair: equal values choose copy 0, then a copy
  // flagged 0xFF is preferred, the first before the second. So 1 and 0xFF choose copy 1, while 1
  // and 7 fall back to copy 0.
  if (f0 == f1 || f0 == 0xFF) {
    return 0;
  }
  return f1 == 0xFF ? 1 : 0;
}

int load_environment() {
  if (check_devices() != 0) {
    return -1;
  }
  return load_checked_environment();
}

int load_checked_environment() {
  image_buffer first(device_table[0].image_size);
  if (first.bytes == nullptr) {
    return -1;
  }
  // Must come before the transfer, which works on env_state. On failure the pointers are cleared
  // again, because the buffer is freed on return.
  point_state_at(first.bytes, redundant != 0);

  current_copy = 0;
  if (transfer_environment(O_RDONLY) != 0) {
    return fail_load();
  }
  return redundant != 0 ? load_two_copies(first) : load_single_copy(first);
}

}  // namespace bootenv
