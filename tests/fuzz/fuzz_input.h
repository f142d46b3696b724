// SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
//
// SPDX-License-Identifier: Apache-2.0

// A fuzz input read as a stream of choices. The front carries what a target builds
// (answers, texts, the sequence of calls); the back carries the rarer twists (an
// interrupted wait, a failing service), so that mutating one moves the other little.
// Both ends give 0 once the input is used up, so every input is a complete case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzzinput {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), front_(0), back_(size) {}

  std::uint8_t byte() { return front_ < back_ ? data_[front_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  std::uint32_t u32() { return u16() | (std::uint32_t{u16()} << 16); }
  // Up to n bytes from the front, fewer when the input ends first.
  std::vector<std::uint8_t> bytes(std::size_t n) {
    const std::size_t take = n < back_ - front_ ? n : back_ - front_;
    std::vector<std::uint8_t> out(data_ + front_, data_ + front_ + take);
    front_ += take;
    return out;
  }
  std::string text(std::size_t n) {
    const std::vector<std::uint8_t> raw = bytes(n);
    return std::string(raw.begin(), raw.end());
  }
  std::uint8_t back_byte() { return front_ < back_ ? data_[--back_] : 0; }
  bool empty() const { return front_ >= back_; }

 private:
  const std::uint8_t* data_;
  std::size_t front_;
  std::size_t back_;
};

}  // namespace fuzzinput

// Where the sanitizer runtime is linked, its report channel is still open while the
// fuzzer has closed standard error (-close_fd_mask).
extern "C" __attribute__((weak)) void __sanitizer_report_error_summary(const char* summary);

namespace fuzzinput {

// A property that does not hold: says which and stops, so that the fuzzer keeps
// the input and the replay test fails.
[[noreturn]] inline void fail(const char* property) {
  std::fprintf(stderr, "fuzz property violated: %s\n", property);
  if (__sanitizer_report_error_summary != nullptr) __sanitizer_report_error_summary(property);
  std::abort();
}

inline void check(bool holds, const char* property) {
  if (!holds) fail(property);
}

}  // namespace fuzzinput
