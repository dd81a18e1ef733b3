// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/basic_job.h"

#include <condition_variable>
#include <mutex>

namespace jobs {

namespace {

// The previous handler as the installed one sees it. setCancelHandler hands
// it back only after the new handler is in place, so a cancel arriving in
// between waits the moment it takes to store it; the handler must not miss
// the outer chain.
struct PreviousHandler {
  std::mutex mutex;
  std::condition_variable stored;
  bool ready = false;
  std::function<void()> handler;
};

}  // namespace

CancelHandlerScope::CancelHandlerScope(BasicJob* job, std::function<void()> work) : job_(job) {
  auto previous = std::make_shared<PreviousHandler>();
  std::function<void()> handler = [work = std::move(work), previous] {
    if (work) work();
    std::function<void()> outer;
    {
      std::unique_lock lock(previous->mutex);
      previous->stored.wait(lock, [&] { return previous->ready; });
      outer = previous->handler;
    }
    if (outer) outer();
  };
  saved_ = job_->setCancelHandler(std::move(handler));
  {
    std::lock_guard lock(previous->mutex);
    previous->handler = saved_;
    previous->ready = true;
  }
  previous->stored.notify_all();
}

CancelHandlerScope::~CancelHandlerScope() { job_->setCancelHandler(std::move(saved_)); }

}  // namespace jobs
