// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// One connection to the kernel's IPMI driver (its /dev/ipmiN character device)
// and the exchange of a request with the BMC for its answer.
#ifndef IPMI_SEL_CHANNEL_H
#define IPMI_SEL_CHANNEL_H

#include <linux/ipmi_msgdefs.h>
#include <stdint.h>

#include <array>
#include <span>

#include "sel_commands.h"

namespace ipmi_sel {

// How long one exchange waits for its answer, and how many wake-ups that bring
// something else (a late answer to an earlier request, an event, nothing, a signal)
// it puts up with before it gives up.
inline constexpr int answer_timeout_ms = 5000;
inline constexpr int max_stray_wakeups = 16;
// The longest request data of the commands sent.
inline constexpr size_t max_request_length = 8;

enum class exchange_failure : uint8_t {
  none,
  not_open,      // no device open
  send,          // the driver refused the request
  wait,          // poll failed
  receive,       // the driver failed to hand over a message
  timeout,       // no answer within answer_timeout_ms
  unmatched,     // more than max_stray_wakeups wake-ups without the answer
  completion,    // the BMC answered with a completion code other than 0
  short_answer,  // the answer is shorter than the command's answer
};

struct ipmi_reply {
  exchange_failure failure = exchange_failure::none;
  uint8_t completion = completion_ok;  // the BMC's completion code, when it answered
  std::span<const uint8_t> body;  // bytes after the completion code; valid until the next exchange

  static ipmi_reply failed(exchange_failure why, uint8_t code = completion_ok) {
    ipmi_reply reply;
    reply.failure = why;
    reply.completion = code;
    return reply;
  }
  bool ok() const { return failure == exchange_failure::none; }
  bool refused_with(uint8_t code) const {
    return failure == exchange_failure::completion && completion == code;
  }
};

// Trivially destructible and constant-initialisable, so that a module-wide
// channel runs no code at load or unload. The owner closes it.
class ipmi_channel {
 public:
  constexpr ipmi_channel() = default;

  // Opens the device node; false, with nothing open, when that fails.
  bool open(const char* path);
  void close();
  bool is_open() const { return fd_ >= 0; }

  // Sends the command with its request bytes (exactly command.request_length of
  // them) to the BMC and waits for the answer that carries the request's message
  // id. The answer's completion code and length are checked before any of its
  // bytes is handed out.
  ipmi_reply exchange(const ipmi_command& command, std::span<const uint8_t> request);

 private:
  bool send(const ipmi_command& command, std::span<const uint8_t> request, long msgid);
  ipmi_reply await_answer(const ipmi_command& command, long msgid);

  int fd_ = -1;
  unsigned long last_msgid_ = 0;
  std::array<uint8_t, IPMI_MAX_MSG_LENGTH> answer_{};
};

}  // namespace ipmi_sel

#endif  // IPMI_SEL_CHANNEL_H
