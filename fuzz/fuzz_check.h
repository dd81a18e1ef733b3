// SPDX-License-Identifier: GPL-3.0-or-later
// What the fuzz targets share: a failed property stops the run at once, so
// libFuzzer keeps the input and the replay test reports it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzing {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Takes bytes from the front of the input; past its end every read is 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::size_t left() const { return empty() ? 0 : size_ - at_; }
  std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
  std::uint32_t u32() { return u16() | std::uint32_t{u16()} << 16; }
  // Up to `n` bytes from the input, fewer at its end.
  const std::uint8_t* take(std::size_t n, std::size_t& got) {
    got = n < left() ? n : left();
    const std::uint8_t* p = data_ + at_;
    at_ += got;
    return p;
  }
  const std::uint8_t* rest(std::size_t& got) { return take(left(), got); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace fuzzing
