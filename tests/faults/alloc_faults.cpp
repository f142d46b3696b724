#include "alloc_faults.h"

#include <cerrno>
#include <cstdlib>

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void __real_free(void* block);
}

namespace {

// Fixed storage: the wrappers must not allocate themselves.
constexpr std::size_t kMaxTracked = 64;

struct State {
  bool armed = false;
  unsigned fail_at = 0;
  unsigned seen = 0;
  std::size_t sizes[kMaxTracked] = {};
  void* live[kMaxTracked] = {};
};

constinit State state;

// True when this allocation is the one to fail.
bool take(std::size_t size) {
  if (!state.armed) return false;
  if (state.seen < kMaxTracked) state.sizes[state.seen] = size;
  ++state.seen;
  if (state.seen != state.fail_at) return false;
  errno = ENOMEM;
  return true;
}

void track(void* block) {
  if (!state.armed || block == nullptr) return;
  for (void*& slot : state.live) {
    if (slot == nullptr) {
      slot = block;
      return;
    }
  }
  std::abort();  // more live blocks than a command can have
}

void untrack(void* block) {
  if (!state.armed || block == nullptr) return;
  for (void*& slot : state.live) {
    if (slot == block) slot = nullptr;
  }
}

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
  if (take(size)) return nullptr;
  void* block = __real_malloc(size);
  track(block);
  return block;
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (take(count * size)) return nullptr;
  void* block = __real_calloc(count, size);
  track(block);
  return block;
}

void* __wrap_realloc(void* block, std::size_t size) {
  if (take(size)) return nullptr;
  void* moved = __real_realloc(block, size);
  if (moved != nullptr) {
    untrack(block);
    track(moved);
  }
  return moved;
}

void __wrap_free(void* block) {
  untrack(block);
  __real_free(block);
}

}  // extern "C"

namespace allocfault {

void arm(unsigned nth) {
  state = State{};
  state.fail_at = nth;
  state.armed = true;
}

Report disarm() {
  state.armed = false;
  Report report;
  for (unsigned i = 0; i < state.seen && i < kMaxTracked; ++i)
    report.sizes.push_back(state.sizes[i]);
  for (void* block : state.live) {
    if (block != nullptr) report.live.push_back(block);
  }
  return report;
}

}  // namespace allocfault
