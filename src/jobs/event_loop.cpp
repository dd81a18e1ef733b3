// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/event_loop.h"

#include <exception>

namespace jobs {

void EventLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void EventLoop::run() { runImpl({}, nullptr); }

bool EventLoop::runUntil(const std::function<bool()>& done) { return runImpl(done, nullptr); }

bool EventLoop::runFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  runImpl({}, &deadline);
  std::lock_guard lock(mutex_);
  return !quit_;
}

void EventLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
}

void EventLoop::wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakeups_;
  }
  cv_.notify_all();
}

bool EventLoop::runImpl(const std::function<bool()>& done, const std::chrono::steady_clock::time_point* deadline) {
  for (;;) {
    unsigned seen = 0;
    {
      // Read before done(): a wake() after this point is not lost.
      std::lock_guard lock(mutex_);
      seen = wakeups_;
    }
    // done() runs without the lock: it may read state the tasks change.
    if (done && done()) return true;
    Task task;
    {
      std::unique_lock lock(mutex_);
      auto ready = [&] { return quit_ || !queue_.empty() || wakeups_ != seen; };
      if (deadline != nullptr) {
        if (!cv_.wait_until(lock, *deadline, ready)) return false;
      } else {
        cv_.wait(lock, ready);
      }
      if (quit_) return false;
      if (queue_.empty()) continue;  // woken to re-check done()
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

EventThread::EventThread() : thread_([this] { loop_.run(); }) {}

EventThread::~EventThread() {
  loop_.quit();
  thread_.join();
}

void EventThread::invoke(const std::function<void()>& task) {
  if (onLoopThread()) {
    task();
    return;
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  std::exception_ptr error;
  loop_.post([&] {
    try {
      task();
    } catch (...) {
      error = std::current_exception();
    }
    // Notify under the lock: the waiter owns cv and destroys it as soon
    // as it sees finished.
    std::lock_guard lock(mutex);
    finished = true;
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return finished; });
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

}  // namespace jobs
