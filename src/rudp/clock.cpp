// SPDX-License-Identifier: GPL-3.0-or-later
#include "rudp/clock.h"

#include <chrono>

namespace Rudp {

namespace {

class ScaledClock final : public Clock {
 public:
  ScaledClock(double factor, std::uint32_t origin)
      : factor_(factor), origin_(origin), start_(std::chrono::steady_clock::now()) {}

  std::uint32_t nowMs() override {
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_);
    // Real elapsed milliseconds times factor, truncated, then cut to 32 bits so the count wraps;
    // factor 10 after 250 ms gives origin + 2500.
    return origin_ + static_cast<std::uint32_t>(static_cast<std::uint64_t>(elapsed.count() * factor_));
  }

  void waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint32_t ms) override {
    // Converts this clock's ms into real time: 5 ms at factor 1000 is 5 µs. The extra microsecond
    // keeps a tiny wait from truncating to zero.
    const auto real = std::chrono::duration<double, std::milli>(ms / factor_);
    cv.wait_for(lock, std::chrono::duration_cast<std::chrono::microseconds>(real) + std::chrono::microseconds(1));
  }

 private:
  double factor_;
  std::uint32_t origin_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::shared_ptr<Clock> systemClock() {
  // One shared instance, built on the first call; its origin is that moment.
  static const std::shared_ptr<Clock> clock = std::make_shared<ScaledClock>(1.0, 0);
  return clock;
}

std::shared_ptr<Clock> scaledClock(double factor, std::uint32_t origin) {
  return std::make_shared<ScaledClock>(factor, origin);
}

}  // namespace Rudp
