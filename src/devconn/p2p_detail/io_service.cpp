// SPDX-License-Identifier: GPL-3.0-or-later
#include "devconn/p2p_detail/io_service.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/exceptions.h"

namespace devconn::p2p_detail {

// The state the I/O thread shares with its owner. The thread keeps its own
// reference, so a stop() issued from a handler on the thread itself can leave
// the loop's destruction to the thread once the handler has returned.
struct IoService::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  bool stopRequested = false;
  bool workPending = false;
  std::unique_ptr<boost::asio::io_context> loop;
  std::thread thread;
};

IoService::IoService() : IoService(LoopFactory{}) {}

IoService::IoService(LoopFactory makeLoop) : shared_(std::make_shared<Shared>()) {
  auto shared = shared_;
  std::unique_lock lock(shared->mutex);
  shared->thread = std::thread(&IoService::threadBody, shared, std::move(makeLoop));
  shared->cv.wait(lock, [&] { return shared->ready; });
  if (!shared->loop) {
    lock.unlock();
    shared->thread.join();
    throw devconn::P2pException(u"[P2P] IO service failed to start");
  }
}

void IoService::threadBody(std::shared_ptr<Shared> shared, LoopFactory makeLoop) {
  auto& s = *shared;
  std::unique_lock lock(s.mutex);
  try {
    s.loop = makeLoop ? makeLoop() : std::make_unique<boost::asio::io_context>(1);
  } catch (...) {
    s.loop.reset();
  }
  s.ready = true;
  s.cv.notify_all();
  if (!s.loop) return;
  for (;;) {
    s.cv.wait(lock, [&] { return s.workPending || s.stopRequested; });
    if (s.stopRequested) break;
    s.workPending = false;
    lock.unlock();
    s.loop->restart();
    for (;;) {
      try {
        s.loop->run();
        break;
      } catch (...) {
        // A handler failed; the loop continues with the others.
      }
    }
    lock.lock();
  }
  // Still ours when the owner was destroyed from a handler on this thread:
  // the loop goes away here, after the last handler has returned.
  if (s.thread.get_id() == std::thread::id()) {
    auto loop = std::move(s.loop);
    lock.unlock();
    loop.reset();
  }
}

IoService::~IoService() { stop(); }

boost::asio::io_context& IoService::eventLoop() { return *shared_->loop; }

void IoService::wake() {
  std::lock_guard lock(shared_->mutex);
  shared_->workPending = true;
  shared_->cv.notify_all();
}

void IoService::post(std::function<void()> function) {
  {
    // Late completions (a connection released after stop()) find no loop and
    // their work is dropped, as the loop's destruction would have dropped it.
    std::lock_guard lock(shared_->mutex);
    if (!shared_->loop || shared_->stopRequested) return;
    boost::asio::post(*shared_->loop, [function = std::move(function)] {
      try {
        function();
      } catch (...) {
        // Posted work must not end the I/O thread.
      }
    });
  }
  wake();
}

void IoService::stop() {
  auto& s = *shared_;
  {
    std::lock_guard lock(s.mutex);
    if (s.loop) {
      s.stopRequested = true;
      s.loop->stop();
      s.cv.notify_all();
    }
  }
  if (!s.thread.joinable()) return;
  if (s.thread.get_id() == std::this_thread::get_id()) {
    std::lock_guard lock(s.mutex);
    s.thread.detach();  // the thread destroys the loop itself on the way out
    return;
  }
  s.thread.join();
  std::unique_ptr<boost::asio::io_context> loop;
  {
    std::lock_guard lock(s.mutex);
    loop = std::move(s.loop);
  }
  loop.reset();
}

}  // namespace devconn::p2p_detail
