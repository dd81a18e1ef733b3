// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/per_clock.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/exceptions.h"
#include "jobs/concurrent_job.h"

namespace operations {

void runPerClock(jobs::BasicJob& job, const std::u16string& text, std::size_t count,
                 const std::function<void(std::size_t, jobs::BasicJob&)>& work, jobs::ConcurrentJob::Shown shown) {
  auto concurrent = jobs::ConcurrentJob::create(&job, text, shown);
  std::mutex mutex;
  std::exception_ptr firstError;
  std::vector<std::thread> threads;
  threads.reserve(count);
  {
    // The children vector ends with this block, but each thread captures its own shared_ptr to its
    // branch, so every branch stays alive until its thread ends; all branches exist before the
    // first thread starts.
    std::vector<std::shared_ptr<jobs::ConcurrentJob::ChildJob>> children;
    for (std::size_t i = 0; i < count; ++i) children.push_back(concurrent->createChild());
    for (std::size_t i = 0; i < count; ++i) {
      // Everything else is captured by reference (mutex, firstError, concurrent, work), which
      // holds only because every thread is joined before this function returns or throws.
      threads.emplace_back([&, i, child = children[i]] {
        try {
          work(i, *child);
        } catch (...) {
          // Only the first failure is kept, and cancelAll runs once for it; later failures, often
          // caused by that cancel, are dropped.
          std::lock_guard lock(mutex);
          if (!firstError) {
            firstError = std::current_exception();
            concurrent->cancelAll();
          }
        }
      });
    }
  }
  for (std::thread& t : threads) t.join();
  if (job.isCanceled()) throw CancelException();
  if (firstError) std::rethrow_exception(firstError);
}

}  // namespace operations
