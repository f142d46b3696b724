// CPU time and peak heap of fw_getenv, fw_printenv and fw_setenv on simulated flash.
//
// Each command is timed beside a floor that does only the work no implementation can
// avoid on the same simulated device: open each configured copy, ask its MTD type, read
// its image the way the module must (one read on NOR, block by block with a bad-block
// test on NAND), and run zlib's crc32 over its variable area. The printenv floor also
// writes the listing's bytes to standard output in one piece. Standard output goes to
// /dev/null while a benchmark runs.
//
// The heap is kept from returning memory to the system (see main), so that page faults
// of fresh mappings do not vary from call to call.
//
// Counters on every command benchmark: peak_heap, the most heap in use during one
// call; image_bytes, the image buffers the design holds (image size times copies).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fw_env.h"
#include "test_support.h"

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

// ------------------------------------------------------------------ simulated worlds

enum class layout { nor1, nor2, nand1, nand2 };
constexpr const char* layout_name(layout l) {
  switch (l) {
    case layout::nor1:
      return "nor1";
    case layout::nor2:
      return "nor2";
    case layout::nand1:
      return "nand1";
    case layout::nand2:
      return "nand2";
  }
  return "?";
}
constexpr bool is_nand(layout l) {
  return l == layout::nand1 || l == layout::nand2;
}
constexpr int copies_of(layout l) {
  return l == layout::nor2 || l == layout::nand2 ? 2 : 1;
}

constexpr std::uint32_t kNorErase = 0x10000;
constexpr std::uint32_t kNandErase = 0x20000;
constexpr std::uint32_t kNandPage = 0x800;

std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

std::string variable_name(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "var%04d", index);
  return name;
}

// A list of `count` variables of about 40 bytes each.
std::string variable_list(int count) {
  std::string list;
  for (int i = 0; i < count; ++i) {
    list += variable_name(i) + "=value-" + std::to_string(i) + "-abcdefghijklmnopqrstuvw";
    list.push_back('\0');
  }
  list.push_back('\0');
  return list;
}

struct bench_world {
  layout shape;
  std::uint32_t image_size;
  int variables;
  std::string list;
  rlp::test::TempDir dir;
  rlp::test::World world{dir};

  bench_world(layout l, std::uint32_t size, int count)
      : shape(l), image_size(size), variables(count), list(variable_list(count)) {
    const std::uint32_t erase = is_nand(l) ? kNandErase : kNorErase;
    const std::uint32_t blocks = (size + erase - 1) / erase;
    const std::uint64_t device_size = std::uint64_t{blocks} * erase;
    std::string config;
    for (int copy = 0; copy < copies_of(l); ++copy) {
      const std::string node = copy == 0 ? "/dev/mtd0" : "/dev/mtd1";
      if (is_nand(l)) {
        world.nand(node, device_size, erase, kNandPage);
      } else {
        world.nor(node, device_size, erase);
      }
      config += node + " 0x0 " + hex(size) + " " + hex(erase) + " " + hex(blocks) + "\n";
      place(node, device_size, copy);
    }
    world.config(config);
    world.load();
  }

  void place(const std::string& node, std::uint64_t device_size, int copy) const {
    const bool two = copies_of(shape) == 2;
    const std::size_t data = two ? 5 : 4;
    rlp::test::Bytes bytes = rlp::test::filled(static_cast<std::size_t>(device_size), 0xFF);
    std::fill_n(bytes.begin(), image_size, 0);
    if (two) bytes[4] = static_cast<std::uint8_t>(is_nand(shape) ? 5 - copy : 1 - copy);
    std::memcpy(bytes.data() + data, list.data(), std::min(list.size(), image_size - data));
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, bytes.data() + data, static_cast<uInt>(image_size - data)));
    std::memcpy(bytes.data(), &crc, sizeof crc);
    rlp::test::write_file(world.image(node), bytes);
  }

  std::string last_name() const { return variable_name(variables - 1); }
};

// ------------------------------------------------------------------ the floor

// Reads one copy as the module must and returns the CRC of its variable area.
std::uint32_t floor_read_copy(const char* node, std::uint8_t* image, std::uint32_t size,
                              std::uint32_t data_offset) {
  const int fd = open(node, O_RDONLY);
  if (fd < 0) std::abort();
  mtd_info_user info = {};
  if (ioctl(fd, MEMGETINFO, &info) != 0) std::abort();
  if (info.type == MTD_NANDFLASH) {
    for (std::uint32_t done = 0; done < size; done += info.erasesize) {
      loff_t block = done;
      if (ioctl(fd, MEMGETBADBLOCK, &block) != 0) std::abort();
      const std::uint32_t length = std::min(info.erasesize, size - done);
      if (lseek(fd, done, SEEK_SET) < 0 || read(fd, image + done, length) != length) {
        std::abort();
      }
    }
  } else if (lseek(fd, 0, SEEK_SET) < 0 || read(fd, image, size) != size) {
    std::abort();
  }
  close(fd);
  return static_cast<std::uint32_t>(crc32(0, image + data_offset, size - data_offset));
}

// The unavoidable work of a load; returns the variable area of the image kept.
void floor_load(const bench_world& w, bool print) {
  const int copies = copies_of(w.shape);
  const std::uint32_t data_offset = copies == 2 ? 5 : 4;
  auto* image = static_cast<std::uint8_t*>(std::malloc(w.image_size));
  std::uint32_t crcs = floor_read_copy("/dev/mtd0", image, w.image_size, data_offset);
  if (copies == 2) {
    auto* second = static_cast<std::uint8_t*>(std::malloc(w.image_size));
    crcs ^= floor_read_copy("/dev/mtd1", second, w.image_size, data_offset);
    std::free(second);
  }
  benchmark::DoNotOptimize(crcs);
  if (print) std::fwrite(image + data_offset, 1, w.list.size() - 1, stdout);
  std::free(image);
}

// ------------------------------------------------------------------ benchmarks

// Sends standard output to /dev/null for the life of the object.
struct null_stdout {
  int saved;
  null_stdout() {
    std::fflush(stdout);
    saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~null_stdout() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
  null_stdout(const null_stdout&) = delete;
  null_stdout& operator=(const null_stdout&) = delete;
};

enum class command { getenv, printenv, setenv, floor_getenv, floor_printenv };

void run_command(command c, const bench_world& w) {
  switch (c) {
    case command::getenv: {
      const char* value = fw_getenv(w.last_name().c_str());
      if (value == nullptr) std::abort();
      benchmark::DoNotOptimize(value);
      break;
    }
    case command::printenv: {
      char* argv[] = {const_cast<char*>("fw_printenv"), nullptr};
      if (fw_printenv(1, argv) != 0) std::abort();
      break;
    }
    case command::setenv: {
      std::string name = w.last_name();
      char* argv[] = {const_cast<char*>("fw_setenv"), name.data(),
                      const_cast<char*>("value-changed"), nullptr};
      if (fw_setenv(3, argv) != 0) std::abort();
      break;
    }
    case command::floor_getenv:
      floor_load(w, false);
      break;
    case command::floor_printenv:
      floor_load(w, true);
      break;
  }
}

void bench_command(benchmark::State& state, command c, layout l) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  const auto variables = static_cast<int>(state.range(1));
  const bench_world w(l, size, variables);
  const null_stdout quiet;
  run_command(c, w);  // warm the page cache and the lookup buffer
  for (auto _ : state) run_command(c, w);
  if (c == command::getenv || c == command::printenv || c == command::setenv) {
    state.counters["peak_heap"] = static_cast<double>(peak_heap_of([&] { run_command(c, w); }));
    state.counters["image_bytes"] = static_cast<double>(std::uint64_t{size} * copies_of(l));
  }
}

constexpr std::int64_t kSizes[] = {0x1000, 0x4000, 0x10000, 0x40000, 0x100000};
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
      for (const std::int64_t size : kSizes) by_size->Args({size, kSizeSweepVariables});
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
    for (const std::int64_t size : kSizes) {
      const bench_world w(l, static_cast<std::uint32_t>(size), kSizeSweepVariables);
      for (int i = 0; i < 3; ++i) {
        flashsim_clear_counters();
        {
          const null_stdout quiet;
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
