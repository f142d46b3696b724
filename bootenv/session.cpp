// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The frame around every command: configuration, lock, load, write back, release.
#include "session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "env_list.h"

namespace bootenv {

command_session::~command_session() {
  if (loaded_) {
    free(env_state.image);
    clear_environment();
  }
}

int command_session::begin(lock_mode mode) {
  if (load_environment(lock_, mode) != 0) {
    return -1;
  }
  loaded_ = true;
  return 0;
}

std::span<char> variable_area() {
  return {env_state.data, env_data_size()};
}

int write_environment() {
  // A write of a copy larger than its target would run past the target's image.
  if (redundant != 0 && device_table[0].image_size != device_table[1].image_size) {
    (void)fprintf(stderr, "Error: environment copies differ in size, not writing\n");
    errno = EINVAL;
    return -1;
  }
  *env_state.crc = area_crc(variable_area());
  if (copies_share_erase_block()) {
    (void)fprintf(stderr,
                  "Warning: environment copies share an erase block; a power cut during this "
                  "write can lose both\n");
  }
  if (transfer_environment(O_RDWR) != 0) {
    (void)fprintf(stderr, "Error: can't write fw_env to flash\n");
    return -1;
  }
  return 0;
}

}  // namespace bootenv
