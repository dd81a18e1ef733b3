// SPDX-License-Identifier: GPL-3.0-or-later
// A clock that answers with the input's bytes, whatever the manager asked:
// the first byte picks the operation, the rest is everything the clock
// says. The command session must end every exchange with a result or one
// of its failures, never read or allocate past what its packets allow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "clock_operations.h"
#include "fuzz_check.h"

namespace {

class FuzzedClock : public devconn::Provider {
 public:
  FuzzedClock(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int send(const void*, int length) override { return length; }
  // Hands out what is left, fewer bytes at the end, as a link that timed out.
  int receive(void* buffer, int length) override {
    fuzzing::check(length >= 0 && length <= 1 << 20);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), size_ - at_);
    if (n > 0) std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }
  void abort() override {}
  bool reopen() override { return true; }
  void drop() override {}

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto clock = std::make_shared<FuzzedClock>(data + 1, size - 1);
  clock->open();
  fuzzing::runClockOperation(clock, data[0]);
  return 0;
}
