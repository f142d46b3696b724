// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// fw_getenv and fw_printenv against their floors (see bench_world.h), in one process.
//
//   fw_env_floors --rounds [--quick] [--layout L] [--size N]
//       Timing. For each layout, image size and command, the command and its bare, full
//       and lock floors run in turn, ROUND BY ROUND: each round times a batch of calls of
//       each (the order of the four changes from round to round), and the ratio of the
//       command to each floor is taken within the round. Drift of the machine between
//       rounds so falls out of the ratios. One line per layout, size and command:
//         ratio <layout> <command> <size> <rounds> <us command> <us bare> <us full>
//               <median ratio bare> <median ratio full> <q1 full> <q3 full>
//               <us lock> <median ratio lock> <q1 lock> <q3 lock>
//       (times are the medians over the rounds of CPU microseconds per call).
//
//   fw_env_floors --once <layout> <size> [--default-heap]
//       Runs each of the eight functions (getenv, printenv and the floors of each) once to
//       warm up, then once more between markers, for counting tools:
//         - under callgrind with --collect-atstart=no, only the marked call is collected
//           and each is dumped on its own ("Client Request: <name>");
//         - under strace, the marked call lies between write(-1, "rlp-begin <name>") and
//           write(-1, "rlp-end <name>");
//       and prints, per function, the simulator's call counters of the marked call:
//         sim <name> open=.. close=.. lseek=.. read=.. write=.. ioctl=..
//       and once the backing files of the devices: backing <path>...
//       --default-heap leaves the allocator's settings alone (as on a board); otherwise
//       they are those of the timing mode.
//
// Standard output of the commands goes to /dev/null; the report goes to the original
// standard output.
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_world.h"

#if defined(RLP_HAVE_CALLGRIND)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name) (void)(name)
#endif

namespace {

using bench::command;
using bench::floor_kind;
using bench::layout;

FILE* g_report = nullptr;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The four things compared for one command.
enum class subject { command, bare, full, locked };
constexpr subject kSubjects[] = {subject::command, subject::bare, subject::full, subject::locked};
constexpr int kSubjectCount = 4;

void run(subject s, command c, const bench::world& w) {
  const bool print = c == command::printenv;
  switch (s) {
    case subject::command:
      bench::run_command(c, w);
      break;
    case subject::bare:
      bench::run_floor(w, floor_kind::bare, print);
      break;
    case subject::full:
      bench::run_floor(w, floor_kind::full, print);
      break;
    case subject::locked:
      bench::run_floor(w, floor_kind::locked, print);
      break;
  }
}

double seconds_per_call(subject s, command c, const bench::world& w, int calls) {
  const double start = cpu_seconds();
  for (int i = 0; i < calls; ++i) run(s, c, w);
  return (cpu_seconds() - start) / calls;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const auto low = static_cast<std::size_t>(std::floor(at));
  const std::size_t high = std::min(low + 1, v.size() - 1);
  return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

// Orders of the four subjects, one per round in turn: each subject comes first, second,
// third and last equally often.
constexpr int kOrderCount = 8;
constexpr int kOrders[kOrderCount][kSubjectCount] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1},
                                                     {3, 2, 1, 0}, {0, 2, 3, 1}, {2, 1, 0, 3},
                                                     {3, 0, 1, 2}, {1, 3, 2, 0}};

void measure(const bench::world& w, command c, int rounds, double batch_seconds) {
  for (const subject s : kSubjects) {
    run(s, c, w);  // warm the page cache, the heap and the lookup buffer
    run(s, c, w);
  }
  // Calls per batch, from the slowest of the four, so that each batch lasts long
  // enough for the CPU clock.
  double slowest = 0;
  for (const subject s : kSubjects) slowest = std::max(slowest, seconds_per_call(s, c, w, 3));
  const int calls = std::max(1, static_cast<int>(batch_seconds / slowest));

  std::vector<double> times[kSubjectCount];
  std::vector<double> ratio_bare;
  std::vector<double> ratio_full;
  std::vector<double> ratio_lock;
  for (int round = 0; round < rounds; ++round) {
    double t[kSubjectCount] = {};
    for (const int index : kOrders[round % kOrderCount]) {
      t[index] = seconds_per_call(kSubjects[index], c, w, calls);
    }
    for (int i = 0; i < kSubjectCount; ++i) times[i].push_back(t[i]);
    ratio_bare.push_back(t[0] / t[1]);
    ratio_full.push_back(t[0] / t[2]);
    ratio_lock.push_back(t[0] / t[3]);
  }
  std::fprintf(
      g_report, "ratio %s %s %u %d %.3f %.3f %.3f %.4f %.4f %.4f %.4f %.3f %.4f %.4f %.4f\n",
      bench::layout_name(w.shape), c == command::getenv ? "getenv" : "printenv", w.image_size,
      rounds, quantile(times[0], 0.5) * 1e6, quantile(times[1], 0.5) * 1e6,
      quantile(times[2], 0.5) * 1e6, quantile(ratio_bare, 0.5), quantile(ratio_full, 0.5),
      quantile(ratio_full, 0.25), quantile(ratio_full, 0.75), quantile(times[3], 0.5) * 1e6,
      quantile(ratio_lock, 0.5), quantile(ratio_lock, 0.25), quantile(ratio_lock, 0.75));
  std::fflush(g_report);
}

// Keep every buffer on the heap and the heap untrimmed, so that the host allocator's
// choice between fresh mappings and reused memory is the same for every call and page
// faults do not stand in for the work being compared.
void steady_heap() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

int rounds_mode(int argc, char** argv) {
  int rounds = 32;
  double batch_seconds = 2e-3;
  const char* only_layout = nullptr;
  std::uint32_t only_size = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      rounds = 8;
      batch_seconds = 0.5e-3;
    } else if (std::strcmp(argv[i], "--layout") == 0 && i + 1 < argc) {
      only_layout = argv[++i];
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      only_size = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 0));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  steady_heap();
  for (const layout l : bench::kLayouts) {
    if (only_layout != nullptr && std::strcmp(only_layout, bench::layout_name(l)) != 0) continue;
    for (const std::uint32_t size : bench::kSizes) {
      if (only_size != 0 && size != only_size) continue;
      const bench::world w(l, size, bench::kSizeSweepVariables);
      const bench::null_stdout quiet;
      for (const command c : {command::getenv, command::printenv}) {
        measure(w, c, rounds, batch_seconds);
      }
    }
  }
  return 0;
}

// A system call strace shows with its text: marks the start or end of a counted call.
void mark(const char* what, const char* name) {
  char text[64];
  const int length = std::snprintf(text, sizeof text, "rlp-%s %s", what, name);
  (void)write(-1, text, static_cast<std::size_t>(length));
}

void print_counters(const char* name) {
  flashsim_counters sum = {};
  for (const char* node : bench::kNodes) {
    flashsim_counters c = {};
    if (flashsim_get_counters(node, &c) != 0) continue;
    for (int op = 0; op < FLASHSIM_OP_COUNT; ++op) sum.calls[op] += c.calls[op];
  }
  const auto n = [&](flashsim_op op) { return static_cast<unsigned long long>(sum.calls[op]); };
  std::fprintf(g_report, "sim %s open=%llu close=%llu lseek=%llu read=%llu write=%llu ioctl=%llu\n",
               name, n(FLASHSIM_OP_OPEN), n(FLASHSIM_OP_CLOSE), n(FLASHSIM_OP_LSEEK),
               n(FLASHSIM_OP_READ), n(FLASHSIM_OP_WRITE),
               n(FLASHSIM_OP_MEMGETINFO) + n(FLASHSIM_OP_MEMGETBADBLOCK) +
                   n(FLASHSIM_OP_MEMUNLOCK) + n(FLASHSIM_OP_MEMERASE) + n(FLASHSIM_OP_MEMLOCK));
}

int once_mode(int argc, char** argv) {
  layout l{};
  if (argc < 4 || !bench::parse_layout(argv[2], l)) {
    std::fprintf(stderr, "usage: %s --once <layout> <size> [--default-heap]\n", argv[0]);
    return 2;
  }
  const auto size = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0));
  if (argc < 5 || std::strcmp(argv[4], "--default-heap") != 0) steady_heap();

  const bench::world w(l, size, bench::kSizeSweepVariables);
  for (int copy = 0; copy < bench::copies_of(l); ++copy) {
    std::fprintf(g_report, "backing %s\n", w.sim.image(bench::kNodes[copy]).c_str());
  }
  struct named {
    const char* name;
    subject s;
    command c;
  };
  constexpr named functions[] = {
      {"getenv", subject::command, command::getenv},
      {"bare_getenv", subject::bare, command::getenv},
      {"full_getenv", subject::full, command::getenv},
      {"lock_getenv", subject::locked, command::getenv},
      {"printenv", subject::command, command::printenv},
      {"bare_printenv", subject::bare, command::printenv},
      {"full_printenv", subject::full, command::printenv},
      {"lock_printenv", subject::locked, command::printenv},
  };
  const bench::null_stdout quiet;
  for (const named& f : functions) {
    run(f.s, f.c, w);
    std::fflush(stdout);
    flashsim_clear_counters();
    mark("begin", f.name);
    CALLGRIND_TOGGLE_COLLECT;
    run(f.s, f.c, w);
    std::fflush(stdout);  // printenv's listing leaves stdio's buffer within the call
    CALLGRIND_TOGGLE_COLLECT;
    mark("end", f.name);
    CALLGRIND_DUMP_STATS_AT(f.name);
    print_counters(f.name);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_report = fdopen(dup(1), "w");
  if (g_report == nullptr) return 1;
  if (argc >= 2 && std::strcmp(argv[1], "--rounds") == 0) return rounds_mode(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--once") == 0) return once_mode(argc, argv);
  std::fprintf(stderr,
               "usage: %s --rounds [--quick] [--layout L] [--size N]\n"
               "       %s --once <layout> <size> [--default-heap]\n",
               argv[0], argv[0]);
  return 2;
}
