// SPDX-License-Identifier: GPL-3.0-or-later
#include "devconn/p2p_detail/io_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <stdexcept>

#include "base/exceptions.h"

namespace devconn::p2p_detail {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(IoService, FailedLoopCreationThrowsTheStartFailure) {
  try {
    // The loop factory throws, and the constructor must turn that failure into a P2pException with
    // the fixed start message.
    IoService io([]() -> std::unique_ptr<asio::io_context> { throw std::runtime_error("no loop"); });
    FAIL() << "constructed";
  } catch (const devconn::P2pException& e) {
    EXPECT_EQ(e.message(), u"[P2P] IO service failed to start");
  }
}

TEST(IoService, WorkStartedRightAfterConstructionIsRun) {
  // Twenty repetitions give a race between the new loop thread and the first post more chances to
  // show.
  for (int i = 0; i < 20; ++i) {
    auto io = IoService::create();
    std::promise<void> ran;
    asio::post(io->eventLoop(), [&] { ran.set_value(); });
    // Work posted straight onto eventLoop() is followed by wake(), the pattern these tests use
    // whenever they bypass io->post.
    io->wake();
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  }
}

TEST(IoService, WakeDuringARunIsNotLost) {
  auto io = IoService::create();
  std::promise<void> second;
  std::atomic<bool> posted{false};
  // The first handler starts more work from another thread while the loop
  // is still running; the loop must pick it up.
  io->post([&] {
    // The work is posted from a separate thread, joined inside the handler, so the post and the
    // wake come from off the I/O thread while a handler is still running.
    std::thread([&] {
      asio::post(io->eventLoop(), [&] { second.set_value(); });
      posted = true;
      io->wake();
    }).join();
  });
  EXPECT_EQ(second.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(posted);
}

TEST(IoService, HandlerExceptionsDoNotEndTheThread) {
  auto io = IoService::create();
  io->post([] { throw std::runtime_error("posted"); });
  // The first handler throws a standard exception and this one throws a non-standard value; the
  // handler posted after both must still run.
  asio::post(io->eventLoop(), [] { throw 42; });
  io->wake();
  std::promise<void> after;
  io->post([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
}

TEST(IoService, StopEndsAPendingOperationPromptlyAndClosesItsSocket) {
  auto io = IoService::create();
  auto socket = std::make_shared<asio::ip::udp::socket>(io->eventLoop(), asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  auto timer = std::make_shared<asio::steady_timer>(io->eventLoop(), 1h);
  std::weak_ptr<asio::ip::udp::socket> weakSocket = socket;
  std::array<char, 16> buffer;
  // Both handlers own their objects, so after the local resets only the pending operations keep
  // them alive. stop must cancel them within 2 s, though the timer waits an hour, and destroy the
  // handlers.
  socket->async_receive(asio::buffer(buffer), [socket](auto, auto) {});
  timer->async_wait([timer](auto) {});
  io->wake();
  socket.reset();
  timer.reset();
  const auto start = std::chrono::steady_clock::now();
  io->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(weakSocket.expired());  // its handler was destroyed with the loop
  io->stop();                          // a second stop is harmless
}

TEST(IoService, LastReferenceDroppedOnTheIoThreadStillStops) {
  auto io = IoService::create();
  std::promise<void> done;
  auto* raw = io.get();
  raw->post([io = std::move(io), &done]() mutable {
    // This lambda holds the last reference, so the service is destroyed on its own I/O thread, and
    // that must not hang.
    io.reset();  // destroys the service from its own thread
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace devconn::p2p_detail
