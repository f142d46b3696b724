// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// One environment copy between the image in memory and flash, with its flag byte.
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "env_state.h"
#include "unique_fd.h"

namespace bootenv {

namespace {

constexpr std::uint32_t flag_position_in_image = crc_size;

// Closes a copy's descriptor; a failing close means the data may not have reached the device.
// The owner closes in the caller, so that the compiler sees the descriptor gone there.
int close_copy(int index, int close_result) {
  if (close_result != 0) {
    (void)fprintf(stderr, "I/O error on %s: %s\n", device_table[index].path, strerror(errno));
    return -1;
  }
  return 0;
}

}  // namespace

int open_copy(int index, int flags) {
  // No descriptor of a node is handed to a program the caller runs.
  const int fd = open(device_table[index].path, flags | O_CLOEXEC);
  if (fd < 0) {
    (void)fprintf(stderr, "Can't open %s: %s\n", device_table[index].path, strerror(errno));
  }
  return fd;
}

constinit mtd_info_user device_info[2] = {};

int read_copy(int fd) {
  mtd_info_user& info = device_info[current_copy];
  if (ioctl(fd, MEMGETINFO, &info) != 0) {
    perror("Cannot get MTD information");
    return -1;
  }
  if (info.type != MTD_NORFLASH && info.type != MTD_NANDFLASH) {
    (void)fprintf(stderr, "Unsupported flash type %u\n", static_cast<unsigned>(info.type));
    return -1;
  }
  env_device& copy = device_table[current_copy];
  copy.flash_type = info.type;
  const int got =
      read_blocks(current_copy, fd, env_state.image, copy.image_size, copy.offset, copy.flash_type);
  return got >= 0 && static_cast<std::uint32_t>(got) == copy.image_size ? 0 : -1;
}

int mark_obsolete(int dev, int fd, std::uint32_t position) {
  if (lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    (void)fprintf(stderr, "Cannot seek to set the flag on %s \n", device_table[dev].path);
    return -1;
  }
  const ssize_t written = write(fd, &obsolete_flag, sizeof(obsolete_flag));
  if (written < 0) {
    perror("Could not set obsolete flag");
  }
  // A write that wrote nothing has not marked the copy either; it has no error text.
  return written == static_cast<ssize_t>(sizeof(obsolete_flag)) ? 0 : -1;
}

int write_copy(int fd_current, int fd_target, int target) {
  const env_device& current = device_table[current_copy];
  const env_device& destination = device_table[target];
  const flag_scheme_kind scheme = env_state.flag_scheme;

  // The flag byte the current copy carries on flash, as it was loaded.
  std::uint8_t* const flag = env_state.flag;
  const std::uint8_t current_flag_on_flash = flag != nullptr ? *flag : 0;
  if (flag != nullptr) {
    if (scheme == flag_scheme_kind::active_obsolete) {
      *flag = active_flag;
    } else if (scheme == flag_scheme_kind::counter) {
      *flag = static_cast<std::uint8_t>(*flag + 1U);
    }
  }

  const int written = write_blocks(target, fd_target, env_state.image, current.image_size,
                                   destination.offset, destination.flash_type);
  if (written < 0) {
    return written;
  }

  if (scheme == flag_scheme_kind::active_obsolete &&
      mark_obsolete(current_copy, fd_current, current.offset + flag_position_in_image) != 0) {
    // Both copies now carry the flags below; unless the next load picks the copy just
    // written, the new environment is lost and the write must not count as done.
    const std::uint8_t target_flag = flag != nullptr ? *flag : active_flag;
    const std::uint8_t f0 = target == 0 ? target_flag : current_flag_on_flash;
    const std::uint8_t f1 = target == 1 ? target_flag : current_flag_on_flash;
    if (choose_copy(scheme, f0, f1) != target) {
      return -1;
    }
  }
  return 0;
}

int transfer_environment(int mode) {
  rlp::unique_fd fd_current(open_copy(current_copy, mode));
  if (!fd_current) {
    return -1;
  }

  int result = 0;
  if (mode == O_RDWR) {
    if (redundant != 0) {
      const int target = 1 - current_copy;
      rlp::unique_fd fd_target(open_copy(target, mode));
      if (!fd_target) {
        result = -1;
      } else {
        result = write_copy(fd_current.get(), fd_target.get(), target);
        if (close_copy(target, fd_target.close()) != 0) {
          result = -1;
        }
      }
    } else {
      result = write_copy(fd_current.get(), fd_current.get(), current_copy);
    }
  } else {
    result = read_copy(fd_current.get());
  }

  if (close_copy(current_copy, fd_current.close()) != 0) {
    return -1;
  }
  return result;
}

}  // namespace bootenv
