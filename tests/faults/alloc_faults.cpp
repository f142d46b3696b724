// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

#include "alloc_faults.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void __real_free(void* block);
}

namespace {

// Fixed storage: the wrappers must not allocate themselves.
constexpr std::size_t kMaxTracked = 64;
constexpr std::size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xA5;

struct Block {
  void* start;
  std::size_t size;
};

struct State {
  bool armed = false;
  unsigned fail_at = 0;
  unsigned seen = 0;
  unsigned overruns = 0;
  std::size_t live_bytes = 0;
  std::size_t peak_bytes = 0;
  std::size_t sizes[kMaxTracked] = {};
  Block live[kMaxTracked] = {};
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

// The size to ask the real allocator for: room for the guard while armed.
std::size_t padded(std::size_t size) {
  return state.armed && size <= SIZE_MAX - kGuard ? size + kGuard : size;
}

void track(void* block, std::size_t size) {
  if (!state.armed || block == nullptr) return;
  std::memset(static_cast<unsigned char*>(block) + size, kGuardByte, kGuard);
  state.live_bytes += size;
  if (state.live_bytes > state.peak_bytes) state.peak_bytes = state.live_bytes;
  for (Block& slot : state.live) {
    if (slot.start == nullptr) {
      slot = {block, size};
      return;
    }
  }
  std::abort();  // more live blocks than a command can have
}

// Checks the guard of a tracked block and forgets it.
void untrack(void* block) {
  if (!state.armed || block == nullptr) return;
  for (Block& slot : state.live) {
    if (slot.start != block) continue;
    const auto* guard = static_cast<const unsigned char*>(block) + slot.size;
    for (std::size_t i = 0; i < kGuard; ++i) {
      if (guard[i] != kGuardByte) {
        ++state.overruns;
        break;
      }
    }
    state.live_bytes -= slot.size;
    slot = {};
  }
}

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
  if (take(size)) return nullptr;
  void* block = __real_malloc(padded(size));
  track(block, size);
  return block;
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
  std::size_t total = 0;
  // A product that does not fit is refused as the real calloc refuses it.
  if (__builtin_mul_overflow(count, size, &total)) return __real_calloc(count, size);
  if (take(total)) return nullptr;
  void* block = __real_calloc(1, padded(total));
  track(block, total);
  return block;
}

void* __wrap_realloc(void* block, std::size_t size) {
  if (take(size)) return nullptr;
  untrack(block);  // its guard is checked before the move
  void* moved = __real_realloc(block, padded(size));
  track(moved, size);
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

std::size_t size_of(const void* block) {
  for (const Block& slot : state.live) {
    if (slot.start != nullptr && slot.start == block) return slot.size;
  }
  return 0;
}

unsigned count() {
  return state.seen;
}

Report disarm() {
  Report report;
  for (Block& slot : state.live) {
    if (slot.start == nullptr) continue;
    report.live.push_back(slot.start);
    void* start = slot.start;
    untrack(start);  // checks the guard; the block stays allocated
  }
  state.armed = false;
  for (unsigned i = 0; i < state.seen && i < kMaxTracked; ++i)
    report.sizes.push_back(state.sizes[i]);
  report.overruns = state.overruns;
  report.peak_bytes = state.peak_bytes;
  return report;
}

}  // namespace allocfault
