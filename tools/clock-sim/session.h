// SPDX-License-Identifier: GPL-3.0-or-later
// One connection to a simulated clock: the clock's side of the command
// protocol as a state machine fed with the bytes the manager sends. Any
// transport can drive it: hand it what arrived, send what it gives back,
// and drop the connection once it reports closed().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "clock-sim/clock.h"

namespace clocksim {

class Session {
 public:
  explicit Session(std::shared_ptr<Clock> clock);

  // Feeds bytes from the manager; appends the clock's answers to `out`.
  void receive(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
  // The clock has dropped the connection (malformed input, a locked clock
  // asked for data, or the drop fault); nothing more is answered.
  bool closed() const { return closed_; }
  // How many more bytes the clock needs before it can take its next step,
  // for transports that read exact counts.
  std::size_t wanted() const;

 private:
  enum class Expect { Command, Data, LargeData };

  // Runs the current command from its current stage with the input that
  // arrived for it; sets what is expected next.
  void step(std::vector<std::uint8_t>& out);
  void finish() { expect_ = Expect::Command; }
  void expectData(std::size_t size);
  void expectLargeData(std::size_t size);
  bool refused(std::uint16_t code) const;

  void ack(std::vector<std::uint8_t>& out, std::uint16_t code);
  void result(std::vector<std::uint8_t>& out, std::uint16_t code);
  void singleData(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size);
  void largeData(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size);

  // The byte range of a block that a range request names, or nothing when it
  // lies outside the block.
  const std::uint8_t* blockRange(device::BlockType type, std::uint32_t start, std::uint32_t count, bool bytes,
                                 std::size_t* size);
  bool readCommand(const std::uint8_t* packet);
  bool readDataPacket(const std::uint8_t* packet, std::size_t size);

  std::shared_ptr<Clock> clock_;
  std::vector<std::uint8_t> in_;
  std::uint64_t sent_ = 0;
  bool closed_ = false;
  bool authenticated_ = false;

  Expect expect_ = Expect::Command;
  std::size_t expectSize_ = 0;  // data bytes
  std::uint16_t code_ = 0;
  std::uint32_t parameter_ = 0;
  int stage_ = 0;
  std::uint32_t rangeStart_ = 0, rangeCount_ = 0;
  std::vector<std::uint8_t> data_;  // the data that arrived for the current stage
};

}  // namespace clocksim
