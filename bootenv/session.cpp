// The frame around every command: lock, load, write back, release.
#include "session.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "env_list.h"

namespace bootenv {

command_session::~command_session() {
  if (loaded_) {
    free(env_state.image);
    env_state.image = nullptr;
    env_state.crc = nullptr;
    env_state.flag = nullptr;
    env_state.data = nullptr;
  }
  unlock_environment(lock_fd_);
}

int command_session::begin(lock_mode mode) {
  if (check_devices() != 0) {
    return -1;
  }
  lock_fd_ = lock_environment(mode);
  if (lock_fd_ < 0) {
    return -1;
  }
  if (load_checked_environment() != 0) {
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
  if (transfer_environment(O_RDWR) != 0) {
    (void)fprintf(stderr, "Error: can't write fw_env to flash\n");
    return -1;
  }
  return 0;
}

}  // namespace bootenv
