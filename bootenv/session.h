// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// What every command does around its work on the variable list: take the thread lock,
// read the configuration, take the cross-process lock, load the environment, write it
// back, and release everything on every path.
#pragma once

#include <span>

#include "env_state.h"
#include "unique_fd.h"

namespace bootenv {

enum class lock_mode { shared, exclusive };

// Serialises the commands of the threads of one process: a process-wide mutex, held
// while the guard lives.
class command_guard {
 public:
  command_guard();
  ~command_guard();
  command_guard(const command_guard&) = delete;
  command_guard& operator=(const command_guard&) = delete;
};

// How long a command sleeps waiting for another process's lock before it gives up.
inline constexpr int lock_wait_seconds = 10;

// Opens the device node of the first configured copy (read-only for shared, read-write
// for exclusive) into `lock` and locks it with flock, waiting up to lock_wait_seconds
// for another process's lock; a signal does not end the wait. 0, or -1 after
// "Can't open ..." or "Cannot lock ..." on standard error (errno EWOULDBLOCK past the
// wait). Closing the descriptor releases the lock.
int lock_environment(rlp::unique_fd& lock, lock_mode mode);

// The load every command runs: the configuration read and the device nodes checked
// (check_devices), the lock taken in `mode` into `lock` (lock_environment), then both copies
// read and the current one chosen. The configuration is read before the lock, which lives on
// a node it names; only an administrator changes it. 0 when env_state describes the loaded
// image (the caller frees it); -1 after the failing step's message.
int load_environment(rlp::unique_fd& lock, lock_mode mode);

// One command's hold on the environment. Construction waits for the other threads'
// commands. begin() reads the configuration, checks the device nodes, locks the first
// one and loads the image; the destructor frees the image, then closes the lock's
// descriptor (which ends the cross-process lock) and lets the next thread in, so a
// write is complete before anyone else may load.
class command_session {
 public:
  command_session() = default;
  command_session(const command_session&) = delete;
  command_session& operator=(const command_session&) = delete;
  ~command_session();

  // 0 when env_state describes the loaded image; -1 after the failing step's message.
  int begin(lock_mode mode);

 private:
  command_guard guard_;  // first: released last
  rlp::unique_fd lock_;
  bool loaded_ = false;
};

// The variable area of the loaded image.
std::span<char> variable_area();

// Recomputes the CRC and writes the loaded image to its target copy. 0, or -1 after the
// messages (errno EINVAL when the two copies differ in size).
int write_environment();

}  // namespace bootenv
