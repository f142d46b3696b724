// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Heap allocation failures for tests. An executable linked with
//   -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc -Wl,--wrap=free
// sends the allocations of its own objects (the environment module's among them, when
// it links the module's objects) through here; libc and shared libraries are not
// affected. Allocations are counted only while armed, so arm just around the call
// under test.
//
// While armed, every block gets guard bytes behind the size asked for; a write past the
// end of a block is found when the block is freed or resized while armed, or at disarm.
#pragma once

#include <cstddef>
#include <vector>

namespace allocfault {

// Count the allocations from now on; fail the nth (1-based) with ENOMEM, or none for 0.
void arm(unsigned nth);

struct Report {
  std::vector<std::size_t> sizes;  // requested size of every allocation seen, failed ones too
  std::vector<void*> live;         // blocks allocated while armed and not yet freed
  unsigned overruns = 0;           // blocks written past their end
  std::size_t peak_bytes = 0;      // the most bytes held at once by blocks allocated while armed
};

// The size asked for of a live block allocated while armed; 0 for any other pointer.
std::size_t size_of(const void* block);

// The allocations seen since arm(), failed ones included.
unsigned count();

// Stop counting and failing; what happened since arm().
Report disarm();

}  // namespace allocfault
