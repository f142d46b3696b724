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
inline constexpr int kAnswerTimeoutMs = 5000;
inline constexpr int kMaxStrayWakeups = 16;
// The longest request data of the commands sent.
inline constexpr size_t kMaxRequestLength = 8;

enum class Failure : uint8_t {
  None,
  NotOpen,     // no device open
  Send,        // the driver refused the request
  Wait,        // poll failed
  Receive,     // the driver failed to hand over a message
  Timeout,     // no answer within kAnswerTimeoutMs
  Unmatched,   // more than kMaxStrayWakeups wake-ups without the answer
  Completion,  // the BMC answered with a completion code other than 0
  Short,       // the answer is shorter than the command's answer
};

struct Reply {
  Failure failure = Failure::None;
  uint8_t completion = kCompletionOk;  // the BMC's completion code, when it answered
  std::span<const uint8_t> body;  // bytes after the completion code; valid until the next exchange

  static Reply failed(Failure why, uint8_t code = kCompletionOk) {
    Reply reply;
    reply.failure = why;
    reply.completion = code;
    return reply;
  }
  bool ok() const { return failure == Failure::None; }
  bool refused_with(uint8_t code) const {
    return failure == Failure::Completion && completion == code;
  }
};

// Trivially destructible and constant-initialisable, so that a module-wide
// channel runs no code at load or unload. The owner closes it.
class Channel {
 public:
  constexpr Channel() = default;

  // Opens the device node; false, with nothing open, when that fails.
  bool open(const char* path);
  void close();
  bool is_open() const { return fd_ >= 0; }

  // Sends the command with its request bytes (exactly command.request_length of
  // them) to the BMC and waits for the answer that carries the request's message
  // id. The answer's completion code and length are checked before any of its
  // bytes is handed out.
  Reply exchange(const Command& command, std::span<const uint8_t> request);

 private:
  bool send(const Command& command, std::span<const uint8_t> request, long msgid);
  Reply await_answer(const Command& command, long msgid);

  int fd_ = -1;
  unsigned long last_msgid_ = 0;
  std::array<uint8_t, IPMI_MAX_MSG_LENGTH> answer_{};
};

}  // namespace ipmi_sel

#endif  // IPMI_SEL_CHANNEL_H
