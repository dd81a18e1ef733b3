// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/sync_time.h"

#include <exception>
#include <mutex>
#include <thread>

#include "base/exceptions.h"
#include "base/texts.h"
#include "jobs/concurrent_job.h"
#include "jobs/job.h"
#include "operations/clock_health.h"
#include "operations/connect_clock.h"
#include "operations/outcome_texts.h"
#include "platform/local_time.h"

namespace operations {
namespace {

constexpr std::uint32_t kTextConnecting = 125;

// What happened to one clock, for its health facts.
struct ClockEnd {
  bool set = false;
  LogEnds logEnds;  // where its rings ended once the time was set
  SkipReason skipped = SkipReason::kNone;
  bool wasSkipped = false;
};

void syncOneClock(const config::ClockRecord& clock, jobs::BasicJob& job, const SyncTimeInput& input,
                  const devconn::P2pManager& session, ClockEnd& end) {
  const auto connecting = base::loadText(kTextConnecting);
  job.setProgress(connecting.c_str(), 0.0f);
  ConnectOptions options;
  options.clock = input.network.clock;
  SkipReason reason = SkipReason::kNone;
  options.skipReason = &reason;
  auto device = connectClock(session, clock, job, options);
  if (!device) {
    end.wasSkipped = true;
    end.skipped = reason;
    if (input.onSkipped) input.onSkipped(clock, reason);
    return;
  }
  device->setTime(input.now ? input.now() : device::localNow());
  // The time value gets no answer; one answered read behind it on the same
  // ordered stream proves it arrived before the connection is closed, which
  // could otherwise abort it unsent on a slow link. The read is where the
  // rings end: the records before that were dated by the old time, and must
  // not count for the clock's offset afterwards.
  const TabroDevice::LogPositions positions = device->readLogPositions();
  end.logEnds = {positions.attendanceEnd, positions.managementEnd};
  end.set = true;
  if (input.onSet) input.onSet(clock);
  job.setProgress(nullptr, 1.0f);
}

// A clock whose time was set runs on time from then on; a clock that was
// skipped or failed keeps why.
void recordEnds(const SyncTimeInput& input, const std::vector<ClockEnd>& ends, const std::exception_ptr& error,
                bool canceled) {
  RunFacts run;
  run.workflow = workflow::kSyncTime;
  run.when = platform::nowSeconds();
  std::u16string failure;
  if (error && !canceled)
    jobs::runReportingErrors([&] { std::rethrow_exception(error); }, [&](const std::u16string& text) { failure = text; });
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const std::uint64_t id = input.clocks[i].unique_id;
    if (ends[i].set) {
      run.succeeded.push_back(id);
      run.synchronized[id] = ends[i].logEnds;
    } else if (ends[i].wasSkipped) {
      run.failed[id] = skipReasonWords(ends[i].skipped);
    } else if (!failure.empty()) {
      run.failed[id] = failure;
    }
  }
  recordRun(input.archiveFile, run);
}

}  // namespace

void synchronizeTime(jobs::BasicJob& job, const SyncTimeInput& input) {
  auto concurrent = jobs::ConcurrentJob::create(&job, base::loadText(base::text::kGettingData));
  std::mutex errorMutex;
  std::exception_ptr error;
  bool aborted = false;
  std::vector<devconn::P2pManager> sessions;
  std::vector<std::shared_ptr<jobs::ConcurrentJob::ChildJob>> children;
  for (std::size_t i = 0; i < input.clocks.size(); ++i) {
    sessions.push_back(input.network.newSession());
    children.push_back(concurrent->createChild());
  }
  std::vector<ClockEnd> ends(input.clocks.size());
  std::vector<std::thread> threads;
  threads.reserve(input.clocks.size());
  for (std::size_t i = 0; i < input.clocks.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        syncOneClock(input.clocks[i], *children[i], input, sessions[i], ends[i]);
      } catch (const CancelException&) {
        // Abort at this clock's question: the user's choice, not a failure
        // of the clocks.
        std::lock_guard lock(errorMutex);
        if (!error) {
          error = std::current_exception();
          aborted = true;
          concurrent->cancelAll();
        }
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
  recordEnds(input, ends, error, aborted || job.isCanceled());
  if (error) std::rethrow_exception(error);
  if (job.isCanceled()) throw CancelException();
}

std::shared_ptr<jobs::Job> createSyncTimeJob(SyncTimeInput input) {
  return jobs::Job::create([input = std::move(input)](jobs::Job* job) { synchronizeTime(*job, input); });
}

}  // namespace operations
