// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// Owner of one heap array, shared by the libraries and the tools: freed with its owner,
// unless released.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace rlp {

// A heap array of T (trivially copyable).
template <typename T>
class heap_array {
 public:
  constexpr heap_array() = default;
  heap_array(const heap_array&) = delete;
  heap_array& operator=(const heap_array&) = delete;
  ~heap_array() { std::free(data_); }

  // Room for `count` elements in place of the ones held, their contents undefined; false
  // when it cannot be had (malloc's errno), nothing then held. `count` times sizeof(T)
  // must fit in a size_t.
  bool allocate(std::size_t count) {
    std::free(data_);
    data_ = static_cast<T*>(std::malloc(count * sizeof(T)));
    size_ = data_ != nullptr ? count : 0;
    return data_ != nullptr;
  }
  // Room for `count` elements, those held kept up to the smaller count; false (errno
  // ENOMEM) when it cannot be had, the old contents then kept.
  bool resize(std::size_t count) {
    std::size_t bytes = 0;
    void* grown = __builtin_mul_overflow(count, sizeof(T), &bytes)
                      ? nullptr
                      : std::realloc(data_, bytes == 0 ? 1 : bytes);
    if (grown == nullptr) {
      errno = ENOMEM;
      return false;
    }
    data_ = static_cast<T*>(grown);
    size_ = count;
    return true;
  }
  // Hands the array to the caller, who frees it.
  T* release() {
    T* const kept = data_;
    data_ = nullptr;
    size_ = 0;
    return kept;
  }

  T* data() const { return data_; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace rlp
