// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/sync_time.h"

#include <algorithm>
#include <exception>

#include "archive/archive.h"
#include "base/exceptions.h"
#include "base/texts.h"
#include "jobs/job.h"
#include "operations/clock_health.h"
#include "operations/connect_clock.h"
#include "operations/per_clock.h"
#include "platform/local_time.h"

namespace operations {
namespace {

constexpr std::uint32_t kTextConnecting = 125;

// What happened to one clock, for its health facts.
struct ClockEnd {
  bool set = false;
  LogEnds logEnds;  // where its rings ended once the time was set
  bool wasSkipped = false;
  SkipReason skipped = SkipReason::kNone;  // why, when it was
};

void syncOneClock(const config::ClockRecord& clock, jobs::BasicJob& job, const SyncTimeInput& input,
                  const devconn::P2pManager& session, ClockEnd& end) {
  const auto connecting = base::loadText(kTextConnecting);
  job.setProgress(connecting.c_str(), 0.0f);
  ConnectOptions options;
  options.clock = input.network.clock;
  options.skipReason = &end.skipped;
  auto device = connectClock(session, clock, job, options);
  if (!device) {
    end.wasSkipped = true;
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
  job.setProgress(nullptr, 1.0f);
}

// A clock whose time was set runs on time from then on; a clock that was
// skipped or failed keeps why.
void recordEnds(const SyncTimeInput& input, const std::vector<ClockEnd>& ends, const std::exception_ptr& error) {
  RunFacts run;
  run.workflow = workflow::kSyncTime;
  run.when = platform::nowSeconds();
  // A cancel (also Abort at a question) is the user's choice, not a failure
  // of the clocks.
  std::u16string failure;
  if (error)
    jobs::runReportingErrors(
        [&] {
          try {
            std::rethrow_exception(error);
          } catch (const CancelException&) {
          }
        },
        [&](const std::u16string& text) { failure = text; });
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

SyncTimeInput syncTimeInput(const config::Configuration& cfg, const Node& node, ClockNetwork network) {
  SyncTimeInput input;
  input.clocks = clocksUnder(cfg, node);
  input.network = std::move(network);
  input.archiveFile = archive::archiveLocation(cfg);
  return input;
}

bool SyncTimeOutcome::allSet() const {
  return std::all_of(clocks.begin(), clocks.end(), [](const TimeSetOutcome& o) { return o.set; });
}

SyncTimeOutcome synchronizeTime(jobs::BasicJob& job, const SyncTimeInput& input) {
  std::vector<devconn::P2pManager> sessions;
  for (std::size_t i = 0; i < input.clocks.size(); ++i) sessions.push_back(input.network.newSession());
  std::vector<ClockEnd> ends(input.clocks.size());
  std::exception_ptr error;
  try {
    runPerClock(job, base::loadText(base::text::kGettingData), input.clocks.size(),
                [&](std::size_t i, jobs::BasicJob& branch) {
                  syncOneClock(input.clocks[i], branch, input, sessions[i], ends[i]);
                });
  } catch (...) {
    error = std::current_exception();
  }
  sessions.clear();
  recordEnds(input, ends, error);
  if (error) std::rethrow_exception(error);
  SyncTimeOutcome outcome;
  for (std::size_t i = 0; i < ends.size(); ++i) outcome.clocks.push_back({input.clocks[i], ends[i].set, ends[i].skipped});
  return outcome;
}

std::shared_ptr<jobs::Job> createSyncTimeJob(SyncTimeInput input, std::shared_ptr<SyncTimeOutcome> outcome) {
  return jobs::Job::create([input = std::move(input), outcome = std::move(outcome)](jobs::Job* job) {
    SyncTimeOutcome result = synchronizeTime(*job, input);
    if (outcome) *outcome = std::move(result);
  });
}

}  // namespace operations
