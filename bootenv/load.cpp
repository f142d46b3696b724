// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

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
#include "rlp_export.h"
#include "session.h"

// Eleven entries, each ended by a NUL; the literal's own NUL closes the list.
extern "C" {

RLP_EXPORT constinit char default_environment[] =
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

RLP_EXPORT constinit std::uint32_t default_environment_size = sizeof(default_environment);

}  // extern "C"

namespace bootenv {

namespace {

// Null after "Not enough memory for environment (N bytes)".
std::uint8_t* allocate_image(rlp::heap_array<std::uint8_t>& buffer, std::uint32_t size) {
  if (!buffer.allocate(size)) {
    (void)fprintf(stderr, "Not enough memory for environment (%lu bytes)\n",
                  static_cast<unsigned long>(size));
  }
  return buffer.data();
}

constexpr std::uint32_t flag_offset = crc_size;
constexpr std::uint32_t redundant_data_offset = crc_size + flag_size;

// One image buffer, freed when its owner goes out of scope unless released. It is not
// cleared: the read of the copy fills every byte, or the load fails and frees it.
using image_buffer = rlp::heap_array<std::uint8_t>;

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
  clear_environment();
  return -1;
}

// The commands' load records nothing.
struct no_record {
  static constexpr bool keeps = false;
  bool keep(int, const std::uint8_t*, std::uint32_t, bool) { return true; }
  void chose(load_reason, flag_rule) {}
};

// The health check's: each copy's bytes and the reason, in a load_record.
struct to_record {
  static constexpr bool keeps = true;
  load_record& record;
  bool keep(int index, const std::uint8_t* image, std::uint32_t size, bool valid) {
    return record.keep(index, image, size, valid);
  }
  void chose(load_reason reason, flag_rule rule) {
    record.reason = reason;
    record.rule = rule;
  }
};

// The rules for two valid copies, written once: Answer::of(rule, copy) makes the result,
// the copy alone for the loader and the write's check, the rule too for the health check.
template <typename Answer>
auto choose_by_flags(flag_scheme_kind scheme, std::uint8_t f0, std::uint8_t f1) {
  if (scheme == flag_scheme_kind::counter) {
    if (f0 == 255 && f1 == 0) {
      return Answer::of(flag_rule::counter_wrap_to_1, 1);
    }
    if (f0 == 0 && f1 == 255) {
      return Answer::of(flag_rule::counter_wrap_to_0, 0);
    }
    return f1 > f0 ? Answer::of(flag_rule::counter_1_newer, 1)
                   : Answer::of(flag_rule::counter_0_not_older, 0);
  }
  if (f0 == active_flag && f1 == obsolete_flag) {
    return Answer::of(flag_rule::active_obsolete, 0);
  }
  if (f0 == obsolete_flag && f1 == active_flag) {
    return Answer::of(flag_rule::obsolete_active, 1);
  }
  if (f0 == f1) {
    return Answer::of(flag_rule::equal, 0);
  }
  if (f0 == 0xFF) {
    return Answer::of(flag_rule::copy0_erased, 0);
  }
  return f1 == 0xFF ? Answer::of(flag_rule::copy1_erased, 1) : Answer::of(flag_rule::other_pair, 0);
}

struct copy_only {
  static constexpr int of(flag_rule, int copy) { return copy; }
};
struct copy_and_rule {
  int copy;
  flag_rule rule;
  static constexpr copy_and_rule of(flag_rule rule, int copy) { return {copy, rule}; }
};

template <typename Record>
int load_single_copy(image_buffer& first, Record& record) {
  env_state.flag_scheme = flag_scheme_kind::none;
  const bool valid = area_is_valid(first.data(), env_state.data, env_data_size());
  if (!record.keep(0, first.data(), device_table[0].image_size, valid)) {
    return fail_load();
  }
  if (!valid && !place_default_environment(env_state.data, env_data_size())) {
    return fail_load();
  }
  record.chose(valid ? load_reason::single_valid : load_reason::single_defaults, flag_rule::none);
  first.release();
  return 0;
}

template <typename Record>
int load_two_copies(image_buffer& first, Record& record) {
  const std::uint8_t f0 = first[flag_offset];
  const bool valid0 = area_is_valid(first.data(), env_state.data, env_data_size());
  const std::uint32_t area0_size = env_data_size();
  if (!record.keep(0, first.data(), device_table[0].image_size, valid0)) {
    return fail_load();
  }

  current_copy = 1;
  image_buffer second;
  if (allocate_image(second, device_table[1].image_size) == nullptr) {
    return fail_load();
  }
  env_state.image = second.data();
  if (transfer_environment(O_RDONLY) != 0) {
    return fail_load();
  }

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
      second.data(), reinterpret_cast<const char*>(second.data() + redundant_data_offset),
      env_data_size());
  const std::uint8_t f1 = second[flag_offset];
  if (!record.keep(1, second.data(), device_table[1].image_size, valid1)) {
    return fail_load();
  }

  int chosen = 0;
  if (valid0 && valid1) {
    if constexpr (Record::keeps) {
      const copy_and_rule answer = choose_by_flags<copy_and_rule>(env_state.flag_scheme, f0, f1);
      chosen = answer.copy;
      record.chose(load_reason::by_flags, answer.rule);
    } else {
      chosen = choose_copy(env_state.flag_scheme, f0, f1);
    }
  } else if (valid1) {
    chosen = 1;
    record.chose(load_reason::only_copy1_valid, flag_rule::none);
  } else if (!valid0) {
    if (!place_default_environment(reinterpret_cast<char*>(first.data() + redundant_data_offset),
                                   area0_size)) {
      return fail_load();
    }
    record.chose(load_reason::neither_valid, flag_rule::none);
  } else {
    record.chose(load_reason::only_copy0_valid, flag_rule::none);
  }

  current_copy = chosen;
  point_state_at(chosen == 1 ? second.release() : first.release(), true);
  return 0;
}

template <typename Record>
int load_copies(Record& record) {
  image_buffer first;
  if (allocate_image(first, device_table[0].image_size) == nullptr) {
    return -1;
  }
  point_state_at(first.data(), redundant != 0);

  current_copy = 0;
  if (transfer_environment(O_RDONLY) != 0) {
    return fail_load();
  }
  return redundant != 0 ? load_two_copies(first, record) : load_single_copy(first, record);
}

}  // namespace

void clear_environment() {
  env_state.image = nullptr;
  env_state.crc = nullptr;
  env_state.flag = nullptr;
  env_state.data = nullptr;
}

int choose_copy(flag_scheme_kind scheme, std::uint8_t f0, std::uint8_t f1) {
  return choose_by_flags<copy_only>(scheme, f0, f1);
}

int load_environment(rlp::unique_fd& lock, lock_mode mode) {
  if (check_devices() != 0 || lock_environment(lock, mode) != 0) {
    return -1;
  }
  no_record none;
  return load_copies(none);
}

int load_checked_environment(load_record& record) {
  to_record keeping{record};
  return load_copies(keeping);
}

bool load_record::keep(int index, const std::uint8_t* image, std::uint32_t size, bool valid) {
  loaded_copy& copy = copies[index];
  copy.size = size;
  copy.valid = valid;
  if (allocate_image(copy.image, size) == nullptr) {
    return false;
  }
  std::memcpy(copy.image.data(), image, size);
  return true;
}

}  // namespace bootenv
