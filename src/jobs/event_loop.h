// SPDX-License-Identifier: GPL-3.0-or-later
// A queue of callables run one at a time by the thread that runs the loop:
// the stand-in for a window message queue in the terminal front end and the
// tests. post never runs a task inline and never waits for the loop, so it
// is safe to call while holding a job's mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace jobs {

class EventLoop {
 public:
  using Task = std::function<void()>;

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Thread-safe. Tasks still queued when the loop is destroyed are deleted
  // without running.
  void post(Task task);
  // Runs tasks on the calling thread until quit.
  void run();
  // Runs tasks until done() holds (checked before every wait and after
  // every task) or quit; true when done. Runs may nest, as a modal box's loop
  // does. Another thread that changes what done() reads calls wake().
  bool runUntil(const std::function<bool()>& done);
  // Runs tasks for at most timeout; false once quit was called.
  bool runFor(std::chrono::milliseconds timeout);
  void quit();
  void wake();

 private:
  bool runImpl(const std::function<bool()>& done, const std::chrono::steady_clock::time_point* deadline);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  bool quit_ = false;
  unsigned wakeups_ = 0;  // counts wake() so a waiting run re-checks
};

// An event loop on a thread of its own, stopped and joined on destruction.
class EventThread {
 public:
  EventThread();
  ~EventThread();
  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;

  EventLoop& loop() { return loop_; }
  void post(EventLoop::Task task) { loop_.post(std::move(task)); }
  // Runs task on the loop's thread and waits for it (inline when called on
  // that thread); an exception it raises is rethrown here.
  void invoke(const std::function<void()>& task);
  bool onLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  EventLoop loop_;
  std::thread thread_;
};

}  // namespace jobs
