// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// CPU time and peak heap of fw_getenv, fw_printenv and fw_setenv on simulated flash.
//
// Each command is timed beside its bare floor (bench_world.h): only the work no
// implementation can avoid on the same simulated device, the reads, zlib's crc32 and the
// lookup or the listing. Each benchmark runs on its own, so machine drift between two
// benchmarks lands in their ratio; fw_env_floors gives the ratios measured round by
// round in one run. Standard output goes to /dev/null while a benchmark runs.
//
// The heap is kept from returning memory to the system (see main), so that page faults
// of fresh mappings do not vary from call to call.
//
// Counters on every command benchmark: peak_heap, the most heap in use during one
// call; image_bytes, the image buffers the design holds (image size times copies).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_world.h"

// ------------------------------------------------------------------ heap accounting
// Every allocation of the process goes through these; the live byte count and its
// peak are kept from the allocator's usable sizes.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
std::size_t g_live = 0;
std::size_t g_peak = 0;

void note_alloc(void* p) {
  if (p == nullptr) return;
  g_live += malloc_usable_size(p);
  if (g_live > g_peak) g_peak = g_live;
}
void note_free(void* p) {
  if (p != nullptr) g_live -= malloc_usable_size(p);
}
}  // namespace

extern "C" void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  note_alloc(p);
  return p;
}
extern "C" void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  note_alloc(p);
  return p;
}
extern "C" void* realloc(void* old, size_t size) {
  note_free(old);
  void* p = __libc_realloc(old, size);
  note_alloc(p != nullptr ? p : (size != 0 ? old : nullptr));
  return p;
}
extern "C" void free(void* p) {
  note_free(p);
  __libc_free(p);
}

namespace {

// Heap in use at its highest during fn, above what was live before it.
template <typename Fn>
std::size_t peak_heap_of(Fn fn) {
  const std::size_t before = g_live;
  g_peak = g_live;
  fn();
  return g_peak - before;
}

using bench::copies_of;
using bench::layout;
using bench::layout_name;
using bench_world = bench::world;

enum class command { getenv, printenv, setenv, floor_getenv, floor_printenv };

void run_command(command c, const bench_world& w) {
  switch (c) {
    case command::getenv:
      bench::run_command(bench::command::getenv, w);
      break;
    case command::printenv:
      bench::run_command(bench::command::printenv, w);
      break;
    case command::setenv:
      bench::run_command(bench::command::setenv, w);
      break;
    case command::floor_getenv:
      bench::run_floor(w, bench::floor_kind::bare, false);
      break;
    case command::floor_printenv:
      bench::run_floor(w, bench::floor_kind::bare, true);
      break;
  }
}

void bench_command(benchmark::State& state, command c, layout l) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  const auto variables = static_cast<int>(state.range(1));
  const bench_world w(l, size, variables);
  const bench::null_stdout quiet;
  run_command(c, w);  // warm the page cache and the lookup buffer
  for (auto _ : state) run_command(c, w);
  if (c == command::getenv || c == command::printenv || c == command::setenv) {
    state.counters["peak_heap"] = static_cast<double>(peak_heap_of([&] { run_command(c, w); }));
    state.counters["image_bytes"] = static_cast<double>(std::uint64_t{size} * copies_of(l));
  }
}

constexpr std::int64_t kVariableCounts[] = {4, 40, 400, 4000};
constexpr std::int64_t kSizeSweepVariables = 40;      // about 1.6 KiB of list
constexpr std::int64_t kVariableSweepSize = 0x40000;  // holds 4000 variables

void register_all() {
  struct entry {
    const char* name;
    command c;
  };
  const entry commands[] = {{"getenv", command::getenv},
                            {"floor_getenv", command::floor_getenv},
                            {"printenv", command::printenv},
                            {"floor_printenv", command::floor_printenv},
                            {"setenv", command::setenv}};
  for (const layout l : {layout::nor1, layout::nor2, layout::nand1, layout::nand2}) {
    for (const entry& e : commands) {
      // Image size sweep: a list of 40 variables in images of 4 KiB to 1 MiB.
      auto* by_size = benchmark::RegisterBenchmark(
          (std::string("size/") + layout_name(l) + "/" + e.name).c_str(),
          [c = e.c, l](benchmark::State& s) { bench_command(s, c, l); });
      for (const std::uint32_t size : bench::kSizes) by_size->Args({size, kSizeSweepVariables});
      by_size->ArgNames({"size", "vars"})->Unit(benchmark::kMicrosecond);
      if (l != layout::nor1 && l != layout::nand2) continue;
      // Variable count sweep: 4 to 4000 variables in one image size.
      auto* by_count = benchmark::RegisterBenchmark(
          (std::string("vars/") + layout_name(l) + "/" + e.name).c_str(),
          [c = e.c, l](benchmark::State& s) { bench_command(s, c, l); });
      for (const std::int64_t count : kVariableCounts) {
        by_count->Args({kVariableSweepSize, count});
      }
      by_count->ArgNames({"size", "vars"})->Unit(benchmark::kMicrosecond);
    }
  }
}

// --flash-work: one table line per layout, image size and command, with the simulator's
// counters summed over the configured devices.
int print_flash_work() {
  std::printf("%-6s %8s %-9s %10s %7s %11s %7s %6s %6s\n", "layout", "image", "command", "read",
              "erases", "programmed", "ioctls", "reads", "writes");
  const command commands[] = {command::printenv, command::getenv, command::setenv};
  const char* const names[] = {"printenv", "getenv", "setenv"};
  for (const layout l : {layout::nor1, layout::nor2, layout::nand1, layout::nand2}) {
    for (const std::uint32_t size : bench::kSizes) {
      const bench_world w(l, static_cast<std::uint32_t>(size), kSizeSweepVariables);
      for (int i = 0; i < 3; ++i) {
        flashsim_clear_counters();
        {
          const bench::null_stdout quiet;
          run_command(commands[i], w);
        }
        flashsim_counters sum = {};
        for (const char* node : {"/dev/mtd0", "/dev/mtd1"}) {
          flashsim_counters c = {};
          if (flashsim_get_counters(node, &c) != 0) continue;
          sum.bytes_read += c.bytes_read;
          sum.erases += c.erases;
          sum.bytes_programmed += c.bytes_programmed;
          for (int op = 0; op < FLASHSIM_OP_COUNT; ++op) sum.calls[op] += c.calls[op];
        }
        const std::uint64_t ioctls =
            sum.calls[FLASHSIM_OP_MEMGETINFO] + sum.calls[FLASHSIM_OP_MEMGETBADBLOCK] +
            sum.calls[FLASHSIM_OP_MEMUNLOCK] + sum.calls[FLASHSIM_OP_MEMERASE] +
            sum.calls[FLASHSIM_OP_MEMLOCK];
        std::printf("%-6s %8lld %-9s %10llu %7llu %11llu %7llu %6llu %6llu\n", layout_name(l),
                    static_cast<long long>(size), names[i],
                    static_cast<unsigned long long>(sum.bytes_read),
                    static_cast<unsigned long long>(sum.erases),
                    static_cast<unsigned long long>(sum.bytes_programmed),
                    static_cast<unsigned long long>(ioctls),
                    static_cast<unsigned long long>(sum.calls[FLASHSIM_OP_READ]),
                    static_cast<unsigned long long>(sum.calls[FLASHSIM_OP_WRITE]));
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--flash-work") == 0) return print_flash_work();
  // Keep every buffer on the heap and the heap untrimmed, so that the host allocator's
  // choice between fresh mappings and reused memory is the same for every call and
  // page faults do not stand in for the work being compared.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
