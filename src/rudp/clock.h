// SPDX-License-Identifier: GPL-3.0-or-later
// The one time source of the reliable-UDP layer: the millisecond tick count
// that drives its timers, and the waits of its threads.
//
// Everything that depends on time (retransmission, the handshake, idle and
// close give-ups, the time-outs of send and receive) reads nowMs() and waits
// through waitFor(), so a scaled clock runs the fixed timers of the protocol
// many times faster without changing a single constant.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Rudp {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary origin; wraps at 2^32 like a tick count.
  virtual std::uint32_t nowMs() = 0;
  // Waits on `cv` (whose mutex `lock` holds) until notified or until about
  // `ms` of this clock's milliseconds have passed. Spurious wakes are allowed:
  // callers re-check their condition and deadline.
  virtual void waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint32_t ms) = 0;
};

// The steady clock of the machine.
std::shared_ptr<Clock> systemClock();

// A clock running `factor` times faster than the steady clock, starting at
// `origin` (a value close to 2^32 exercises the wrap of the tick count).
std::shared_ptr<Clock> scaledClock(double factor, std::uint32_t origin = 0);

}  // namespace Rudp
