#include "operations/sync_time.h"

#include <exception>
#include <mutex>
#include <thread>

#include "base/exceptions.h"
#include "base/texts.h"
#include "jobs/concurrent_job.h"
#include "jobs/job.h"
#include "operations/connect_clock.h"

namespace operations {
namespace {

constexpr std::uint32_t kTextConnecting = 125;

void syncOneClock(const config::ClockRecord& clock, jobs::BasicJob& job, const SyncTimeInput& input,
                  const devconn::P2pManager& session) {
  const auto connecting = base::loadText(kTextConnecting);
  job.setProgress(connecting.c_str(), 0.0f);
  ConnectOptions options;
  options.clock = input.network.clock;
  SkipReason reason = SkipReason::kNone;
  options.skipReason = &reason;
  auto device = connectClock(session, clock, job, options);
  if (!device) {
    if (input.onSkipped) input.onSkipped(clock, reason);
    return;
  }
  device->setTime(input.now ? input.now() : device::localNow());
  // The time value gets no answer; one answered read behind it on the same
  // ordered stream proves it arrived before the connection is closed, which
  // could otherwise abort it unsent on a slow link.
  device->readLogCapacity();
  if (input.onSet) input.onSet(clock);
  job.setProgress(nullptr, 1.0f);
}

}  // namespace

void synchronizeTime(jobs::BasicJob& job, const SyncTimeInput& input) {
  auto concurrent = jobs::ConcurrentJob::create(&job, base::loadText(base::text::kGettingData));
  std::mutex errorMutex;
  std::exception_ptr error;
  std::vector<devconn::P2pManager> sessions;
  std::vector<std::shared_ptr<jobs::ConcurrentJob::ChildJob>> children;
  for (std::size_t i = 0; i < input.clocks.size(); ++i) {
    sessions.push_back(input.network.newSession());
    children.push_back(concurrent->createChild());
  }
  std::vector<std::thread> threads;
  threads.reserve(input.clocks.size());
  for (std::size_t i = 0; i < input.clocks.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        syncOneClock(input.clocks[i], *children[i], input, sessions[i]);
      } catch (...) {
        std::lock_guard lock(errorMutex);
        if (!error) {
          error = std::current_exception();
          concurrent->cancelAll();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  children.clear();
  sessions.clear();
  concurrent.reset();
  if (error) std::rethrow_exception(error);
  if (job.isCanceled()) throw CancelException();
}

std::shared_ptr<jobs::Job> createSyncTimeJob(SyncTimeInput input) {
  return jobs::Job::create([input = std::move(input)](jobs::Job* job) {
    try {
      synchronizeTime(*job, input);
    } catch (const CancelException&) {
      // Abort at a clock's question ends the job as canceled, not as an
      // unexpected error.
      job->cancel();
      throw;
    }
  });
}

}  // namespace operations
