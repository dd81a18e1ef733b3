// SPDX-License-Identifier: GPL-3.0-or-later
// An event loop on its own thread for tests of code that needs an I/O host
// below the devconn layer. Keeps a work guard, so wake() has nothing to do.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "rudp/io_host.h"

namespace testing_support {

class IoThread final : public Rudp::IoHost {
 public:
  IoThread() : guard_(loop_.get_executor()), thread_([this] { loop_.run(); }) {}
  ~IoThread() override {
    guard_.reset();
    loop_.stop();
    thread_.join();
  }
  boost::asio::io_context& eventLoop() override { return loop_; }
  void wake() override {}

 private:
  boost::asio::io_context loop_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace testing_support
