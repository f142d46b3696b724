// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

#include "ipmi_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/ipmi.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "monotonic_clock.h"
#include "unique_fd.h"

namespace ipmi_sel {
namespace {

// Requests go to the BMC itself through the system interface.
ipmi_system_interface_addr bmc_address() {
  ipmi_system_interface_addr address{};
  address.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
  address.channel = IPMI_BMC_CHANNEL;
  address.lun = 0;
  return address;
}

// The answer to a request carries the request's net function plus one.
bool answers(const ipmi_recv& message, const ipmi_command& command, long msgid) {
  return message.recv_type == IPMI_RESPONSE_RECV_TYPE && message.msgid == msgid &&
         message.msg.netfn == (command.netfn | 1) && message.msg.cmd == command.cmd;
}

constexpr bool fits_request_buffer() {
  for (const ipmi_command& command : all_commands) {
    if (command.request_length > max_request_length) return false;
  }
  return true;
}
static_assert(fits_request_buffer());

}  // namespace

bool ipmi_channel::open(const char* path) {
  close();
  // The driver's node is a character device: whatever else sits at the path (a FIFO, a
  // file, a directory) is refused before any request, and the open itself never waits.
  rlp::unique_fd fd(::open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status {};
  if (!fd || fstat(fd.get(), &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  fd_ = fd.release();
  return true;
}

void ipmi_channel::close() {
  rlp::unique_fd owned(fd_);
  fd_ = -1;
}

ipmi_reply ipmi_channel::exchange(const ipmi_command& command, std::span<const uint8_t> request) {
  if (fd_ < 0) return ipmi_reply::failed(exchange_failure::not_open);
  if (request.size() != command.request_length) return ipmi_reply::failed(exchange_failure::send);
  // Message ids wrap around; a long is 32 bits on some targets.
  const long msgid = static_cast<long>(++last_msgid_ & 0x7FFFFFFFUL);
  if (!send(command, request, msgid)) return ipmi_reply::failed(exchange_failure::send);
  return await_answer(command, msgid);
}

bool ipmi_channel::send(const ipmi_command& command, std::span<const uint8_t> request, long msgid) {
  ipmi_system_interface_addr address = bmc_address();
  // The driver copies the request data but takes a non-const pointer.
  std::array<uint8_t, max_request_length> data{};
  for (size_t i = 0; i < request.size() && i < data.size(); ++i) data[i] = request[i];
  ipmi_req req{};
  req.addr = reinterpret_cast<unsigned char*>(&address);
  req.addr_len = sizeof address;
  req.msgid = msgid;
  req.msg.netfn = command.netfn;
  req.msg.cmd = command.cmd;
  req.msg.data_len = static_cast<unsigned short>(request.size());
  req.msg.data = request.empty() ? nullptr : data.data();
  // Not repeated on EINTR: the request may have gone out, and a second clear
  // must not follow the first unasked.
  return ioctl(fd_, IPMICTL_SEND_COMMAND, &req) == 0;
}

ipmi_reply ipmi_channel::await_answer(const ipmi_command& command, long msgid) {
  const int64_t deadline = monotonic_ms() + answer_timeout_ms;
  int stray = 0;
  for (;;) {
    const int64_t remaining = deadline - monotonic_ms();
    if (remaining <= 0) return ipmi_reply::failed(exchange_failure::timeout);
    pollfd waiting{.fd = fd_, .events = POLLIN, .revents = 0};
    const int ready = poll(&waiting, 1, static_cast<int>(remaining));
    if (ready < 0) {
      if (errno != EINTR) return ipmi_reply::failed(exchange_failure::wait);
      // A signal woke the wait without an answer: it counts, or a storm of signals
      // could keep the exchange going while the clock stands still.
      if (++stray > max_stray_wakeups) return ipmi_reply::failed(exchange_failure::unmatched);
      continue;
    }
    if (ready == 0) return ipmi_reply::failed(exchange_failure::timeout);
    if ((waiting.revents & POLLIN) == 0) return ipmi_reply::failed(exchange_failure::wait);

    ipmi_addr from{};
    ipmi_recv message{};
    message.addr = reinterpret_cast<unsigned char*>(&from);
    message.addr_len = sizeof from;
    message.msg.data = answer_.data();
    message.msg.data_len = static_cast<unsigned short>(answer_.size());
    const int received = ioctl(fd_, IPMICTL_RECEIVE_MSG_TRUNC, &message);
    // EAGAIN or EINTR: a wake-up without a message. EMSGSIZE: a message too long
    // for any answer of ours, cut and taken off the queue.
    if (received < 0 && errno != EAGAIN && errno != EINTR && errno != EMSGSIZE)
      return ipmi_reply::failed(exchange_failure::receive);
    if (received < 0 || !answers(message, command, msgid)) {
      // Otherwise a late answer to an earlier request, or an event: not ours.
      if (++stray > max_stray_wakeups) return ipmi_reply::failed(exchange_failure::unmatched);
      continue;
    }
    const size_t length =
        message.msg.data_len < answer_.size() ? message.msg.data_len : answer_.size();
    if (length == 0) return ipmi_reply::failed(exchange_failure::short_answer);
    if (answer_[0] != completion_ok)
      return ipmi_reply::failed(exchange_failure::completion, answer_[0]);
    if (length - 1 < command.answer_length)
      return ipmi_reply::failed(exchange_failure::short_answer);
    ipmi_reply reply;
    reply.body = std::span<const uint8_t>(answer_.data() + 1, length - 1);
    return reply;
  }
}

}  // namespace ipmi_sel
