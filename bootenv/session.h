// What every command does around its work on the variable list: take the cross-process
// lock, load the environment, write it back, and release both on every path.
#pragma once

#include <span>

#include "env_state.h"

namespace bootenv {

enum class lock_mode { shared, exclusive };

// Locks the first configured device node (device_table must be filled) with flock and
// returns the descriptor that holds the lock; waits while another process holds it.
// -1 after one message on standard error.
int lock_environment(lock_mode mode);
void unlock_environment(int fd);

// One command's hold on the environment. begin() reads the configuration, takes the lock
// and loads the image; the destructor frees the image and then releases the lock, so a
// write is complete before another process may load.
class command_session {
 public:
  command_session() = default;
  command_session(const command_session&) = delete;
  command_session& operator=(const command_session&) = delete;
  ~command_session();

  // 0 when env_state describes the loaded image; -1 after the failing step's message.
  int begin(lock_mode mode);

 private:
  int lock_fd_ = -1;
  bool loaded_ = false;
};

// The variable area of the loaded image.
std::span<char> variable_area();

// Recomputes the CRC and writes the loaded image to its target copy. 0, or -1 after the
// messages (errno EINVAL when the two copies differ in size).
int write_environment();

}  // namespace bootenv
