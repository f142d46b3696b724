// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The SEL library over the Linux IPMI driver, with the BMC's side fuzzed: the input
// scripts every answer of the fake device (its bytes and length, message id, net
// function, command, completion code and arrival time, foreign messages before it),
// every poll and receive (interrupted, failing, spurious), the device node, and a
// sequence of the eight functions. Checked after every call: nothing read past a
// message (the fake poisons the rest of the receive buffer under ASan), every wait
// within the library's limits on the virtual clock, only the four commands sent and
// well formed, results only from what the BMC said or the error values, nothing left
// open after GlobalParaFin.
#include <errno.h>
#include <fcntl.h>
#include <linux/ipmi.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "fake_bmc.h"
#include "fuzz_input.h"
#include "ipmi_channel.h"
#include "sel_commands.h"
#include "sel_management.h"
#include "sel_requests.h"

namespace {

using fuzzinput::check;
using ipmi_sel::ipmi_command;

constexpr int32_t kUnknownCount = -1;
constexpr int kUnknownState = 0;
constexpr int32_t kLargestMaximum = 65535 + 65535 / 16;
// Most IPMI requests a clear can send: two reservations and initiates, then per
// progress query a status request that may need a new reservation and a second ask.
constexpr int kClearExchanges =
    4 + 3 * (ipmi_sel::erase_wait_ms / ipmi_sel::erase_poll_interval_ms + 1);

// One request as the fake device saw it, and what the script made of it.
struct Exchange {
  fake_bmc::Request request;
  long msgid = 0;
  bool send_failed = false;
  std::vector<fake_bmc::Reaction::Arrival> arrivals;
  int64_t sent_ms = 0;
  int still_polls = 0;  // polls while the virtual clock stood at the send
  int receives = 0;
  bool twisted = false;  // a poll or receive did something other than wait and take
};

bool is(const fake_bmc::Request& r, const ipmi_command& c) {
  return r.netfn == c.netfn && r.cmd == c.cmd;
}

// The answer the library must take for the request, by the rules of the driver and
// IPMI: a response with the request's id, net function plus one and command, a
// completion code, and that fits the receive buffer.
bool matches(const Exchange& e, const fake_bmc::Message& m) {
  return m.recv_type == IPMI_RESPONSE_RECV_TYPE && m.msgid == e.msgid &&
         m.netfn == (e.request.netfn | 1) && m.cmd == e.request.cmd;
}

bool fits(const fake_bmc::Message& m) {
  return !m.data.empty() && m.data.size() <= IPMI_MAX_MSG_LENGTH;
}

bool refused_with(const Exchange& e, const fake_bmc::Message& m, uint8_t code) {
  return matches(e, m) && fits(m) && m.data[0] == code;
}

// A successful answer of the full length the command defines.
bool accepted(const Exchange& e, const fake_bmc::Message& m, const ipmi_command& c) {
  return matches(e, m) && fits(m) && m.data[0] == 0 && m.data.size() - 1 >= c.answer_length;
}

// One well-formed answer, in time, and nothing else in the way: the library must take it.
bool clean(const Exchange& e, const ipmi_command& c) {
  return !e.send_failed && !e.twisted && e.arrivals.size() == 1 &&
         accepted(e, e.arrivals[0].message, c) &&
         e.arrivals[0].after_ms < ipmi_sel::answer_timeout_ms - 1000;
}

uint16_t le16(const std::vector<uint8_t>& d, size_t at) {
  return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}

class FuzzedBmc final : public fake_bmc::Script {
 public:
  explicit FuzzedBmc(fuzzinput::Input& in) : in_(in) {}

  std::vector<Exchange>& exchanges() { return exchanges_; }

  fake_bmc::Reaction on_send(const fake_bmc::Request& request, long msgid) override {
    Exchange e;
    e.request = request;
    e.msgid = msgid;
    e.sent_ms = fake_bmc::virtual_ms();
    fake_bmc::Reaction reaction;
    const uint8_t control = in_.byte();
    if (control >= 0xF8) {
      static constexpr int kSendErrors[] = {EINTR,  EIO,    EINVAL,   EBADF,
                                            ENOMEM, EAGAIN, EMSGSIZE, ENXIO};
      reaction.send_error = kSendErrors[control & 7];
      e.send_failed = true;
    } else {
      for (int n = control & 3; n > 0; --n) reaction.arrivals.push_back(arrival(request, msgid));
    }
    e.arrivals = reaction.arrivals;
    exchanges_.push_back(std::move(e));
    return reaction;
  }

  fake_bmc::PollStep on_poll(int timeout_ms) override {
    fake_bmc::PollStep step;
    if (exchanges_.empty()) {
      check(false, "a poll before any request");
      return step;
    }
    Exchange& e = exchanges_.back();
    const int64_t now = fake_bmc::virtual_ms();
    // Every wait ends within the answer timeout of its request.
    check(timeout_ms >= 0 && now - e.sent_ms + timeout_ms <= ipmi_sel::answer_timeout_ms,
          "a poll reaches past the answer timeout of its request");
    if (now == e.sent_ms) {
      ++e.still_polls;
      check(e.still_polls <= ipmi_sel::max_stray_wakeups + 1,
            "more wake-ups than the limit while the clock stands still");
    }
    const uint8_t twist = in_.back_byte();
    if (twist < 0xF0) return step;
    e.twisted = true;
    switch (twist & 0x0F) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
        step.error = EINTR;
        step.spent_ms = in_.back_byte();
        break;
      case 6:
        step.error = ENOMEM;
        break;
      case 7:
        step.error = EBADF;
        break;
      case 8:
        step.revents = POLLERR;
        break;
      case 9:
        step.revents = POLLHUP;
        break;
      case 10:
        step.revents = POLLNVAL;
        break;
      case 11:
      case 12:
        step.revents = POLLIN;
        break;  // a wake-up with nothing to take
      default:
        step.error = EINTR;
        break;  // interrupted at once
    }
    return step;
  }

  int on_receive() override {
    if (exchanges_.empty()) {
      check(false, "a receive before any request");
      return 0;
    }
    Exchange& e = exchanges_.back();
    check(++e.receives <= ipmi_sel::max_stray_wakeups + 1, "more receives than the limit");
    const uint8_t twist = in_.back_byte();
    if (twist < 0xF0) return 0;
    e.twisted = true;
    static constexpr int kReceiveErrors[] = {EAGAIN, EINTR, EMSGSIZE, EIO,
                                             EFAULT, EBADF, EINVAL,   ENOMEM};
    return kReceiveErrors[twist & 7];
  }

 private:
  fake_bmc::Reaction::Arrival arrival(const fake_bmc::Request& request, long msgid) {
    const uint8_t kind = in_.byte();
    fake_bmc::Message m{
        IPMI_RESPONSE_RECV_TYPE, msgid, static_cast<uint8_t>(request.netfn | 1), request.cmd, {}};
    switch (kind & 3) {
      case 2:
        m.recv_type = IPMI_ASYNC_EVENT_RECV_TYPE;
        break;
      case 3:
        m.recv_type = in_.byte();
        break;
      default:
        break;
    }
    switch ((kind >> 2) & 3) {
      case 2:
        m.msgid = msgid - 1;
        break;  // a late answer to the request before
      case 3:
        m.msgid = static_cast<long>(in_.u32());
        break;
      default:
        break;
    }
    switch ((kind >> 4) & 3) {
      case 2:
        m.netfn = in_.byte();
        break;
      case 3:
        m.cmd = in_.byte();
        break;
      default:
        break;
    }
    int64_t after_ms = 0;
    switch (kind >> 6) {
      case 1:
        after_ms = in_.byte();
        break;
      case 2:
        after_ms = in_.u16();
        break;
      case 3:
        after_ms = ipmi_sel::answer_timeout_ms - 128 + in_.byte();
        break;  // near the end
      default:
        break;
    }
    const uint8_t length = in_.byte();
    // 0xFF: longer than any IPMI message, which the driver cuts.
    m.data = in_.bytes(length == 0xFF ? IPMI_MAX_MSG_LENGTH + 1 + in_.byte() : length);
    return {m, after_ms};
  }

  fuzzinput::Input& in_;
  std::vector<Exchange> exchanges_;
};

std::string g_console;  // the host file /dev/console is mapped to, when it is

void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  unsetenv("RLP_IPMI_DEVICE");
  const char* base = getenv("RLP_TEST_TMP");
  std::string dir = std::string(base != nullptr ? base : "/tmp") + "/fuzz_ipmi_sel.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) abort();
  g_console = dir + "/console";
  static std::string dir_to_remove = dir;
  atexit([] {
    unlink(g_console.c_str());
    rmdir(dir_to_remove.c_str());
  });
}

off_t console_size() {
  struct stat st {};
  return stat(g_console.c_str(), &st) == 0 ? st.st_size : -1;
}

enum class Call : uint8_t { Init, Fin, Max, Current, Enabled, Clear, Channel, Log };

// Runs one call and checks what the library did for it.
class Checker {
 public:
  Checker(FuzzedBmc& bmc, bool console) : bmc_(bmc), console_(console) {}

  void run(Call call, int clear_arg, const std::string& text) {
    bmc_.exchanges().clear();
    const int64_t start_ms = fake_bmc::virtual_ms();
    const bool was_open = open_;
    switch (call) {
      case Call::Init:
        init();
        break;
      case Call::Fin:
        GlobalParaFin();
        open_ = false;
        check(fake_bmc::open_descriptors() == 0, "a descriptor is left open after GlobalParaFin");
        break;
      case Call::Max:
        count(UtilSelGetMaxNumberRecord(), true);
        break;
      case Call::Current:
        count(UtilSelGetCurrentNumberRecord(), false);
        break;
      case Call::Enabled:
        enabled(UtilSelGetLogEnabled());
        break;
      case Call::Clear:
        clear(clear_arg, UtilSelClrAll(clear_arg));
        break;
      case Call::Channel:
        check(UtilChannelAccessAble() == (console_ ? 1 : 0),
              "UtilChannelAccessAble does not tell whether the console opens");
        break;
      case Call::Log: {
        const off_t before = console_size();
        console_log("%s", text.c_str());
        const off_t grown = console_size() - before;
        check(grown == (console_ ? static_cast<off_t>(text.size()) : 0),
              "console_log did not write exactly the text to the console, when it opens");
        break;
      }
    }
    const auto& ex = bmc_.exchanges();
    const int64_t spent = fake_bmc::virtual_ms() - start_ms;
    int most = 0;
    if (was_open && (call == Call::Max || call == Call::Current || call == Call::Enabled)) most = 1;
    if (call == Call::Init) most = 1;
    if (was_open && call == Call::Clear && clear_arg == 1) most = kClearExchanges;
    check(static_cast<int>(ex.size()) <= most, "more requests than the call can send");
    const int64_t pauses =
        call == Call::Clear ? ipmi_sel::erase_wait_ms + ipmi_sel::erase_poll_interval_ms : 0;
    check(spent <= static_cast<int64_t>(ex.size()) * ipmi_sel::answer_timeout_ms + pauses,
          "a call waited longer than its exchanges and pauses allow");
    // A clear: four exchanges to start, the erase wait, and the round under way at its end.
    check(call != Call::Clear || spent <= 7 * ipmi_sel::answer_timeout_ms + pauses,
          "a clear waited longer than 45.1 s");
    for (const auto& e : ex) {
      check(ipmi_sel_test::is_named_command(ipmi_sel_test::describe(e.request)),
            "a request that is not one of the four commands, or malformed");
    }
    check(fake_bmc::violations().empty(), "a call the driver does not accept");
  }

  void finish() {
    GlobalParaFin();
    check(fake_bmc::open_descriptors() == 0, "a descriptor is left open after GlobalParaFin");
  }

 private:
  void init() {
    const int before = fake_bmc::opens();
    const int result = GlobalParaInit();
    const auto& ex = bmc_.exchanges();
    check(result == 0 || result == 1, "GlobalParaInit answered other than 0 or 1");
    open_ = result == 1;
    if (fake_bmc::opens() == before) {
      check(result == 0 && ex.empty(), "GlobalParaInit without a device answered or sent");
      return;
    }
    check(ex.size() == 1 && is(ex[0].request, ipmi_sel::get_sel_info_command),
          "GlobalParaInit did not ask Get SEL Info, once");
    if (result == 1) {
      check(any_accepted(ex[0], ipmi_sel::get_sel_info_command),
            "GlobalParaInit opened without an answer");
    } else {
      check(fake_bmc::open_descriptors() == 0, "a failed GlobalParaInit left the device open");
      check(!clean(ex[0], ipmi_sel::get_sel_info_command), "GlobalParaInit refused a good answer");
    }
  }

  // A figure read with one exchange: without an open device the error value and nothing
  // sent, else one request of its command; any other value is one that an accepted answer
  // gave, and a clean exchange (with nothing left queued before it) must give one.
  template <typename Decode>
  void figure(int64_t result, int64_t unknown, const ipmi_command& command, Decode decode) {
    const auto& ex = bmc_.exchanges();
    if (!open_) {
      check(result == unknown && ex.empty(), "a figure read without an open device");
      return;
    }
    check(ex.size() == 1 && is(ex[0].request, command), "a figure not asked for once");
    std::set<int64_t> said;
    for (const auto& a : ex[0].arrivals) {
      if (accepted(ex[0], a.message, command)) said.insert(decode(a.message.data));
    }
    if (result != unknown) check(said.count(result) == 1, "a figure the BMC did not give");
    if (clean(ex[0], command) && pending_before_ == 0) {
      check(result != unknown, "a figure refused a good answer");
    }
  }

  void count(int32_t result, bool maximum) {
    check(result == kUnknownCount || (result >= 0 && result <= kLargestMaximum),
          "a count outside 0..69630 and not -1");
    figure(result, kUnknownCount, ipmi_sel::get_sel_info_command, [maximum](const auto& d) {
      return maximum ? le16(d, 2) + le16(d, 4) / 16 : le16(d, 2);
    });
  }

  void enabled(int result) {
    check(result == kUnknownState || result == 2 || result == 3,
          "an enabled state other than 0, 2 or 3");
    figure(result, kUnknownState, ipmi_sel::get_bmc_global_enables_command,
           [](const auto& d) { return (d[1] & 0x08) != 0 ? 2 : 3; });
  }

  // The clear's requests follow its one order: a reservation and an initiate, once
  // more after a lost reservation, then status queries, each possibly after a new
  // reservation; a Clear SEL carries the reservation the BMC gave last (0 when it has
  // none), and the call succeeds only on an answer that says the erase is complete.
  void clear(int arg, int result) {
    const auto& ex = bmc_.exchanges();
    check(result == 0 || result == -1, "UtilSelClrAll answered other than 0 or -1");
    if (arg != 1 || !open_) {
      check(result == -1 && ex.empty(),
            "UtilSelClrAll sent without an open device or with arg != 1");
      return;
    }
    int initiates = 0;
    bool queried = false;
    bool cancelled = false;           // the BMC answered the last Clear SEL "reservation cancelled"
    std::set<uint16_t> reservations;  // what the last Reserve SEL may have given
    for (size_t i = 0; i < ex.size(); ++i) {
      const auto& r = ex[i].request;
      if (is(r, ipmi_sel::reserve_sel_command)) {
        // The first request; after a lost reservation (once more before the erase started).
        check(initiates == 0 ? i == 0 : cancelled && (queried || initiates < 2),
              "a reservation that no lost reservation asked for");
        reservations.clear();
        for (const auto& a : ex[i].arrivals) {
          if (accepted(ex[i], a.message, ipmi_sel::reserve_sel_command))
            reservations.insert(le16(a.message.data, 1));
          if (refused_with(ex[i], a.message, ipmi_sel::completion_invalid_command))
            reservations.insert(0);
        }
        continue;
      }
      check(is(r, ipmi_sel::clear_sel_command) && r.data.size() == 6,
            "a clear sent another request");
      check(i > 0, "a Clear SEL before any reservation");
      check(reservations.count(le16(r.data, 0)) == 1,
            "a Clear SEL with a reservation the BMC did not give");
      if (r.data[5] == static_cast<uint8_t>(ipmi_sel::clear_action::initiate)) {
        check(is(ex[i - 1].request, ipmi_sel::reserve_sel_command),
              "an initiate without a reservation");
        check(initiates == 0 || cancelled, "a second initiate without a lost reservation");
        check(++initiates <= 2, "the erase was initiated more than twice");
        cancelled = false;
        for (const auto& a : ex[i].arrivals) {
          if (refused_with(ex[i], a.message, ipmi_sel::completion_reservation_cancelled))
            cancelled = true;
        }
      } else {
        check(initiates > 0, "a status query before the erase was initiated");
        queried = true;
        cancelled = false;
        for (const auto& a : ex[i].arrivals) {
          if (refused_with(ex[i], a.message, ipmi_sel::completion_reservation_cancelled))
            cancelled = true;
        }
      }
    }
    if (result == 0) {
      check(!ex.empty() && is(ex.back().request, ipmi_sel::clear_sel_command),
            "a clear succeeded without asking Clear SEL last");
      bool complete = false;
      for (const auto& a : ex.back().arrivals) {
        if (accepted(ex.back(), a.message, ipmi_sel::clear_sel_command) &&
            (a.message.data[1] & 0x0F) == 1)
          complete = true;
      }
      check(complete, "a clear succeeded without an answer saying the erase is complete");
    }
  }

  bool any_accepted(const Exchange& e, const ipmi_command& c) {
    for (const auto& a : e.arrivals) {
      if (accepted(e, a.message, c)) return true;
    }
    return false;
  }

 public:
  int pending_before_ = 0;

 private:
  FuzzedBmc& bmc_;
  bool console_;
  bool open_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setup_once();
  fuzzinput::Input in(data, size);
  const uint8_t head = in.byte();
  const int calls = 1 + (head & 7);
  std::vector<uint8_t> codes = in.bytes(calls);

  fake_bmc::reset();
  switch ((head >> 3) & 3) {
    case 2:
      fake_bmc::remove_node();
      break;
    case 3:
      fake_bmc::set_open_error((head & 0x80) != 0 ? EACCES : ENXIO);
      break;
    default:
      break;
  }
  const bool console = (head & 0x40) != 0;
  if (console) {
    const int fd = ::open(g_console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    ::close(fd);
    fake_bmc::map_device("/dev/console", g_console);
  }
  FuzzedBmc bmc(in);
  fake_bmc::set_script(&bmc);
  Checker checker(bmc, console);
  for (const uint8_t code : codes) {
    const auto call = static_cast<Call>(code & 7);
    int clear_arg = 1;
    if (call == Call::Clear && (code & 0x08) != 0) clear_arg = static_cast<int8_t>(in.byte());
    std::string text;
    if (call == Call::Log) {
      text = in.text(code >> 3);
      text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    }
    checker.pending_before_ = fake_bmc::pending();
    checker.run(call, clear_arg, text);
  }
  checker.finish();
  fake_bmc::set_script(nullptr);
  return 0;
}
