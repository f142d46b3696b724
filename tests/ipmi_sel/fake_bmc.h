// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// A fake IPMI device for tests: a BMC with a SEL, answering behind the Linux IPMI
// driver's user interface. Linked into a test executable ahead of libc, it
// defines the libc entry points the SEL library reaches the driver through
// (open, close, ioctl, poll) and answers them for its device node; every other
// call goes to libc unchanged. It also keeps a virtual clock: clock_gettime on
// the monotonic clocks runs ahead by the time that poll timeouts and nanosleep
// pauses would have taken, and neither ever sleeps, so a timeout costs a test
// nothing and every wait is measured. A test can also stop the real time in that
// clock (set_clock): it then stands at the time set, moved only by those waits.
//
// Every request is checked whole: the address (the BMC's system interface, LUN 0),
// the net function and command (one of the four the library sends) and the
// request data (its length, and the clear's fixed bytes). A deviation is a
// violation, and the request is refused or answered with an error code.
//
// A script can take the BMC's place (fuzzing): it then answers every request, and
// decides what each poll and each receive on the device does.
//
// Paths: the device node (default /dev/ipmi0) is served here; other /dev/ipmi*
// nodes and /dev/console do not exist unless mapped (map(), map_device()) to a
// host path, so tests never reach the real ones. fstat of the node's descriptors
// reports a character device, as the driver's node is.
#ifndef FAKE_BMC_H
#define FAKE_BMC_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fake_bmc {

// What goes wrong with one request. `value` is the completion code, the length,
// or the errno value, as noted.
enum class Fault : uint8_t {
  Completion,       // the BMC answers with the completion code `value` only
  Truncate,         // the answer is cut to its first `value` bytes (completion code included)
  Silent,           // no answer ever comes
  WrongMsgid,       // the answer carries another message id
  WrongCommand,     // the answer names the next command number
  StaleFirst,       // a late answer to the previous request (its id, other figures) comes first
  EventFirst,       // an event with the same id, net function and command comes first
  Flood,            // messages with other ids keep coming; the answer never does
  Foreign,          // `value` messages with other ids come first, then the answer
  LateWakeup,       // a foreign message comes first, and the wake-up for it takes `value` ms
  Slow,             // the answer comes `value` ms after the request (a poll shorter times out)
  SendError,        // IPMICTL_SEND_COMMAND fails with errno `value`
  PollError,        // the next poll fails with errno `value`, once
  PollHangup,       // the next poll reports POLLERR | POLLHUP without POLLIN, once
  ReceiveError,     // the next receive fails with errno `value`, once
  LoseReservation,  // right after this request an event cancels the SEL reservation
  Exit,             // the process ends with _exit(`value`) as this request is sent
};

// Applies to the nth request (1-based) with this net function and command, or
// to every one with nth 0. The first matching rule wins.
struct Rule {
  uint8_t netfn;
  uint8_t cmd;
  unsigned nth;
  Fault fault;
  int value = 0;
};

struct Request {
  uint8_t netfn;
  uint8_t cmd;
  std::vector<uint8_t> data;
};

// A message as the driver hands it over: its type (IPMI_RESPONSE_RECV_TYPE, ...),
// message id, net function, command and data (completion code first, for an answer).
struct Message {
  int recv_type;
  long msgid;
  uint8_t netfn;
  uint8_t cmd;
  std::vector<uint8_t> data;
};

// What the driver does with a request while a script answers.
struct Reaction {
  int send_error = 0;  // the send fails with this errno; nothing arrives
  struct Arrival {
    Message message;
    int64_t after_ms;  // of virtual time after the send
  };
  std::vector<Arrival> arrivals;
};

// What one poll on the device does while a script answers.
struct PollStep {
  int error = 0;         // the poll fails with this errno ...
  int64_t spent_ms = 0;  // ... after this much virtual time (at most the poll's timeout)
  short revents = 0;     // a ready poll reports these events instead of POLLIN (0: POLLIN)
};

// Called with the fake's state locked: a script must not call back into the fake,
// virtual_ms() excepted.
class Script {
 public:
  virtual Reaction on_send(const Request& request, long msgid) = 0;
  virtual PollStep on_poll(int timeout_ms) = 0;
  // 0: the receive goes ahead; otherwise it fails with this errno, taking nothing.
  virtual int on_receive() = 0;

 protected:
  ~Script() = default;
};

// A fresh BMC: node /dev/ipmi0 present, an empty SEL with 2048 bytes free,
// global enables 0x0F, reservations supported and cancelled by a clear (as
// QEMU's simulated BMC does), erase completed at once, no rules, no maps, the
// virtual clock at its real value, no script.
void reset();

void set_node(const std::string& path);  // serve this node instead
void remove_node();                      // no device node at all
void set_open_error(int error);          // opening the node fails with this errno
// What fstat reports the node's descriptors to be (S_IFCHR by default; S_IFIFO or
// S_IFREG play a FIFO or a file put where the node belongs).
void set_node_type(mode_t type);

void set_sel(uint16_t entries, uint16_t free_bytes);
uint16_t sel_entries();
uint16_t sel_free_bytes();
void set_global_enables(uint8_t enables);
uint8_t global_enables();
void set_reservations_supported(bool supported);
// The reservation ID that the next Reserve SEL hands out (IDs count up from there,
// 0 skipped).
void set_next_reservation(uint16_t id);
void set_clear_cancels_reservation(bool cancels);
// The erase answers "in progress" until the nth status query (0: complete at
// once, a huge number: never).
void set_erase_status_queries(unsigned nth);

void add_rule(const Rule& rule);
// Lets the script answer instead of the BMC model and its rules; null (and reset()):
// the model again.
void set_script(Script* script);
// The path leads to the host path as it is (a file, a FIFO, a directory, ...).
void map(const std::string& path, const std::string& host);
// The path is a character device whose output goes to the host file: fstat of
// its descriptors reports a character device (a console, say).
void map_device(const std::string& path, const std::string& host);

// Every request the BMC received (also those whose sending failed), in order.
std::vector<Request> requests();
int opens();             // successful opens of the node
int open_descriptors();  // of those, still open
int last_open_flags();
// The flags of the last open of a path through the fake (its node, a mapped path or
// any other), or -1 when it was never opened.
int open_flags(const std::string& path);
int64_t virtual_ms();       // time the virtual clock ran ahead (takes no lock: a script may ask)
int64_t longest_wait_ms();  // the longest single poll timeout that expired
int pending();              // messages queued on open descriptors, not yet received
// From now on the monotonic clocks stand at this time, moved only by the virtual
// waits, until reset().
void set_clock(int64_t seconds, long nanoseconds);
int64_t real_ms();  // the real monotonic clock, whatever the fake's clock does
// Foreign messages handed out by a flood. A flood stops by itself after
// kFloodLimit of them (a violation: no correct client reads that many).
inline constexpr int64_t kFloodLimit = 100000;
int64_t flooded();
// Every poll timeout the library asked for, in order.
std::vector<int> poll_timeouts();
// Calls a correct client never makes: a bad address, LUN or length, a command
// the library does not send or its request malformed, an unknown ioctl, poll
// without a timeout (negative) or on several descriptors, a pause of an invalid
// length.
std::vector<std::string> violations();

}  // namespace fake_bmc

#endif  // FAKE_BMC_H
