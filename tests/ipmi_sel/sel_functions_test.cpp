// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// The SEL library's functions against the fake BMC: what each returns for every
// answer, refusal, damaged answer and silence, and exactly what it sent.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>

#include "ipmi_sel_fixture.h"
#include "test_support.h"

namespace ipmi_sel_test {
namespace {

using fake_bmc::Fault;
using fake_bmc::Rule;
using Names = std::vector<std::string>;

// The tests call the SEL library directly and compare its return values, the requests it sent and
// the descriptors it left open with tables of cases. Each case resets the fake BMC, sets its state
// and fault rules, runs the call and closes the library again, since the open device is state
// shared between the library's functions. Waiting is measured on a virtual clock, so timeouts cost
// no real time. Rule numbers count requests of one command from the reset, and 0 stands for all of
// them. The constant is the longest wait expected for one answer.
constexpr int64_t kAnswerTimeoutMs = 5000;

// A timed-out exchange waits the whole timeout, less the real time the test
// itself took between the start of the wait and the poll (some under valgrind).
void expect_waited(int64_t waited_ms, bool timed_out) {
  if (timed_out) {
    EXPECT_GE(waited_ms, kAnswerTimeoutMs - 500);
    EXPECT_LE(waited_ms, kAnswerTimeoutMs);
  } else {
    // Without a timeout the virtual clock must not move at all, so a short pause before giving up
    // would fail here too.
    EXPECT_EQ(waited_ms, 0);
  }
}

struct InitCase {
  const char* name;
  std::function<void()> setup;
  // Also the number of descriptors expected to be open afterwards: 1 after success, 0 after
  // failure.
  int result;
  Names sent;
  bool times_out;
};

TEST_F(SelTest, GlobalParaInitOpensOnlyWhenTheBmcAnswersGetSelInfo) {
  const Rule first{kStorage, kGetSelInfo, 1, Fault::Completion, 0};
  auto with = [first](Fault fault, int value) {
    return [=] {
      Rule rule = first;
      rule.fault = fault;
      rule.value = value;
      fake_bmc::add_rule(rule);
    };
  };
  const InitCase cases[] = {
      {"healthy BMC", [] {}, 1, {"GetSelInfo"}, false},
      {"no device node", [] { fake_bmc::remove_node(); }, 0, {}, 0},
      {"open refused", [] { fake_bmc::set_open_error(EACCES); }, 0, {}, 0},
      {"SEL not supported", with(Fault::Completion, 0xC1), 0, {"GetSelInfo"}, false},
      {"BMC busy", with(Fault::Completion, 0xC0), 0, {"GetSelInfo"}, false},
      {"answer without completion code", with(Fault::Truncate, 0), 0, {"GetSelInfo"}, false},
      {"answer one byte short", with(Fault::Truncate, 14), 0, {"GetSelInfo"}, false},
      {"answer of exactly the defined length", with(Fault::Truncate, 15), 1, {"GetSelInfo"}, false},
      {"no answer", with(Fault::Silent, 0), 0, {"GetSelInfo"}, true},
      {"answer with another message id", with(Fault::WrongMsgid, 0), 0, {"GetSelInfo"}, true},
      {"answer naming another command", with(Fault::WrongCommand, 0), 0, {"GetSelInfo"}, true},
      {"late answer to an earlier request first",
       with(Fault::StaleFirst, 0),
       1,
       {"GetSelInfo"},
       false},
      {"event with the same id first", with(Fault::EventFirst, 0), 1, {"GetSelInfo"}, false},
      {"endless foreign messages", with(Fault::Flood, 0), 0, {"GetSelInfo"}, false},
      {"driver refuses the request", with(Fault::SendError, EINVAL), 0, {"GetSelInfo"}, false},
      {"driver interrupted while sending", with(Fault::SendError, EINTR), 0, {"GetSelInfo"}, false},
      {"poll interrupted", with(Fault::PollError, EINTR), 1, {"GetSelInfo"}, false},
      {"poll fails", with(Fault::PollError, ENOMEM), 0, {"GetSelInfo"}, false},
      {"device hung up", with(Fault::PollHangup, 0), 0, {"GetSelInfo"}, false},
      {"wake-up without a message", with(Fault::ReceiveError, EAGAIN), 1, {"GetSelInfo"}, false},
      {"receive fails", with(Fault::ReceiveError, EFAULT), 0, {"GetSelInfo"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_bmc::reset();
    c.setup();
    const int64_t before = fake_bmc::virtual_ms();
    EXPECT_EQ(GlobalParaInit(), c.result);
    expect_waited(fake_bmc::virtual_ms() - before, c.times_out);
    EXPECT_EQ(sent(), c.sent);
    // Nothing stays open after a failure; one descriptor after success.
    EXPECT_EQ(fake_bmc::open_descriptors(), c.result);
    if (fake_bmc::opens() > 0) {
      // Read and write; an open that never waits, never the caller's controlling
      // terminal, not inherited.
      EXPECT_EQ(fake_bmc::last_open_flags(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    EXPECT_EQ(fake_bmc::last_open_flags() & O_ACCMODE, fake_bmc::opens() > 0 ? O_RDWR : 0);
    GlobalParaFin();
    EXPECT_EQ(fake_bmc::open_descriptors(), 0);
  }
}

// Every poll is interrupted by a signal at once; the answer never comes.
class SignalStorm final : public fake_bmc::Script {
 public:
  fake_bmc::Reaction on_send(const fake_bmc::Request&, long) override { return {}; }
  fake_bmc::PollStep on_poll(int) override {
    ++polls;
    return {.error = EINTR};
  }
  int on_receive() override { return 0; }
  int polls = 0;
};

// A flood of foreign answers, or of signals, ends the wait after a bounded number of
// wake-ups, even while the clock stands still.
TEST_F(SelTest, ForeignMessagesAndSignalsEndTheWaitWithoutTheClock) {
  SignalStorm storm;
  const struct {
    const char* name;
    std::function<void()> setup;
  } cases[] = {
      {"foreign messages",
       [] {
         fake_bmc::add_rule({kStorage, kGetSelInfo, 1, Fault::Flood});
       }},
      {"signals", [&storm] { fake_bmc::set_script(&storm); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_bmc::reset();
    c.setup();
    const int64_t before = fake_bmc::virtual_ms();
    EXPECT_EQ(GlobalParaInit(), 0);
    EXPECT_EQ(fake_bmc::virtual_ms(), before);
    EXPECT_EQ(fake_bmc::open_descriptors(), 0);
    EXPECT_EQ(sent(), Names({"GetSelInfo"}));
  }
  // The limit's 16 wake-ups, and the one that gave up.
  EXPECT_EQ(storm.polls, 17);
  fake_bmc::set_script(nullptr);
}

// Up to 16 foreign messages (answers to other requests, events) are read past while
// waiting; the 17th ends the wait, whatever the clock says.
TEST_F(SelTest, SixteenForeignMessagesArePutUpWithAndTheSeventeenthEndsTheWait) {
  struct ForeignCase {
    int foreign;
    int32_t current;
  };
  const ForeignCase cases[] = {{0, 300}, {1, 300}, {15, 300}, {16, 300}, {17, -1}, {40, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.foreign);
    fake_bmc::reset();
    fake_bmc::set_clock(500, 0);
    fake_bmc::set_sel(300, 0x1000);
    open();
    fake_bmc::add_rule({kStorage, kGetSelInfo, 2, Fault::Foreign, c.foreign});
    const size_t polls_before = fake_bmc::poll_timeouts().size();
    const int64_t clock_before = fake_bmc::virtual_ms();
    EXPECT_EQ(UtilSelGetCurrentNumberRecord(), c.current);
    // One wake-up per message read: the foreign ones and, when it is reached, the answer.
    const size_t polls = fake_bmc::poll_timeouts().size() - polls_before;
    EXPECT_EQ(polls, static_cast<size_t>(std::min(c.foreign + 1, 17)));
    EXPECT_EQ(fake_bmc::virtual_ms(), clock_before);
    GlobalParaFin();
  }
}

// An endless flood, with the clock standing still so that no timeout can end it: the
// wait gives up after 17 messages. The fake stops a flood by itself much later, so
// the count shows a cut-off that moved or went; the real time spent shows any wait
// outside the fake's clock.
TEST_F(SelTest, AFloodEndsAfterSeventeenMessagesInLittleRealTime) {
  fake_bmc::set_clock(500, 0);
  open();
  fake_bmc::add_rule({kStorage, kGetSelInfo, 2, Fault::Flood});
  const int64_t clock_before = fake_bmc::virtual_ms();
  const int64_t real_before = fake_bmc::real_ms();
  EXPECT_EQ(UtilSelGetMaxNumberRecord(), -1);
  const int64_t real_spent = fake_bmc::real_ms() - real_before;
  EXPECT_EQ(fake_bmc::flooded(), 17);
  EXPECT_EQ(fake_bmc::virtual_ms(), clock_before);
  EXPECT_LT(real_spent, 2000);  // 17 messages take microseconds; this leaves room for valgrind
}

// A wake-up that comes at or after the deadline (the process was not scheduled in
// time) ends the wait: the next poll never gets a negative timeout, which would wait
// for ever on a real driver, nor one of zero that takes a message past the deadline.
TEST_F(SelTest, AWakeUpAtOrAfterTheDeadlineEndsTheWait) {
  struct LateCase {
    int late_ms;
    int32_t current;
    std::vector<int> polls;
  };
  const LateCase cases[] = {
      {0, 300, {5000, 5000}}, {4999, 300, {5000, 1}}, {5000, -1, {5000}},
      {5001, -1, {5000}},     {6000, -1, {5000}},     {86400000, -1, {5000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.late_ms);
    fake_bmc::reset();
    fake_bmc::set_clock(500, 999000000);
    fake_bmc::set_sel(300, 0x1000);
    open();
    fake_bmc::add_rule({kStorage, kGetSelInfo, 2, Fault::LateWakeup, c.late_ms});
    const auto before = fake_bmc::poll_timeouts();
    const int64_t clock_before = fake_bmc::virtual_ms();
    EXPECT_EQ(UtilSelGetCurrentNumberRecord(), c.current);
    const auto after = fake_bmc::poll_timeouts();
    EXPECT_EQ(
        std::vector<int>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
        c.polls);
    EXPECT_EQ(fake_bmc::virtual_ms() - clock_before, c.late_ms);
    GlobalParaFin();
  }
}

// An answer shorter than its completion code, or only the completion code, comes
// after a full answer: nothing is taken from the bytes the full one left in the
// buffer.
TEST_F(SelTest, AShortAnswerAfterAFullOneTakesNothingFromTheEarlierBytes) {
  struct ShortCase {
    const char* name;
    uint8_t netfn, cmd;
    int length;
  };
  const ShortCase cases[] = {
      {"Get SEL Info without completion code", kStorage, kGetSelInfo, 0},
      {"Get SEL Info with only the completion code", kStorage, kGetSelInfo, 1},
      {"Get BMC Global Enables without completion code", kApp, kGetEnables, 0},
      {"Get BMC Global Enables with only the completion code", kApp, kGetEnables, 1},
      {"Reserve SEL without completion code", kStorage, kReserve, 0},
      {"Reserve SEL with only the completion code", kStorage, kReserve, 1},
      {"Clear SEL without completion code", kStorage, kClear, 0},
      {"Clear SEL with only the completion code", kStorage, kClear, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_bmc::reset();
    fake_bmc::set_sel(300, 0x1000);
    fake_bmc::set_global_enables(0xFF);
    open();
    // Full answers first: the last one's bytes stay in the library's buffer.
    ASSERT_EQ(UtilSelGetLogEnabled(), 2);
    ASSERT_EQ(UtilSelGetCurrentNumberRecord(), 300);
    const unsigned nth = c.cmd == kGetSelInfo ? 3 : c.cmd == kGetEnables ? 2 : 1;
    fake_bmc::add_rule({c.netfn, c.cmd, nth, Fault::Truncate, c.length});
    if (c.cmd == kGetSelInfo) {
      EXPECT_EQ(UtilSelGetCurrentNumberRecord(), -1);
    } else if (c.cmd == kGetEnables) {
      EXPECT_EQ(UtilSelGetLogEnabled(), 0);
    } else {
      EXPECT_EQ(UtilSelClrAll(1), -1);
      EXPECT_EQ(fake_bmc::sel_entries(), c.cmd == kClear ? 0 : 300);
      const Names names = sent();
      EXPECT_EQ(names.back(), c.cmd == kClear ? "ClearSel AA 1" : "ReserveSel");
    }
    GlobalParaFin();
  }
}

// The module-wide descriptor is the library's alone: whatever the order of opens and
// closes, a close never reaches a descriptor that the caller opened in the meantime.
TEST_F(SelTest, ClosingNeverReachesADescriptorTheCallerOpened) {
  enum Step { Init, InitFails, Fin, OpenFile };
  struct OrderCase {
    const char* name;
    std::vector<Step> steps;  // the caller's file is checked after the last one
  };
  // The first case runs first in the process: it sees the library's state as loaded.
  const OrderCase cases[] = {
      {"a file, then close without open", {OpenFile, Fin}},
      {"open, close, then a file, close again", {Init, Fin, OpenFile, Fin}},
      {"close without open, a file, close", {Fin, OpenFile, Fin}},
      {"close twice, then a file, close", {Init, Fin, Fin, OpenFile, Fin}},
      {"open twice, close, a file, close", {Init, Init, Fin, OpenFile, Fin}},
      {"failed open, a file, close", {InitFails, OpenFile, Fin}},
      {"open, failed open, a file, close", {Init, InitFails, OpenFile, Fin}},
      {"a file, then open and close twice", {OpenFile, Init, Fin, Fin}},
      {"a file after a close, then open and close", {Init, Fin, OpenFile, Init, Fin, Fin}},
  };
  auto run = [](const OrderCase& c) {
    fake_bmc::reset();
    rlp::test::TempDir dir;
    int file = -1;
    for (const Step step : c.steps) {
      switch (step) {
        case Init:
          EXPECT_EQ(GlobalParaInit(), 1);
          break;
        case InitFails:
          fake_bmc::add_rule({kStorage, kGetSelInfo, 0, Fault::Completion, 0xC1});
          EXPECT_EQ(GlobalParaInit(), 0);
          fake_bmc::reset();
          break;
        case Fin:
          GlobalParaFin();
          break;
        case OpenFile:
          file = ::open(dir.file("mine").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
          ASSERT_GE(file, 0);
          break;
      }
    }
    EXPECT_NE(fcntl(file, F_GETFD), -1) << "the caller's descriptor was closed";
    EXPECT_EQ(write(file, "x", 1), 1);
    EXPECT_EQ(fake_bmc::open_descriptors(), 0);
    EXPECT_EQ(UtilSelGetCurrentNumberRecord(), -1);  // closed: nothing is sent
    ::close(file);
  };
  // With standard input closed, descriptor 0 goes to whoever opens first: a library
  // that took 0 for "nothing open" or kept it after a close would reach the caller's.
  ASSERT_TRUE(rlp::test::with_descriptor_zero_free([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", descriptor 0 free");
      run(c);
    }
  }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// A process may run with standard input closed: the device opened as descriptor 0
// is as good as any other.
TEST_F(SelTest, TheDeviceOpenedAsDescriptorZeroIsUsed) {
  fake_bmc::set_sel(300, 0x1000);
  int opened = 0, current = 0, cleared = -2, closed = -1;
  ASSERT_TRUE(rlp::test::with_descriptor_zero_free([&] {
    opened = GlobalParaInit();
    current = UtilSelGetCurrentNumberRecord();
    cleared = UtilSelClrAll(1);
    GlobalParaFin();
    closed = fake_bmc::open_descriptors();
  }));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(current, 300);
  EXPECT_EQ(cleared, 0);
  EXPECT_EQ(fake_bmc::sel_entries(), 0);
  EXPECT_EQ(closed, 0);
}

// The erase wait is ten seconds of the monotonic clock wherever in a second it starts,
// with the clock standing still but for the library's pauses and the time each answer
// takes: the status queries go on until 10 s have passed since the erase began.
TEST_F(SelTest, TheEraseWaitIsTenSecondsWhereverInASecondItStarts) {
  struct EraseCase {
    long start_ns;
    int answer_ms;  // each Clear SEL answer takes this long
    int64_t waited_ms;
    long queries;
  };
  const EraseCase cases[] = {
      {0, 0, 10000, 100},
      {1000000, 0, 10000, 100},
      {500000000, 0, 10000, 100},
      {999000000, 0, 10000, 100},
      {999999999, 0, 10000, 100},
      // 1 ms per answer: 101 ms per query, the 100th ends 10100 ms after the first answer.
      {0, 1, 10101, 100},
      {999999999, 1, 10101, 100},
      // 150 ms per query: the 67th is the first at or past 10 s.
      {0, 50, 10100, 67},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start_ns << " ns, " << c.answer_ms << " ms");
    fake_bmc::reset();
    fake_bmc::set_sel(5, 1968);
    fake_bmc::set_erase_status_queries(UINT_MAX);
    fake_bmc::set_clear_cancels_reservation(false);
    fake_bmc::set_clock(7200, c.start_ns);
    open();
    if (c.answer_ms > 0) fake_bmc::add_rule({kStorage, kClear, 0, Fault::Slow, c.answer_ms});
    const int64_t before = fake_bmc::virtual_ms();
    EXPECT_EQ(UtilSelClrAll(1), -1);
    EXPECT_EQ(fake_bmc::virtual_ms() - before, c.waited_ms);
    const Names names = sent();
    EXPECT_EQ(std::count(names.begin(), names.end(), "ClearSel 00 1"), c.queries);
    GlobalParaFin();
  }
}

TEST_F(SelTest, TheDeviceVariableNamesTheNode) {
  struct DeviceCase {
    const char* name;
    const char* variable;  // null: unset
    const char* node;      // where the fake BMC sits
    int result;
  };
  const DeviceCase cases[] = {
      {"unset: the default node", nullptr, "/dev/ipmi0", 1},
      {"empty: the default node", "", "/dev/ipmi0", 1},
      {"another node", "/dev/ipmi1", "/dev/ipmi1", 1},
      {"a node elsewhere", "/run/bmc/ipmi", "/run/bmc/ipmi", 1},
      {"a one-character name", "x", "x", 1},
      {"set, but the BMC is on the default node", "/dev/ipmi1", "/dev/ipmi0", 0},
      {"unset, but the BMC is on another node", nullptr, "/dev/ipmi1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_bmc::reset();
    fake_bmc::set_node(c.node);
    if (c.variable != nullptr) {
      setenv("RLP_IPMI_DEVICE", c.variable, 1);
    } else {
      unsetenv("RLP_IPMI_DEVICE");
    }
    EXPECT_EQ(GlobalParaInit(), c.result);
    EXPECT_EQ(fake_bmc::opens(), c.result);
    GlobalParaFin();
  }
}

TEST_F(SelTest, OpenAgainAndCloseTwiceLeaveOneDescriptorAtMost) {
  ASSERT_EQ(GlobalParaInit(), 1);
  ASSERT_EQ(GlobalParaInit(), 1);  // the first descriptor is not leaked
  // The second call really opens the node again instead of keeping the first descriptor, and the
  // old one is closed.
  EXPECT_EQ(fake_bmc::opens(), 2);
  EXPECT_EQ(fake_bmc::open_descriptors(), 1);
  GlobalParaFin();
  GlobalParaFin();
  EXPECT_EQ(fake_bmc::open_descriptors(), 0);
  // A failed open after a good one leaves nothing open either.
  ASSERT_EQ(GlobalParaInit(), 1);
  fake_bmc::remove_node();
  // The descriptor of the earlier successful open must be closed even though no new one replaces
  // it.
  EXPECT_EQ(GlobalParaInit(), 0);
  EXPECT_EQ(fake_bmc::open_descriptors(), 0);
}

TEST_F(SelTest, NothingIsSentWhileTheLibraryIsNotOpen) {
  fake_bmc::set_sel(4, 1024);
  const std::function<void()> states[] = {
      [] {},  // never opened
      [] {    // opened and closed
        EXPECT_EQ(GlobalParaInit(), 1);
        GlobalParaFin();
      },
      [] {  // failed to open
        fake_bmc::remove_node();
        EXPECT_EQ(GlobalParaInit(), 0);
      },
  };
  for (const auto& reach : states) {
    fake_bmc::reset();
    fake_bmc::set_sel(4, 1024);
    reach();
    // Counted after reaching the state, because the opened-and-closed state has already sent one
    // Get SEL Info.
    const size_t before = fake_bmc::requests().size();
    EXPECT_EQ(UtilSelGetMaxNumberRecord(), -1);
    EXPECT_EQ(UtilSelGetCurrentNumberRecord(), -1);
    // The failure value differs between the functions: 0 for the enabled state, -1 for the counts
    // and the clear.
    EXPECT_EQ(UtilSelGetLogEnabled(), 0);
    EXPECT_EQ(UtilSelClrAll(1), -1);
    EXPECT_EQ(fake_bmc::requests().size(), before);
    EXPECT_EQ(fake_bmc::sel_entries(), 4);
  }
}

struct FigureCase {
  const char* name;
  uint16_t entries, free_bytes;
  std::vector<Rule> rules;  // from the second Get SEL Info on (the first opened the library)
  // Wider than the 16-bit fields of the answer, to hold -1 for a failure and a maximum of up to
  // 65535 + 4095 = 69630.
  int32_t max, current;
};

TEST_F(SelTest, RecordCountsComeFromGetSelInfo) {
  auto every = [](Fault fault, int value = 0) {
    return std::vector<Rule>{{kStorage, kGetSelInfo, 0, fault, value}};
  };
  const FigureCase cases[] = {
      {"the simulator's empty SEL", 0, 2048, {}, 128, 0},
      {"some records", 3, 2000, {}, 128, 3},
      {"free space not a multiple of 16", 5, 2047, {}, 132, 5},
      {"full", 128, 0, {}, 128, 128},
      {"free space saturated: 65535 or more bytes", 10, 0xFFFF, {}, 4105, 10},
      {"largest figures", 0xFFFF, 0xFFFF, {}, 69630, 0xFFFF},
      {"more records than one byte counts", 300, 0x1000, {}, 556, 300},
      {"a late answer first is not taken", 3, 2000, every(Fault::StaleFirst), 128, 3},
      {"an event first is not taken", 3, 2000, every(Fault::EventFirst), 128, 3},
      {"refused", 3, 2000, every(Fault::Completion, 0xC1), -1, -1},
      {"refused as busy", 3, 2000, every(Fault::Completion, 0xC0), -1, -1},
      {"short answer", 3, 2000, every(Fault::Truncate, 14), -1, -1},
      {"only the figures, no time stamps", 3, 2000, every(Fault::Truncate, 6), -1, -1},
      {"no answer", 3, 2000, every(Fault::Silent), -1, -1},
      {"answer with another id", 3, 2000, every(Fault::WrongMsgid), -1, -1},
      {"driver refuses", 3, 2000, every(Fault::SendError, ENODEV), -1, -1},
      {"first read refused, second answered",
       3,
       2000,
       {{kStorage, kGetSelInfo, 2, Fault::Completion, 0xFF}},
       -1,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_bmc::reset();
    fake_bmc::set_sel(c.entries, c.free_bytes);
    open();
    for (const auto& rule : c.rules) fake_bmc::add_rule(rule);
    EXPECT_EQ(UtilSelGetMaxNumberRecord(), c.max);
    EXPECT_EQ(UtilSelGetCurrentNumberRecord(), c.current);
    EXPECT_EQ(sent(), Names({"GetSelInfo", "GetSelInfo", "GetSelInfo"}));
    EXPECT_LE(fake_bmc::longest_wait_ms(), kAnswerTimeoutMs);
    GlobalParaFin();
  }
}

TEST_F(SelTest, EnabledStateFollowsTheSystemEventLoggingBit) {
  struct EnabledCase {
    const char* name;
    uint8_t enables;
    std::vector<Rule> rules;
    int state;
  };
  auto once = [](Fault fault, int value = 0) {
    return std::vector<Rule>{{kApp, kGetEnables, 1, fault, value}};
  };
  // Bit 0x08 alone decides: 0xF7 has all the others and gives 3, 0x08 has nothing else and gives
  // 2. State 0 means the switch could not be read, which must stay distinct from 3, logging off.
  // An answer cut to 1 byte reports success but carries no enables, so it counts as unread.
  const EnabledCase cases[] = {
      {"after the Linux driver's setup", 0x0F, {}, 2},
      {"logging only", 0x08, {}, 2},
      {"everything but logging", 0xF7, {}, 3},
      {"logging off", 0x07, {}, 3},
      {"nothing enabled", 0x00, {}, 3},
      {"refused", 0x0F, once(Fault::Completion, 0xC1), 0},
      {"refused by the driver's timeout", 0x0F, once(Fault::Completion, 0xC3), 0},
      {"only the completion code", 0x0F, once(Fault::Truncate, 1), 0},
      {"no answer", 0x0F, once(Fault::Silent), 0},
      {"answer naming another command", 0x0F, once(Fault::WrongCommand), 0},
      {"late answer first (its byte has the bit clear)", 0x08, once(Fault::StaleFirst), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_bmc::reset();
    fake_bmc::set_global_enables(c.enables);
    open();
    for (const auto& rule : c.rules) fake_bmc::add_rule(rule);
    EXPECT_EQ(UtilSelGetLogEnabled(), c.state);
    EXPECT_EQ(sent(), Names({"GetSelInfo", "GetBmcGlobalEnables"}));
    EXPECT_EQ(fake_bmc::global_enables(), c.enables);  // read, never written
    GlobalParaFin();
  }
}

struct ClearCase {
  const char* name;
  std::function<void()> setup;
  int which;
  int result;
  Names sent;  // after the Get SEL Info that opened the library
  // What became of the records, which can differ from the result: when the clear answer lacks its
  // progress byte the call returns -1 although the SEL is already empty.
  bool erased;
};

TEST_F(SelTest, ClearReservesErasesAndWaitsForTheErase) {
  auto rule = [](uint8_t cmd, unsigned nth, Fault fault, int value = 0) {
    return [=] { fake_bmc::add_rule({kStorage, cmd, nth, fault, value}); };
  };
  auto erase_queries = [](unsigned n, bool cancels) {
    return [=] {
      fake_bmc::set_erase_status_queries(n);
      fake_bmc::set_clear_cancels_reservation(cancels);
    };
  };
  const ClearCase cases[] = {
      {"erased at once", [] {}, 1, 0, {"ReserveSel", "ClearSel AA 1"}, true},
      {"erase takes three status queries",
       erase_queries(3, false),
       1,
       0,
       {"ReserveSel", "ClearSel AA 1", "ClearSel 00 1", "ClearSel 00 1", "ClearSel 00 1"},
       true},
      {"the erase cancels the reservation",
       erase_queries(2, true),
       1,
       0,
       {"ReserveSel", "ClearSel AA 1", "ClearSel 00 1", "ReserveSel", "ClearSel 00 3",
        "ClearSel 00 3"},
       true},
      {"reservation lost once",
       rule(kReserve, 1, Fault::LoseReservation),
       1,
       0,
       {"ReserveSel", "ClearSel AA 1", "ReserveSel", "ClearSel AA 3"},
       true},
      {"reservation lost twice",
       rule(kReserve, 0, Fault::LoseReservation),
       1,
       -1,
       {"ReserveSel", "ClearSel AA 1", "ReserveSel", "ClearSel AA 3"},
       false},
      {"reservation ID above one byte",
       [] { fake_bmc::set_next_reservation(0x0180); },
       1,
       0,
       {"ReserveSel", "ClearSel AA 384"},
       true},
      {"reservation ID with only the high byte set",
       [] { fake_bmc::set_next_reservation(0xFF00); },
       1,
       0,
       {"ReserveSel", "ClearSel AA 65280"},
       true},
      {"largest reservation ID, then the erase cancels it",
       [] {
         fake_bmc::set_next_reservation(0xFFFF);
         fake_bmc::set_erase_status_queries(1);
       },
       1,
       0,
       {"ReserveSel", "ClearSel AA 65535", "ClearSel 00 65535", "ReserveSel", "ClearSel 00 2"},
       true},
      {"no reservations on this BMC",
       [] { fake_bmc::set_reservations_supported(false); },
       1,
       0,
       {"ReserveSel", "ClearSel AA 0"},
       true},
      {"reserve refused as busy",
       rule(kReserve, 1, Fault::Completion, 0xC0),
       1,
       -1,
       {"ReserveSel"},
       false},
      {"reserve unanswered", rule(kReserve, 1, Fault::Silent), 1, -1, {"ReserveSel"}, false},
      {"reserve answer short", rule(kReserve, 1, Fault::Truncate, 2), 1, -1, {"ReserveSel"}, false},
      {"second reserve refused after a lost reservation",
       [] {
         fake_bmc::add_rule({kStorage, kReserve, 1, Fault::LoseReservation});
         fake_bmc::add_rule({kStorage, kReserve, 2, Fault::Completion, 0xC0});
       },
       1,
       -1,
       {"ReserveSel", "ClearSel AA 1", "ReserveSel"},
       false},
      {"clear refused",
       rule(kClear, 1, Fault::Completion, 0xD5),
       1,
       -1,
       {"ReserveSel", "ClearSel AA 1"},
       false},
      {"clear answer without the progress byte",
       rule(kClear, 1, Fault::Truncate, 1),
       1,
       -1,
       {"ReserveSel", "ClearSel AA 1"},
       true},
      {"clear unanswered",
       rule(kClear, 1, Fault::Silent),
       1,
       -1,
       {"ReserveSel", "ClearSel AA 1"},
       false},
      {"status query refused",
       [] {
         fake_bmc::set_erase_status_queries(3);
         fake_bmc::set_clear_cancels_reservation(false);
         fake_bmc::add_rule({kStorage, kClear, 2, Fault::Completion, 0xC0});
       },
       1,
       -1,
       {"ReserveSel", "ClearSel AA 1", "ClearSel 00 1"},
       false},
      {"status query unanswered",
       [] {
         fake_bmc::set_erase_status_queries(3);
         fake_bmc::add_rule({kStorage, kClear, 2, Fault::Silent});
       },
       1,
       -1,
       {"ReserveSel", "ClearSel AA 1", "ClearSel 00 1"},
       false},
      {"reserve refused while asking for the progress",
       [] {
         fake_bmc::set_erase_status_queries(3);
         fake_bmc::add_rule({kStorage, kReserve, 2, Fault::Completion, 0xC0});
       },
       1,
       -1,
       {"ReserveSel", "ClearSel AA 1", "ClearSel 00 1", "ReserveSel"},
       false},
      {"argument 0", [] {}, 0, -1, {}, false},
      {"argument 2", [] {}, 2, -1, {}, false},
      {"argument -1", [] {}, -1, -1, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_bmc::reset();
    fake_bmc::set_sel(5, 1968);
    c.setup();
    open();
    EXPECT_EQ(UtilSelClrAll(c.which), c.result);
    Names expected = {"GetSelInfo"};
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(fake_bmc::sel_entries(), c.erased ? 0 : 5);
    EXPECT_EQ(fake_bmc::sel_free_bytes(), c.erased ? 2048 : 1968);
    GlobalParaFin();
  }
}

TEST_F(SelTest, AnEraseThatNeverEndsIsGivenUpAfterTenSeconds) {
  fake_bmc::set_sel(5, 1968);
  fake_bmc::set_erase_status_queries(UINT_MAX);
  // With the reservation kept, all status queries carry number 1, which the count by name below
  // relies on.
  fake_bmc::set_clear_cancels_reservation(false);
  open();
  const int64_t before = fake_bmc::virtual_ms();
  EXPECT_EQ(UtilSelClrAll(1), -1);
  const int64_t waited = fake_bmc::virtual_ms() - before;
  // Ten seconds of pauses, less the real time the test took (some under valgrind).
  EXPECT_GE(waited, 9500);
  // Leaves room for one more pause of 100 ms beyond the ten seconds.
  EXPECT_LE(waited, 10100);
  // One status query per pause of 100 ms.
  const Names names = sent();
  const auto queries = std::count(names.begin(), names.end(), "ClearSel 00 1");
  // Exact equality shows that the pauses account for all the time waited and that each has its
  // query: 100 queries make 10000 ms.
  EXPECT_EQ(queries * 100, waited);
  EXPECT_GE(queries, 95);
  // Giving up ends only the wait. In the fake BMC the records stay until the erase is complete.
  EXPECT_EQ(fake_bmc::sel_entries(), 5);
}

// The provider's own sequence: open, the three figures, the clear, a figure again.
TEST_F(SelTest, ARequestAfterAClearSeesTheEmptySel) {
  fake_bmc::set_sel(7, 1936);
  fake_bmc::set_global_enables(0x08);
  open();
  // 7 + 1936/16 = 7 + 121 = 128. After the clear the same maximum comes from 0 + 2048/16.
  EXPECT_EQ(UtilSelGetMaxNumberRecord(), 128);
  EXPECT_EQ(UtilSelGetCurrentNumberRecord(), 7);
  EXPECT_EQ(UtilSelGetLogEnabled(), 2);
  EXPECT_EQ(UtilSelClrAll(1), 0);
  EXPECT_EQ(UtilSelGetCurrentNumberRecord(), 0);
  EXPECT_EQ(UtilSelGetMaxNumberRecord(), 128);
  GlobalParaFin();
  // Both figures read after the clear send a new Get SEL Info, so no count from before it can be
  // returned. Closing the library adds no request.
  EXPECT_EQ(sent(), Names({"GetSelInfo", "GetSelInfo", "GetSelInfo", "GetBmcGlobalEnables",
                           "ReserveSel", "ClearSel AA 1", "GetSelInfo", "GetSelInfo"}));
  EXPECT_EQ(fake_bmc::opens(), 1);
}

}  // namespace
}  // namespace ipmi_sel_test
