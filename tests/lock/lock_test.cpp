// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Commands of several processes on one environment: the advisory lock on the first
// configured node, its bounded wait, its failure paths, and the simulator's flock on a
// simulated node.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "env_images.h"
#include "fw_env.h"
#include "test_support.h"

namespace {

using envtest::list_of;
using envtest::make_image;
using envtest::place_image;
using envtest::read_stored;

constexpr std::uint64_t kDevSize = 0x4000;
constexpr std::uint32_t kErase = 0x1000;
constexpr std::uint32_t kImage = 0x1000;

struct Flash {
  const char* name;
  unsigned type;
  std::uint32_t page;
};

class Lock : public testing::TestWithParam<Flash> {
 protected:
  void SetUp() override {
    const Flash& f = GetParam();
    world.device("/dev/mtd0", f.type, kDevSize, kErase, f.page)
        .device("/dev/mtd1", f.type, kDevSize, kErase, f.page)
        .config("/dev/mtd0 0x0 0x1000 0x1000\n/dev/mtd1 0x0 0x1000 0x1000\n");
    place_image(world.image("/dev/mtd0"), kDevSize, 0, make_image(kImage, 1, list_of({"a=1"})));
    place_image(world.image("/dev/mtd1"), kDevSize, 0, make_image(kImage, 0, list_of({"a=0"})));
    world.load();
  }
  void TearDown() override { flashsim_reset(); }

  rlp::test::TempDir dir;
  rlp::test::World world{dir};
};

int set(const std::string& name, const std::string& value) {
  return envtest::call(fw_setenv, {name, value});
}

pid_t fork_quiet(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    _exit(body());
  }
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool still_running(pid_t pid) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// Every process sets its own variables, round after round, while the others do the same.
// Without the lock two commands load the same copy and the later write drops what the
// earlier one added.
TEST_P(Lock, ConcurrentSettersLoseNoChange) {
  constexpr int kProcesses = 4;
  constexpr int kRounds = 12;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(fork_quiet([p] {
      for (int r = 0; r < kRounds; ++r) {
        if (set("p" + std::to_string(p) + "r" + std::to_string(r), "v") != 0) return 1;
      }
      return 0;
    }));
  }
  for (pid_t pid : children) EXPECT_EQ(wait_status(pid), 0);

  std::vector<std::string> want = {"a=1"};
  for (int p = 0; p < kProcesses; ++p)
    for (int r = 0; r < kRounds; ++r)
      want.push_back("p" + std::to_string(p) + "r" + std::to_string(r));
  int missing = 0;
  {
    rlp::test::Capture quiet;
    for (std::size_t i = 1; i < want.size(); ++i) {
      const char* value = fw_getenv(want[i].c_str());
      if (value == nullptr || std::string(value) != "v") ++missing;
    }
  }
  EXPECT_EQ(missing, 0) << "of " << want.size() - 1 << " changes";
  for (const char* node : {"/dev/mtd0", "/dev/mtd1"}) {
    const auto copy = read_stored(world.image(node), 0, kImage, true);
    EXPECT_TRUE(copy.crc_ok) << node;
  }
}

// A writer waits while another process reads, and readers share the lock.
TEST_P(Lock, SetenvWaitsForTheHolderAndReadersShare) {
  const int held = ::open("/dev/mtd0", O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_SH), 0);

  // Each child drops its copy of the holder's descriptor, which shares the holder's lock.
  const pid_t reader = fork_quiet([held] {
    ::close(held);
    return fw_getenv("a") != nullptr ? 0 : 1;
  });
  EXPECT_EQ(wait_status(reader), 0);  // shared with the holder: no wait

  const pid_t writer = fork_quiet([held] {
    ::close(held);
    return set("b", "2");
  });
  EXPECT_TRUE(still_running(writer));
  EXPECT_EQ(read_stored(world.image("/dev/mtd1"), 0, kImage, true).entries,
            std::vector<std::string>{"a=0"});
  ::close(held);
  EXPECT_EQ(wait_status(writer), 0);
  EXPECT_EQ(read_stored(world.image("/dev/mtd1"), 0, kImage, true).entries,
            (std::vector<std::string>{"a=1", "b=2"}));
}

// A reader waits for a writer's exclusive lock.
TEST_P(Lock, PrintenvWaitsForAnExclusiveHolder) {
  const int held = ::open("/dev/mtd0", O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const pid_t reader = fork_quiet([held] {
    ::close(held);
    return envtest::call(fw_printenv, {});
  });
  EXPECT_TRUE(still_running(reader));
  ::close(held);
  EXPECT_EQ(wait_status(reader), 0);
}

INSTANTIATE_TEST_SUITE_P(Flash, Lock, testing::Values(Flash{"nor", 3, 1}, Flash{"nand", 4, 0x200}),
                         [](const testing::TestParamInfo<Flash>& p) { return p.param.name; });

class LockFailure : public testing::Test {
 protected:
  void TearDown() override { flashsim_reset(); }
  // One NOR copy holding "a=1", on the simulator's virtual clock when asked.
  void load_one_copy(bool virtual_clock = false) {
    world.nor("/dev/mtd0", kDevSize, kErase).config("/dev/mtd0 0x0 0x1000 0x1000\n");
    if (virtual_clock) world.directive("clock virtual");
    world.load();
    place_image(world.image("/dev/mtd0"), kDevSize, 0,
                make_image(kImage, std::nullopt, list_of({"a=1"})));
  }
  rlp::test::TempDir dir;
  rlp::test::World world{dir};
};

// What a command left open: the calls through the simulator since the last clear.
flashsim_calls calls_made() {
  flashsim_calls c{};
  flashsim_get_calls(&c);
  return c;
}

// The four library commands, each as one call that gives 0 or -1; the writers set "a".
std::vector<std::pair<const char*, std::function<int()>>> library_commands(const char* value) {
  return {
      {"fw_getenv", [] { return fw_getenv("a") == nullptr ? -1 : 0; }},
      {"fw_printenv", [] { return envtest::call(fw_printenv, {}); }},
      {"fw_setenv", [value] { return set("a", value); }},
      {"fw_setenv_batch",
       [value] {
         const fw_env_change change = {"a", value};
         return fw_setenv_batch(&change, 1, nullptr);
       }},
  };
}

// A flock that fails is the lock's own failure: one line naming the first node, -1, and
// nothing after it. The configuration was read (it names the node) and each node
// examined, but nothing was read from flash, no copy was opened, and the lock's
// descriptor is closed again. The readers ask for a shared lock, the writers for an
// exclusive one; both fail alike.
TEST_F(LockFailure, FailingFlockEndsTheCommandBeforeFlashIsRead) {
  world.nor("/dev/mtd0", kDevSize, kErase).config("/dev/mtd0 0x0 0x1000 0x1000\n").load();
  for (const auto& [name, command] : library_commands("1")) {
    SCOPED_TRACE(name);
    flashsim_clear_counters();
    ASSERT_EQ(flashsim_inject(FLASHSIM_OP_FLOCK, 1, ENOLCK, -1), 0);
    flashsim_calls seen{};
    const envtest::Outcome r = envtest::run([&] {
      const int rc = command();
      seen = calls_made();
      return rc;
    });
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err_no, ENOLCK);
    EXPECT_EQ(r.err, "Cannot lock /dev/mtd0: No locks available\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(seen.open, 2U);  // the configuration file and the node
    EXPECT_EQ(seen.close, 2U);
    EXPECT_EQ(seen.read, 1U);  // the configuration's
    EXPECT_EQ(seen.stat, 1U);
    EXPECT_EQ(seen.flock, 1U);
    EXPECT_EQ(seen.ioctl + seen.lseek, 0U);
    flashsim_counters node{};
    ASSERT_EQ(flashsim_get_counters("/dev/mtd0", &node), 0);
    EXPECT_EQ(node.calls[FLASHSIM_OP_OPEN], 1U);
    EXPECT_EQ(node.calls[FLASHSIM_OP_READ], 0U);
  }
}

// A wait that a signal interrupts is resumed: the command goes on as if nothing had
// happened, however often it is interrupted.
TEST_F(LockFailure, InterruptedFlockIsRetried) {
  load_one_copy();
  for (unsigned interruptions : {1U, 3U}) {
    SCOPED_TRACE(std::to_string(interruptions) + " interruptions");
    flashsim_clear_counters();
    for (unsigned i = 1; i <= interruptions; ++i) {
      ASSERT_EQ(flashsim_inject(FLASHSIM_OP_FLOCK, i, EINTR, -1), 0);
    }
    const envtest::Outcome r = envtest::run([] { return set("b", "2"); });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(calls_made().flock, interruptions + 1);
    const auto copy = read_stored(world.image("/dev/mtd0"), 0, kImage, false);
    EXPECT_EQ(copy.entries, (std::vector<std::string>{"a=1", "b=2"}));
  }
}

volatile sig_atomic_t g_signals_seen = 0;
void count_signal(int) {
  g_signals_seen = g_signals_seen + 1;
}

// The same with a real signal, delivered while the command waits for another process's
// lock: the handler is installed without SA_RESTART, so the kernel ends the wait with
// EINTR. The child reports 0 only when it saw an interruption and still did its work.
TEST_F(LockFailure, SignalDuringTheWaitDoesNotFailTheCommand) {
  load_one_copy();
  const int held = ::open("/dev/mtd0", O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);

  const pid_t writer = fork_quiet([&] {
    ::close(held);
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    if (sigaction(SIGUSR1, &action, nullptr) != 0) return 3;
    flashsim_clear_counters();
    const char go = 1;
    if (::write(ready[1], &go, 1) != 1) return 3;
    if (set("b", "2") != 0) return 1;
    return g_signals_seen > 0 && calls_made().flock >= 2 ? 0 : 2;
  });
  char go = 0;
  ASSERT_EQ(::read(ready[0], &go, 1), 1);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    kill(writer, SIGUSR1);
  }
  EXPECT_TRUE(still_running(writer));  // still waiting for the lock
  ::close(held);
  EXPECT_EQ(wait_status(writer), 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(read_stored(world.image("/dev/mtd0"), 0, kImage, false).entries,
            (std::vector<std::string>{"a=1", "b=2"}));
}

// flock on simulated nodes: each descriptor locks on its own, as on a real node; other
// descriptors go to libc.
TEST_F(LockFailure, SimulatedNodesLockPerDescriptor) {
  world.nor("/dev/mtd0", kDevSize, kErase).load();
  const int a = ::open("/dev/mtd0", O_RDONLY);
  const int b = ::open("/dev/mtd0", O_RDWR);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(flock(a, LOCK_SH), 0);
  EXPECT_EQ(flock(b, LOCK_SH | LOCK_NB), 0);
  EXPECT_EQ(flock(b, LOCK_UN), 0);
  EXPECT_EQ(flock(a, LOCK_EX), 0);
  errno = 0;
  EXPECT_EQ(flock(b, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(a);  // closing the holder releases its lock
  EXPECT_EQ(flock(b, LOCK_EX | LOCK_NB), 0);
  ::close(b);

  const std::string plain = dir.file("plain");
  rlp::test::write_file(plain, std::string_view("x"));
  const int p = ::open(plain.c_str(), O_RDONLY);
  ASSERT_GE(p, 0);
  EXPECT_EQ(flock(p, LOCK_EX), 0);
  ::close(p);
  errno = 0;
  EXPECT_EQ(flock(p, LOCK_EX), -1);
  EXPECT_EQ(errno, EBADF);
}

// The descriptors on the first node's file (the simulator's device descriptors and the
// files it locks), as /proc/self/fd shows them.
std::set<int> descriptors_on(const std::filesystem::path& file) {
  std::set<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == file) {
      found.insert(std::atoi(entry.path().filename().c_str()));
    }
  }
  return found;
}

// The lock's descriptor on the first node is held for the whole command. It is closed on
// exec, so a program that another thread of the caller starts meanwhile does not inherit
// it, nor the lock with it.
TEST_F(LockFailure, LockDescriptorIsClosedOnExec) {
  load_one_copy();
  const std::filesystem::path node = std::filesystem::canonical(world.image("/dev/mtd0"));
  const int held = ::open("/dev/mtd0", O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::set<int> before = descriptors_on(node);

  // The writer opens the node and waits for the lock held here.
  int rc = -2;
  std::thread writer([&rc] { rc = set("b", "2"); });
  std::set<int> opened;
  for (int attempt = 0; attempt < 500 && opened.size() < 2; ++attempt) {
    opened.clear();
    for (int fd : descriptors_on(node)) {
      if (before.count(fd) == 0) opened.insert(fd);
    }
    if (opened.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<int> flags;
  for (int fd : opened) flags.push_back(fcntl(fd, F_GETFD));
  ::close(held);
  writer.join();
  // The command's descriptor, and the one the simulator locks for it.
  ASSERT_EQ(opened.size(), 2U) << "the command never opened the node while waiting";
  for (int f : flags) EXPECT_NE(f & FD_CLOEXEC, 0);
  EXPECT_EQ(rc, 0);
}

// ---------------------------------------------------------------- the bounded wait

// Every entry point gives up on a lock held past the wait, with the lock's row, and
// reads and writes nothing. On the simulator's virtual clock the wait takes no real
// time and shows its length: lock_wait_seconds, overshot by less than the longest pause.
TEST_F(LockFailure, EveryCommandGivesUpPastTheWait) {
  load_one_copy(true);
  const rlp::test::Bytes flash = rlp::test::read_file(world.image("/dev/mtd0"));
  for (const auto& [name, command] : library_commands("2")) {
    SCOPED_TRACE(name);
    const int held = ::open("/dev/mtd0", O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    flashsim_clear_counters();
    const std::uint64_t slept_before = flashsim_slept_ns();
    const envtest::Outcome r = envtest::run(command);
    const std::uint64_t slept = flashsim_slept_ns() - slept_before;
    ::close(held);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err_no, EWOULDBLOCK);
    EXPECT_EQ(r.err, "Cannot lock /dev/mtd0: Resource temporarily unavailable\n");
    EXPECT_EQ(r.out, "");
    EXPECT_GE(slept, 10'000'000'000U);
    EXPECT_LT(slept, 10'064'000'000U);
    flashsim_counters node{};
    ASSERT_EQ(flashsim_get_counters("/dev/mtd0", &node), 0);
    EXPECT_EQ(node.calls[FLASHSIM_OP_READ] + node.calls[FLASHSIM_OP_WRITE], 0U);
    // Short pauses at first, then one every 64 ms: about 160 tries in 10 s.
    EXPECT_GT(node.calls[FLASHSIM_OP_FLOCK], 150U);
    EXPECT_LT(node.calls[FLASHSIM_OP_FLOCK], 170U);
    EXPECT_EQ(rlp::test::read_file(world.image("/dev/mtd0")), flash);
  }
  // Uncontended: one flock and no pause.
  flashsim_clear_counters();
  const std::uint64_t slept_before = flashsim_slept_ns();
  EXPECT_EQ(set("a", "3"), 0);
  EXPECT_EQ(flashsim_slept_ns(), slept_before);
  EXPECT_EQ(calls_made().flock, 1U);
}

// The wait's exact course on the virtual clock: pauses of 1, 2, 4 ... 64 ms, then 64 ms
// each, counted by the time slept, and the last try once 10 s are slept. A signal that
// ends a pause early counts only the part slept; the next pause counts whole. Ending the
// first 64 ms pause with 47 ms left brings the sum to exactly 10 s, where the wait ends;
// 1 ns more left, and it takes one more pause.
TEST_F(LockFailure, TheWaitCountsTheTimeSlept) {
  struct Case {
    const char* name;
    unsigned interrupted;  // the pause a signal ends, counted from 1; 0: none
    std::uint64_t left_ns;
    std::uint64_t slept_ns;
    std::uint64_t flocks;
  };
  constexpr Case kCases[] = {
      {"no signal", 0, 0, 10'047'000'000, 163},
      {"the sum reaches the wait", 7, 47'000'000, 10'000'000'000, 163},
      {"the sum 1 ns short of the wait", 7, 47'000'001, 10'063'999'999, 164},
  };
  load_one_copy(true);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int held = ::open("/dev/mtd0", O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    flashsim_clear_counters();
    flashsim_interrupt_sleep(c.interrupted, c.left_ns);
    const std::uint64_t slept_before = flashsim_slept_ns();
    const envtest::Outcome r = envtest::run([] { return set("a", "2"); });
    const std::uint64_t slept = flashsim_slept_ns() - slept_before;
    ::close(held);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err_no, EWOULDBLOCK);
    EXPECT_EQ(slept, c.slept_ns);
    flashsim_counters node{};
    ASSERT_EQ(flashsim_get_counters("/dev/mtd0", &node), 0);
    EXPECT_EQ(node.calls[FLASHSIM_OP_FLOCK], c.flocks);
  }
}

// The same in real time, once: a holder that never lets go ends a writer's wait after
// lock_wait_seconds, not later. This case takes those seconds.
TEST_F(LockFailure, TheWaitEndsInRealTime) {
  load_one_copy();
  const int held = ::open("/dev/mtd0", O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_SH), 0);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const envtest::Outcome r = envtest::run([] { return set("b", "2"); });
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  ::close(held);
  const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                         static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, "Cannot lock /dev/mtd0: Resource temporarily unavailable\n");
  EXPECT_GE(seconds, 10.0);
  EXPECT_LT(seconds, 12.0);
}

}  // namespace
