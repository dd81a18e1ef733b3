// SPDX-License-Identifier: GPL-3.0-or-later
// The I/O thread of the P2P layer: one Boost.Asio event loop run by one
// dedicated thread, on which every completion handler, timer expiry and
// posted function of the P2P client, its attempts, connections and the
// reliable-UDP receive loops runs, one at a time.
//
// Starting (thread running) -> Running (ready; loop idle or running)
// -> Stopped (thread ended, loop destroyed). The thread runs the loop
// whenever work was signalled with wake() and sleeps otherwise; a wake that
// comes while the loop runs makes it run again before the thread waits.
// Exceptions thrown by handlers are caught so that they never end the thread.
#pragma once

#include <functional>
#include <memory>

#include "rudp/io_host.h"

namespace devconn::p2p_detail {

class IoService final : public Rudp::IoHost {
 public:
  using LoopFactory = std::function<std::unique_ptr<boost::asio::io_context>()>;

  // Starts the I/O thread and waits until it is ready. Throws
  // devconn::P2pException "[P2P] IO service failed to start" when the event
  // loop cannot be created. `makeLoop` replaces the creation of the loop.
  IoService();
  explicit IoService(LoopFactory makeLoop);
  ~IoService() override;
  IoService(const IoService&) = delete;
  IoService& operator=(const IoService&) = delete;

  static std::shared_ptr<IoService> create() { return std::make_shared<IoService>(); }

  boost::asio::io_context& eventLoop() override;
  // Signals that asynchronous work has been started from outside a handler.
  void wake() override;
  // Runs `function` later on the I/O thread.
  void post(std::function<void()> function);
  // Ends the thread promptly and destroys the loop with everything still
  // queued. Idempotent; safe from a handler on the I/O thread itself.
  void stop();

 private:
  struct Shared;
  static void threadBody(std::shared_ptr<Shared> shared, LoopFactory makeLoop);
  std::shared_ptr<Shared> shared_;
};

}  // namespace devconn::p2p_detail
