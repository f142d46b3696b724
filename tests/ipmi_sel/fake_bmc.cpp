// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The fake IPMI device: the BMC model, the per-descriptor message queues, the
// virtual clock, and the libc entry points that reach them.
#include "fake_bmc.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/ipmi.h>
#include <linux/ipmi_msgdefs.h>
#include <poll.h>
#include <stdarg.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The Clang test is
// nested because a preprocessor without __has_feature could not parse a call of it in the same
// condition.
#define RLP_FAKE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RLP_FAKE_ASAN 1
#endif
#endif
#ifdef RLP_FAKE_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>

// C linkage and default visibility let the dynamic linker bind callers of open, ioctl, poll and
// the rest to these definitions ahead of libc's, even in a build that hides its symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fake_bmc {
namespace {

constexpr uint8_t kNetFnApp = 0x06;
constexpr uint8_t kNetFnStorage = 0x0A;

// A message on its way: it can be received once the virtual clock reaches due_ns.
struct Pending {
  Message message;
  int64_t due_ns;
};

// Per-descriptor state. send_command arms the fault fields, and a later poll or receive on the
// same descriptor uses them up.
struct Descriptor {
  std::deque<Pending> queue;  // in the order of arrival
  bool flooded = false;
  long flood_id = 0;
  int poll_error = 0;
  bool hangup = false;
  int receive_error = 0;
  int64_t late_wakeup_ms = 0;   // the next wake-up for a message takes this long
  int64_t answer_delay_ms = 0;  // the queued answer is there only after this long
  // Tells the first request apart, for which last_msgid does not hold an ID yet.
  bool sent_before = false;
  long last_msgid = 0;  // of the previous request on this descriptor
};

struct Mapping {
  std::string host;
  bool device;  // descriptors opened through it are reported as a character device
};

// Everything the fake knows apart from the clock. It is read and changed under lock(), and reset()
// replaces it as a whole.
struct State {
  std::string node = "/dev/ipmi0";
  bool node_present = true;
  int open_error = 0;
  mode_t node_type = S_IFCHR;

  uint16_t entries = 0;
  uint16_t free_bytes = 2048;
  uint8_t enables = 0x0F;
  bool reservations = true;
  bool clear_cancels = true;
  uint16_t reservation = 0;
  // Number of status queries an erase takes to finish; 0 makes Clear SEL finish within the
  // initiating request.
  unsigned erase_queries = 0;
  unsigned erase_pending = 0;  // status queries still answering "in progress"
  bool erasing = false;
  uint16_t next_record_id = 1;

  std::vector<Rule> rules;
  // How often each (netfn, cmd) pair was sent, which is what Rule::nth is compared with.
  std::map<std::pair<uint8_t, uint8_t>, unsigned> seen;
  std::map<std::string, Mapping> maps;
  std::map<std::string, int> open_flags;  // of the last open of each path
  std::set<int> device_fds;               // opened through a device mapping

  std::map<int, Descriptor> fds;
  std::vector<Request> requests;
  int opens = 0;
  int last_flags = 0;
  int64_t longest_wait_ms = 0;
  std::vector<int> poll_timeouts;
  int64_t flooded = 0;
  std::vector<std::string> violations;
  // Borrowed, not owned: a script has to outlive its use here. While one is set, it decides the
  // replies instead of the rules and the BMC model.
  Script* script = nullptr;
};

// Neither the lock nor the clock allocates: sanitizer runtimes read the clock
// from inside their allocator.
constinit std::mutex state_lock;
constinit std::atomic<int64_t> clock_offset_ns{0};  // never runs backwards
// The standing clock: while set, the monotonic clocks read this base plus the
// offset, and the real time is left out.
constinit std::atomic<bool> clock_standing{false};
constinit std::atomic<int64_t> standing_base_ns{0};

// Not recursive. Helpers that take a State& expect the caller to hold it already. Script callbacks
// also run with it held, so they must not call back into a function that takes it, or the thread
// deadlocks.
std::mutex& lock() {
  return state_lock;
}

// Queues a message that arrives `after_ns` from now, behind every earlier arrival.
void arrive(Descriptor& desc, Message message, int64_t after_ns = 0) {
  const int64_t due = clock_offset_ns + after_ns;
  // Inserting before the first strictly later message keeps the queue sorted by due time and lets
  // equal times stay in order of arrival: with 5 and 10 queued, another 5 goes between them.
  auto later = std::find_if(desc.queue.begin(), desc.queue.end(),
                            [due](const Pending& p) { return p.due_ns > due; });
  desc.queue.insert(later, Pending{std::move(message), due});
}

bool receivable(const Descriptor& desc) {
  // Looking at the front is enough, since arrive() keeps the earliest message there.
  return !desc.queue.empty() && desc.queue.front().due_ns <= clock_offset_ns;
}

// Allocated once and not destroyed, so interposed calls such as close() that run during process
// exit still find a valid state.
State& state() {
  static State* s = new State;
  return *s;
}

template <typename Fn>
Fn real(const char* name) {
  // RTLD_NEXT finds the definition after this object's own; calling the function by its plain name
  // would come straight back to the wrapper.
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using PollFn = int (*)(pollfd*, nfds_t, int);
using PollChkFn = int (*)(pollfd*, nfds_t, int, size_t);
using ClockFn = int (*)(clockid_t, timespec*);
using SleepFn = int (*)(const timespec*, timespec*);

void violation(State& s, std::string text) {
  s.violations.push_back(std::move(text));
}

void erase(State& s) {
  // Each entry gives back the 16 bytes that Add SEL Entry took: 100 entries with 448 bytes free
  // become 2048. The sum is made in 32 bits and capped, because it can exceed the 16-bit field.
  const uint32_t freed = uint32_t{s.free_bytes} + 16u * s.entries;
  s.free_bytes = static_cast<uint16_t>(std::min<uint32_t>(freed, 0xFFFF));
  s.entries = 0;
  s.erasing = false;
}

// Builds a 15-byte reply, completion code included. The 16-bit counts go low byte first, so 300
// entries (0x012C) are sent as 0x2C, 0x01. Bit 0x02 of the last byte reports whether Reserve SEL
// is supported.
std::vector<uint8_t> sel_info(const State& s) {
  return {0x00,
          0x51,
          static_cast<uint8_t>(s.entries & 0xFF),
          static_cast<uint8_t>(s.entries >> 8),
          static_cast<uint8_t>(s.free_bytes & 0xFF),
          static_cast<uint8_t>(s.free_bytes >> 8),
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          static_cast<uint8_t>(s.reservations ? 0x02 : 0x00)};
}

// IDs count up; 0 is never handed out (it stands for "no reservation").
uint16_t next_id(uint16_t id) {
  const uint16_t next = static_cast<uint16_t>(id + 1);
  return next == 0 ? 1 : next;
}

void cancel_reservation(State& s) {
  // Moving the stored ID on makes the one already handed out stale: after ID 5 is cancelled the
  // state holds 6, a Clear SEL with 5 gets 0xC5, and the next Reserve SEL hands out 7. Zero stays
  // zero, so cancelling does not create a reservation.
  if (s.reservation != 0) s.reservation = next_id(s.reservation);
}

std::vector<uint8_t> clear_sel(State& s, const std::vector<uint8_t>& d) {
  if (d.size() != 6) return {IPMI_REQ_LEN_INVALID_ERR};
  if (d[2] != 'C' || d[3] != 'L' || d[4] != 'R') return {0xCC};
  const uint16_t given = static_cast<uint16_t>(d[0] | (d[1] << 8));
  // With reservations supported, ID 0 is refused even before the first Reserve SEL; without
  // support, 0 is the one value accepted. Status queries pass through this check as well as the
  // erase itself.
  const bool valid = s.reservations ? (s.reservation != 0 && given == s.reservation) : given == 0;
  if (!valid) return {0xC5};
  if (d[5] == 0xAA) {
    // Done after the ID was accepted. A caller that goes on to ask for the erase status then needs
    // a new reservation, as its old ID now gets 0xC5.
    if (s.clear_cancels) cancel_reservation(s);
    if (s.erase_queries == 0) {
      erase(s);
      return {0x00, 0x01};
    }
    s.erasing = true;
    // With erase_queries at 2, the first status query lowers this to 1 and answers 0x00 (in
    // progress); the second reaches 0, empties the log and answers 0x01 (done).
    s.erase_pending = s.erase_queries;
    return {0x00, 0x00};
  }
  if (d[5] == 0x00) {
    // The counter is touched only while an erase runs, so the unsigned value cannot wrap below
    // zero. A status query with no erase under way answers 0x01.
    if (s.erasing && --s.erase_pending == 0) erase(s);
    return {0x00, static_cast<uint8_t>(s.erasing ? 0x00 : 0x01)};
  }
  return {0xCC};
}

// What the BMC answers: completion code first.
std::vector<uint8_t> answer(State& s, uint8_t netfn, uint8_t cmd, const std::vector<uint8_t>& d) {
  if (netfn == kNetFnApp && cmd == IPMI_GET_BMC_GLOBAL_ENABLES_CMD) {
    if (!d.empty()) return {IPMI_REQ_LEN_INVALID_ERR};
    return {0x00, s.enables};
  }
  if (netfn == kNetFnApp && cmd == IPMI_SET_BMC_GLOBAL_ENABLES_CMD) {
    if (d.size() != 1) return {IPMI_REQ_LEN_INVALID_ERR};
    s.enables = d[0];
    return {0x00};
  }
  if (netfn == kNetFnStorage && cmd == 0x40) {
    if (!d.empty()) return {IPMI_REQ_LEN_INVALID_ERR};
    return sel_info(s);
  }
  if (netfn == kNetFnStorage && cmd == 0x42) {
    if (!s.reservations) return {IPMI_INVALID_COMMAND_ERR};
    s.reservation = next_id(s.reservation);
    return {0x00, static_cast<uint8_t>(s.reservation & 0xFF),
            static_cast<uint8_t>(s.reservation >> 8)};
  }
  if (netfn == kNetFnStorage && cmd == IPMI_ADD_SEL_ENTRY_CMD) {
    if (d.size() != 16) return {IPMI_REQ_LEN_INVALID_ERR};
    // An entry needs 16 bytes, and checking first keeps the unsigned subtraction below from
    // wrapping.
    if (s.free_bytes < 16) return {0xC4};
    ++s.entries;
    s.free_bytes = static_cast<uint16_t>(s.free_bytes - 16);
    // A new entry makes an earlier reservation stale, so a Clear SEL prepared before the entry was
    // added is refused and cannot wipe it unseen.
    cancel_reservation(s);
    const uint16_t id = s.next_record_id++;
    return {0x00, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8)};
  }
  if (netfn == kNetFnStorage && cmd == 0x47) return clear_sel(s, d);
  return {IPMI_INVALID_COMMAND_ERR};
}

const Rule* rule_for(State& s, uint8_t netfn, uint8_t cmd) {
  // Counted before the rules are searched, so nth is 1-based and includes requests that no rule
  // matched. A rule with nth 0 applies to each such request, and the first matching rule in order
  // of adding wins.
  const unsigned nth = ++s.seen[{netfn, cmd}];
  for (const Rule& r : s.rules) {
    if (r.netfn == netfn && r.cmd == cmd && (r.nth == 0 || r.nth == nth)) return &r;
  }
  return nullptr;
}

int fail(int error) {
  errno = error;
  return -1;
}

std::string named(uint8_t netfn, uint8_t cmd) {
  return "netfn " + std::to_string(netfn) + " cmd " + std::to_string(cmd);
}

// What is wrong with a request's command and data, or "" when it is one of the four
// the library sends, well formed.
std::string malformed(const Request& r) {
  // This check is stricter than answer(): Set BMC Global Enables, for one, is answered by the
  // model and still reported here. The reservation ID in a Clear SEL is left to clear_sel, which
  // judges it against the state.
  const bool no_data = r.data.empty();
  if (r.netfn == kNetFnApp && r.cmd == IPMI_GET_BMC_GLOBAL_ENABLES_CMD)
    return no_data ? "" : "Get BMC Global Enables with data";
  if (r.netfn == kNetFnStorage && r.cmd == 0x40) return no_data ? "" : "Get SEL Info with data";
  if (r.netfn == kNetFnStorage && r.cmd == 0x42) return no_data ? "" : "Reserve SEL with data";
  if (r.netfn == kNetFnStorage && r.cmd == 0x47) {
    const auto& d = r.data;
    if (d.size() != 6 || d[2] != 'C' || d[3] != 'L' || d[4] != 'R' ||
        (d[5] != 0x00 && d[5] != 0xAA))
      return "Clear SEL malformed";
    return "";
  }
  return named(r.netfn, r.cmd) + ": not a command the library sends";
}

// Checks the address and data, records the request, then lets the script, a rule or the BMC model
// decide the reply. The result is 0 or -1 with errno, as from the ioctl; a reply is only queued
// here and is fetched by a later receive.
int send_command(State& s, Descriptor& desc, const ipmi_req* req) {
  if (req == nullptr) return fail(EFAULT);
  // The lower bound has to hold before the copy below, which reads a whole system interface
  // address from the caller's buffer.
  if (req->addr == nullptr || req->addr_len < sizeof(ipmi_system_interface_addr) ||
      req->addr_len > sizeof(ipmi_addr)) {
    violation(s, "send: address length " + std::to_string(req->addr_len));
    return fail(EINVAL);
  }
  ipmi_system_interface_addr to{};
  memcpy(&to, req->addr, sizeof to);
  if (to.addr_type != IPMI_SYSTEM_INTERFACE_ADDR_TYPE || to.channel != IPMI_BMC_CHANNEL) {
    violation(s, "send: not the BMC's system interface address");
    return fail(EINVAL);
  }
  // The BMC's own commands go to LUN 0; another LUN reaches something else (or nothing).
  if (to.lun != 0) {
    violation(s, "send: LUN " + std::to_string(to.lun) + " instead of 0");
    return fail(EINVAL);
  }
  if (req->msg.data_len > IPMI_MAX_MSG_LENGTH || (req->msg.data_len > 0 && !req->msg.data)) {
    violation(s, "send: bad data");
    return fail(EINVAL);
  }
  Request request{req->msg.netfn, req->msg.cmd,
                  std::vector<uint8_t>(req->msg.data, req->msg.data + req->msg.data_len)};
  // Recorded before any fault is applied, so requests() also lists sends that then fail or stay
  // unanswered. Requests with a bad address or bad data were turned away above and are not listed.
  s.requests.push_back(request);
  const std::string wrong = malformed(request);
  // A malformed request is noted but still processed, so the caller sees the reply it would get
  // while the test can find the violation afterwards.
  if (!wrong.empty()) violation(s, "send: " + wrong);
  // The first request on a descriptor has no predecessor; msgid - 1 stands in, so that a stale
  // reply still differs from the current one.
  const long previous_msgid = desc.sent_before ? desc.last_msgid : req->msgid - 1;
  desc.sent_before = true;
  desc.last_msgid = req->msgid;

  if (s.script != nullptr) {
    // The script takes over completely: the rule counters do not advance and the model's state,
    // such as entries and reservation, does not change.
    Reaction reaction = s.script->on_send(request, req->msgid);
    if (reaction.send_error != 0) return fail(reaction.send_error);
    for (auto& arrival : reaction.arrivals) {
      // A negative delay counts as 0. Milliseconds become nanoseconds, so after_ms 5 is due
      // 5000000 ns from the current virtual time.
      arrive(desc, std::move(arrival.message), std::max<int64_t>(arrival.after_ms, 0) * 1000000);
    }
    return 0;
  }

  const Rule* rule = rule_for(s, request.netfn, request.cmd);
  // Without a rule the value is only a placeholder, which is why the tests below ask for the rule
  // too.
  const Fault fault = rule ? rule->fault : Fault::Completion;
  if (rule && fault == Fault::SendError) return fail(rule->value);
  // Ends the process at once, without exit handlers or destructors, while the request is still
  // unanswered.
  if (rule && fault == Fault::Exit) _exit(rule->value);
  // The send succeeds but no message is queued and the model does not act on the request, so the
  // caller has to run into its own timeout.
  if (rule && fault == Fault::Silent) return 0;

  Message reply{IPMI_RESPONSE_RECV_TYPE,
                req->msgid,
                static_cast<uint8_t>(request.netfn | 1),
                request.cmd,
                {}};
  if (rule && fault == Fault::Completion) {
    // Only the completion code is returned and the model is left out: a Reserve SEL failed this
    // way hands out no ID.
    reply.data = {static_cast<uint8_t>(rule->value)};
  } else {
    // The remaining faults let the BMC carry out the command first and then disturb only the
    // delivery, so a request whose reply is spoiled may still have changed the state.
    reply.data = answer(s, request.netfn, request.cmd, request.data);
  }
  if (!rule) {
    arrive(desc, std::move(reply));
    return 0;
  }
  switch (fault) {
    case Fault::Truncate:
      // The minimum keeps a short reply from being padded with zeros: value 1 leaves just the
      // completion code, and a value above the reply's size changes nothing.
      reply.data.resize(std::min<size_t>(reply.data.size(), static_cast<size_t>(rule->value)));
      break;
    case Fault::WrongMsgid:
      reply.msgid += 1000;
      break;
    case Fault::WrongCommand:
      reply.cmd = static_cast<uint8_t>(reply.cmd + 1);
      break;
    case Fault::StaleFirst: {
      Message stale = reply;
      stale.msgid = previous_msgid;
      // Starts at 1 to keep the completion code. The stale reply thus looks successful, and a
      // caller that does not compare msgid takes the 0x77 bytes for data.
      for (size_t i = 1; i < stale.data.size(); ++i) stale.data[i] = 0x77;
      arrive(desc, std::move(stale));
      break;
    }
    case Fault::EventFirst: {
      Message event = reply;
      // The event keeps the msgid, netfn and command of the real reply, so the receive type is the
      // field that marks it as something else.
      event.recv_type = IPMI_ASYNC_EVENT_RECV_TYPE;
      event.data.assign(16, 0x66);
      arrive(desc, std::move(event));
      break;
    }
    // Returns without queuing the real reply. receive_message makes up the foreign messages one at
    // a time, and poll_fake reports the descriptor readable meanwhile.
    case Fault::Flood:
      desc.flooded = true;
      desc.flood_id = req->msgid + 5000;
      return 0;
    case Fault::Foreign:
      for (int i = 0; i < rule->value; ++i) {
        Message foreign = reply;
        foreign.msgid = req->msgid + 5000 + i;
        arrive(desc, std::move(foreign));
      }
      break;
    case Fault::Slow:
      // The reply is queued right away; poll_fake spends the delay, over several polls if their
      // timeouts are shorter.
      desc.answer_delay_ms = rule->value;
      break;
    // The foreign message wakes the caller after the late time has passed, with the real reply
    // right behind it. This shows whether the caller still reads the reply once its time is used
    // up.
    case Fault::LateWakeup: {
      Message foreign = reply;
      foreign.msgid = req->msgid + 5000;
      arrive(desc, std::move(foreign));
      desc.late_wakeup_ms = rule->value;
      break;
    }
    case Fault::PollError:
      desc.poll_error = rule->value;
      break;
    case Fault::PollHangup:
      desc.hangup = true;
      break;
    case Fault::ReceiveError:
      desc.receive_error = rule->value;
      break;
    case Fault::LoseReservation:
      // Runs after the model answered. On a Reserve SEL the reply therefore carries an ID that is
      // already stale: the caller gets 5 while the state holds 6.
      cancel_reservation(s);
      break;
    default:
      break;
  }
  arrive(desc, std::move(reply));
  return 0;
}

// The bytes of a receive buffer past what the driver wrote: under AddressSanitizer
// a read of them is reported, so a caller that reads past the message is caught.
void mark_unwritten(unsigned char* buffer, size_t written, size_t size) {
#ifdef RLP_FAKE_ASAN
  // Must follow the copy into the buffer, since a write to poisoned memory would be reported as
  // well.
  if (written < size) ASAN_POISON_MEMORY_REGION(buffer + written, size - written);
#else
  (void)buffer;
  (void)written;
  (void)size;
#endif
}

void mark_writable(unsigned char* buffer, size_t size) {
#ifdef RLP_FAKE_ASAN
  ASAN_UNPOISON_MEMORY_REGION(buffer, size);
#else
  (void)buffer;
  (void)size;
#endif
}

int receive_message(State& s, Descriptor& desc, ipmi_recv* recv, bool truncate) {
  if (recv == nullptr) return fail(EFAULT);
  // Comes before the early returns: the caller may reuse a buffer whose tail an earlier receive
  // poisoned, and it must be writable again even if this receive fails.
  if (recv->msg.data != nullptr) mark_writable(recv->msg.data, recv->msg.data_len);
  if (s.script != nullptr) {
    if (const int error = s.script->on_receive(); error != 0) return fail(error);
  }
  if (desc.receive_error != 0) {
    const int error = desc.receive_error;
    // Cleared on use, so the error comes once. The queued reply stays where it is and a second
    // receive can fetch it.
    desc.receive_error = 0;
    return fail(error);
  }
  // Bounds a caller that would otherwise read foreign messages without end while no virtual time
  // passes. The count runs over all descriptors until reset().
  if (desc.flooded && s.flooded >= kFloodLimit) {
    violation(s,
              "receive: still reading after " + std::to_string(kFloodLimit) + " foreign messages");
    desc.flooded = false;  // the queue runs dry: the next poll lets the clock run
  }
  if (desc.flooded) {
    ++s.flooded;
    // Each receive adds one message with a new msgid, so the queue does not run dry while the
    // flood lasts.
    arrive(desc,
           Message{IPMI_RESPONSE_RECV_TYPE, desc.flood_id++, kNetFnStorage | 1, 0x40, {0x00}});
  }
  if (!receivable(desc)) return fail(EAGAIN);
  if (recv->addr == nullptr || recv->addr_len < sizeof(ipmi_system_interface_addr)) {
    violation(s, "receive: address buffer of " + std::to_string(recv->addr_len) + " bytes");
    return fail(EINVAL);
  }
  Message m = desc.queue.front().message;
  // Without truncation the message stays queued, so the caller can try again with a larger buffer.
  if (m.data.size() > recv->msg.data_len && !truncate) return fail(EMSGSIZE);
  desc.queue.pop_front();
  ipmi_system_interface_addr from{IPMI_SYSTEM_INTERFACE_ADDR_TYPE, IPMI_BMC_CHANNEL, 0};
  memcpy(recv->addr, &from, sizeof from);
  recv->addr_len = sizeof from;
  recv->recv_type = m.recv_type;
  recv->msgid = m.msgid;
  recv->msg.netfn = m.netfn;
  recv->msg.cmd = m.cmd;
  const size_t n = std::min<size_t>(m.data.size(), recv->msg.data_len);
  if (n > 0) memcpy(recv->msg.data, m.data.data(), n);
  if (recv->msg.data != nullptr) mark_unwritten(recv->msg.data, n, recv->msg.data_len);
  recv->msg.data_len = static_cast<unsigned short>(n);
  // The truncating variant reports the error although it delivered: a 20-byte message in a 16-byte
  // buffer fills all 16, sets data_len to 16, leaves the queue and still returns -1 with EMSGSIZE.
  if (n < m.data.size()) return fail(EMSGSIZE);
  return 0;
}

bool hidden(const char* path) {
  return strncmp(path, "/dev/ipmi", 9) == 0 || strncmp(path, "/dev/ipmidev/", 13) == 0 ||
         strcmp(path, "/dev/console") == 0;
}

// -2: not ours (pass to libc with *mapped as the path, *device telling whether it
// stands for a character device); otherwise the result.
int route_open(const char* path, int flags, std::string* mapped, bool* device) {
  std::lock_guard<std::mutex> guard(lock());
  State& s = state();
  // Noted before the outcome is known, so open_flags() also covers paths whose open fails.
  s.open_flags[path] = flags;
  if (s.node_present && s.node == path) {
    if (s.open_error != 0) return fail(s.open_error);
    // An eventfd provides a real descriptor number from the kernel, which cannot clash with other
    // open files and which the real close() can release.
    const int fd = eventfd(0, (flags & O_CLOEXEC) ? EFD_CLOEXEC : 0);
    if (fd < 0) return -1;
    s.fds[fd] = Descriptor{};
    ++s.opens;
    s.last_flags = flags;
    return fd;
  }
  // Looked up before hidden(), so a test can map a path such as /dev/console that is otherwise
  // reported as missing. This keeps the host's own devices out of the tests.
  const auto it = s.maps.find(path);
  if (it != s.maps.end()) {
    *mapped = it->second.host;
    *device = it->second.device;
    return -2;
  }
  if (hidden(path)) return fail(ENOENT);
  *mapped = path;
  return -2;
}

mode_t mode_of(int flags, va_list ap) {
  // The variadic mode exists only for these flags, and reading it otherwise is undefined.
  // O_TMPFILE is compared in full because it shares a bit with O_DIRECTORY, which takes no mode.
  return ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) ? va_arg(ap, mode_t) : 0;
}

template <typename Real>
int open_through(const char* path, int flags, mode_t mode, Real real_open) {
  std::string mapped;
  bool device = false;
  const int fd = route_open(path, flags, &mapped, &device);
  if (fd != -2) return fd;
  // Called without the lock, which route_open has released, so a blocking open does not hold up
  // the rest of the fake.
  const int opened = real_open(mapped.c_str(), flags, mode);
  if (opened >= 0 && device) {
    std::lock_guard<std::mutex> guard(lock());
    state().device_fds.insert(opened);
  }
  return opened;
}

// The fake node's descriptors are a character device (or what set_node_type says),
// as are those opened through a device mapping; -2: any other descriptor.
template <typename Stat>
int fstat_fake(int fd, Stat* st) {
  std::lock_guard<std::mutex> guard(lock());
  const State& s = state();
  if (s.fds.count(fd) != 0) {
    *st = Stat{};
    st->st_mode = s.node_type | 0600;
    return 0;
  }
  return s.device_fds.count(fd) != 0 ? -1 : -2;
}

template <typename Stat, typename Real>
int fstat_through(int fd, Stat* st, Real real_fstat) {
  const int faked = fstat_fake(fd, st);
  if (faked == 0) return 0;
  const int rc = real_fstat(fd, st);
  // Swaps the file type and keeps the permission bits: a regular file with mode 0100644 is
  // reported as 0020644.
  if (rc == 0 && faked == -1) st->st_mode = S_IFCHR | (st->st_mode & 07777);
  return rc;
}

int ioctl_fake(int fd, unsigned long request, void* arg, bool* ours) {
  std::lock_guard<std::mutex> guard(lock());
  State& s = state();
  const auto it = s.fds.find(fd);
  *ours = it != s.fds.end();
  if (!*ours) return 0;
  if (request == IPMICTL_SEND_COMMAND)
    return send_command(s, it->second, static_cast<const ipmi_req*>(arg));
  if (request == IPMICTL_RECEIVE_MSG_TRUNC)
    return receive_message(s, it->second, static_cast<ipmi_recv*>(arg), true);
  if (request == IPMICTL_RECEIVE_MSG)
    return receive_message(s, it->second, static_cast<ipmi_recv*>(arg), false);
  violation(s, "ioctl request " + std::to_string(request));
  return fail(ENOTTY);
}

int poll_fake(pollfd* fds, nfds_t count, int timeout, bool* ours) {
  std::lock_guard<std::mutex> guard(lock());
  State& s = state();
  *ours = false;
  for (nfds_t i = 0; i < count; ++i) *ours = *ours || s.fds.count(fds[i].fd) != 0;
  if (!*ours) return 0;
  if (count != 1) {
    violation(s, "poll on " + std::to_string(count) + " descriptors");
    return fail(EINVAL);
  }
  // With a single descriptor, *ours proves that it is in the map, so this lookup does not insert
  // one.
  Descriptor& d = s.fds[fds[0].fd];
  fds[0].revents = 0;
  s.poll_timeouts.push_back(timeout);
  // Negative: wait for ever. A real driver would, whatever is queued now.
  if (timeout < 0) violation(s, "poll without a timeout");
  const int64_t timeout_ns = int64_t{std::max(timeout, 0)} * 1000000;
  if (s.script != nullptr) {
    const PollStep step = s.script->on_poll(timeout);
    if (step.error != 0 || step.revents != 0) {
      // A scripted step cannot take longer than the poll allowed: 500 ms spent under a timeout of
      // 100 counts as 100. A step with neither error nor events falls through to the normal queue
      // handling.
      clock_offset_ns += std::clamp<int64_t>(step.spent_ms, 0, std::max(timeout, 0)) * 1000000;
      if (step.error != 0) return fail(step.error);
      fds[0].revents = step.revents;
      return 1;
    }
  }
  if (d.poll_error != 0) {
    const int error = d.poll_error;
    d.poll_error = 0;
    return fail(error);
  }
  if (d.hangup) {
    d.hangup = false;
    fds[0].revents = POLLERR | POLLHUP;
    return 1;
  }
  if (!d.queue.empty() && d.answer_delay_ms > 0) {
    // With a delay of 250 and a timeout of 100, two polls time out and leave 150, then 50; the
    // third waits 50 and goes on to report the message, at 250 ms of virtual time.
    const int64_t waited =
        timeout < 0 ? d.answer_delay_ms : std::min<int64_t>(timeout, d.answer_delay_ms);
    clock_offset_ns += waited * 1000000;
    d.answer_delay_ms -= waited;
    if (d.answer_delay_ms > 0) return 0;  // timed out first
  }
  // A message due within the timeout ends the wait when it arrives.
  if (timeout >= 0 && !d.flooded && !d.queue.empty() && d.queue.front().due_ns > clock_offset_ns &&
      d.queue.front().due_ns - clock_offset_ns <= timeout_ns) {
    // Jumps only as far as needed: a message due in 30 ms ends a poll of 100 ms after 30.
    clock_offset_ns = d.queue.front().due_ns;
  }
  if (d.flooded || receivable(d)) {
    // Added on top of the wait and not limited by the timeout, like a process that gets scheduled
    // late.
    clock_offset_ns += d.late_wakeup_ms * 1000000;
    d.late_wakeup_ms = 0;
    fds[0].revents = static_cast<short>(fds[0].events & POLLIN);
    return 1;
  }
  if (timeout < 0) return 0;
  // The full timeout passes on the virtual clock alone, so tests of long timeouts finish without
  // waiting.
  clock_offset_ns += timeout_ns;
  s.longest_wait_ms = std::max<int64_t>(s.longest_wait_ms, timeout);
  return 0;
}

}  // namespace

void reset() {
  std::lock_guard<std::mutex> guard(lock());
  State& s = state();
  std::map<int, Descriptor> fds;
  fds.swap(s.fds);
  s = State{};
  // The virtual offset is kept across a reset as well, since a monotonic clock must not go back.
  for (auto& [fd, desc] : fds) s.fds[fd] = Descriptor{};  // still open: keep answering
  clock_standing = false;
}

void set_script(Script* script) {
  std::lock_guard<std::mutex> guard(lock());
  state().script = script;
}

// Counts messages that are not due yet as well as those that could be received now.
int pending() {
  std::lock_guard<std::mutex> guard(lock());
  size_t queued = 0;
  for (const auto& [fd, desc] : state().fds) queued += desc.queue.size();
  return static_cast<int>(queued);
}

// Declares the guard and `s` in the calling function's own scope, so the lock is held until that
// function returns, including while a returned vector is copied.
#define FAKE_SET(body)                       \
  std::lock_guard<std::mutex> guard(lock()); \
  State& s = state();                        \
  body

void set_node(const std::string& path) {
  FAKE_SET(s.node = path; s.node_present = true;)
}
void remove_node() {
  FAKE_SET(s.node_present = false;)
}
void set_open_error(int error) {
  FAKE_SET(s.open_error = error;)
}
void set_node_type(mode_t type) {
  FAKE_SET(s.node_type = type;)
}
void set_sel(uint16_t entries, uint16_t free_bytes) {
  FAKE_SET(s.entries = entries; s.free_bytes = free_bytes;)
}
uint16_t sel_entries() {
  FAKE_SET(return s.entries;)
}
uint16_t sel_free_bytes() {
  FAKE_SET(return s.free_bytes;)
}
void set_global_enables(uint8_t enables) {
  FAKE_SET(s.enables = enables;)
}
uint8_t global_enables() {
  FAKE_SET(return s.enables;)
}
void set_reservations_supported(bool supported) {
  FAKE_SET(s.reservations = supported;)
}
void set_next_reservation(uint16_t id) {
  // Reserve SEL increments before it answers, so the predecessor is stored: for 0xFFFF it holds
  // 0xFFFE, and the reservation after that wraps to 1.
  FAKE_SET(s.reservation = static_cast<uint16_t>(id - 1);)
}
void set_clear_cancels_reservation(bool cancels) {
  FAKE_SET(s.clear_cancels = cancels;)
}
void set_erase_status_queries(unsigned nth) {
  FAKE_SET(s.erase_queries = nth;)
}
void add_rule(const Rule& rule) {
  FAKE_SET(s.rules.push_back(rule);)
}
void map(const std::string& path, const std::string& host) {
  // The parentheses around the initializer are needed: braces do not shield its comma from the
  // preprocessor, which would see two macro arguments.
  FAKE_SET(s.maps[path] = (Mapping{host, false});)
}
void map_device(const std::string& path, const std::string& host) {
  FAKE_SET(s.maps[path] = (Mapping{host, true});)
}
std::vector<Request> requests() {
  FAKE_SET(return s.requests;)
}
int opens() {
  FAKE_SET(return s.opens;)
}
int open_descriptors() {
  FAKE_SET(return static_cast<int>(s.fds.size());)
}
int last_open_flags() {
  FAKE_SET(return s.last_flags;)
}
int open_flags(const std::string& path) {
  FAKE_SET(const auto it = s.open_flags.find(path);
           return it == s.open_flags.end() ? -1 : it->second;)
}
int64_t virtual_ms() {
  // Total virtual time since the process started. reset() does not clear it, so a test has to
  // compare two readings.
  return clock_offset_ns / 1000000;
}
int64_t longest_wait_ms() {
  FAKE_SET(return s.longest_wait_ms;)
}
void set_clock(int64_t seconds, long nanoseconds) {
  // Subtracting the offset makes base plus offset equal the requested time now, whatever was slept
  // before: 3600 s with 5 s of offset stores 3595 s. Later pauses then move the reading on from
  // 3600.
  standing_base_ns = seconds * 1000000000 + nanoseconds - clock_offset_ns;
  clock_standing = true;
}
int64_t real_ms() {
  // Goes past the wrapper below, so neither the virtual offset nor the standing clock shows in the
  // result.
  static const ClockFn next = real<ClockFn>("clock_gettime");
  timespec now{};
  (void)next(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}
int64_t flooded() {
  FAKE_SET(return s.flooded;)
}
std::vector<int> poll_timeouts() {
  FAKE_SET(return s.poll_timeouts;)
}
std::vector<std::string> violations() {
  FAKE_SET(return s.violations;)
}

#undef FAKE_SET

}  // namespace fake_bmc

using namespace fake_bmc;

FAKE_EXPORT int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  static const OpenFn next = real<OpenFn>("open");
  return open_through(path, flags, mode, next);
}

FAKE_EXPORT int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  static const OpenFn next = real<OpenFn>("open64");
  return open_through(path, flags, mode, next);
}

FAKE_EXPORT int __open_2(const char* path, int flags) {
  static const Open2Fn next = real<Open2Fn>("__open_2");
  // The fortified entry point has no mode argument, so the lambda accepts the one open_through
  // passes and drops it.
  return open_through(path, flags, 0, [](const char* p, int f, mode_t) { return next(p, f); });
}

FAKE_EXPORT int __open64_2(const char* path, int flags) {
  static const Open2Fn next = real<Open2Fn>("__open64_2");
  return open_through(path, flags, 0, [](const char* p, int f, mode_t) { return next(p, f); });
}

FAKE_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  static const OpenatFn next = real<OpenatFn>("openat");
  // A path relative to a real directory descriptor is not matched against the fake's absolute
  // names and goes straight to libc.
  if (path[0] != '/' && dirfd != AT_FDCWD) return next(dirfd, path, flags, mode);
  return open_through(path, flags, mode,
                      [dirfd](const char* p, int f, mode_t m) { return next(dirfd, p, f, m); });
}

FAKE_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  static const OpenatFn next = real<OpenatFn>("openat64");
  if (path[0] != '/' && dirfd != AT_FDCWD) return next(dirfd, path, flags, mode);
  return open_through(path, flags, mode,
                      [dirfd](const char* p, int f, mode_t m) { return next(dirfd, p, f, m); });
}

FAKE_EXPORT int close(int fd) {
  static const CloseFn next = real<CloseFn>("close");
  {
    // Forgotten before the real close: once the number is free, another thread may get it from a
    // new open, and erasing afterwards would remove that new entry.
    std::lock_guard<std::mutex> guard(lock());
    state().fds.erase(fd);
    state().device_fds.erase(fd);
  }
  return next(fd);
}

using FstatFn = int (*)(int, struct stat*);
using Fstat64Fn = int (*)(int, struct stat64*);

FAKE_EXPORT int fstat(int fd, struct stat* st) {
  static const FstatFn next = real<FstatFn>("fstat");
  return fstat_through(fd, st, next);
}

FAKE_EXPORT int fstat64(int fd, struct stat64* st) {
  static const Fstat64Fn next = real<Fstat64Fn>("fstat64");
  return fstat_through(fd, st, next);
}

namespace {
// Answers a request on the fake node, or hands it to libc's entry point `next`.
int ioctl_or_next(IoctlFn next, int fd, unsigned long request, void* arg) {
  bool ours = false;
  const int rc = ioctl_fake(fd, request, arg, &ours);
  return ours ? rc : next(fd, request, arg);
}
}  // namespace

FAKE_EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  static const IoctlFn next = real<IoctlFn>("ioctl");
  return ioctl_or_next(next, fd, request, arg);
}

#if defined(__arm__)
// The name under which 32-bit Arm programs built with 64-bit time reach ioctl; without it their
// requests would bypass the fake.
FAKE_EXPORT int __ioctl_time64(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  static const IoctlFn next = real<IoctlFn>("__ioctl_time64");
  return ioctl_or_next(next, fd, request, arg);
}
#endif

FAKE_EXPORT int poll(pollfd* fds, nfds_t count, int timeout) {
  bool ours = false;
  const int rc = poll_fake(fds, count, timeout, &ours);
  if (ours) return rc;
  static const PollFn next = real<PollFn>("poll");
  return next(fds, count, timeout);
}

// The fortified form of poll. The buffer size matters only to libc's own check, so it is passed on
// and not used for the fake's descriptors.
FAKE_EXPORT int __poll_chk(pollfd* fds, nfds_t count, int timeout, size_t size) {
  bool ours = false;
  const int rc = poll_fake(fds, count, timeout, &ours);
  if (ours) return rc;
  static const PollChkFn next = real<PollChkFn>("__poll_chk");
  return next(fds, count, timeout, size);
}

FAKE_EXPORT int clock_gettime(clockid_t clock, timespec* ts) {
  static const ClockFn next = real<ClockFn>("clock_gettime");
  // The real call comes first so that libc rejects an invalid clock ID. Clocks not listed below,
  // such as the real time, are returned unchanged.
  const int rc = next(clock, ts);
  if (rc != 0) return rc;
  if (clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW || clock == CLOCK_MONOTONIC_COARSE ||
      clock == CLOCK_BOOTTIME) {
    const int64_t offset = clock_offset_ns;
    if (clock_standing) {
      const int64_t now = standing_base_ns + offset;
      ts->tv_sec = static_cast<time_t>(now / 1000000000);
      ts->tv_nsec = static_cast<long>(now % 1000000000);
      return rc;
    }
    // Seconds and nanoseconds are added apart so that the carry comes out right: 0.8 s plus an
    // offset of 2.5 s gives 1300000000 ns here, hence 2 + 1 more seconds and 300000000 ns.
    const int64_t ns = int64_t{ts->tv_nsec} + offset % 1000000000;
    ts->tv_sec = static_cast<time_t>(ts->tv_sec + offset / 1000000000 + ns / 1000000000);
    ts->tv_nsec = static_cast<long>(ns % 1000000000);
  }
  return rc;
}

FAKE_EXPORT int nanosleep(const timespec* request, timespec* remaining) {
  if (request->tv_sec < 0 || request->tv_nsec < 0 || request->tv_nsec >= 1000000000) {
    std::lock_guard<std::mutex> guard(lock());
    violation(state(), "nanosleep of " + std::to_string(request->tv_sec) + " s " +
                           std::to_string(request->tv_nsec) + " ns");
    return fail(EINVAL);
  }
  // Moves the clock instead of sleeping, and because no signal can cut the pause short, the
  // remaining time is reported as zero.
  clock_offset_ns += int64_t{request->tv_sec} * 1000000000 + request->tv_nsec;
  if (remaining != nullptr) *remaining = timespec{};
  return 0;
}
