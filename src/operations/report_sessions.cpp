// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/report_sessions.h"

namespace operations {

// Builds one session and one skip-reason entry per clock, keyed by unique_id. Both maps are
// complete before any clock thread runs, so the threads only look up existing entries and never
// insert. For a duplicate unique_id, emplace keeps the first entry.
ReportSessions::ReportSessions(ClockNetwork network, const std::vector<config::ClockRecord>& clocks)
    : network_(std::move(network)) {
  for (const config::ClockRecord& c : clocks) {
    managers_.emplace(c.unique_id, network_.newSession());
    skipReasons_.emplace(c.unique_id, SkipReason::kNone);
  }
}

void ReportSessions::attach(ReportContext& context, bool unattended) {
  context.openClock = [this, unattended](const config::ClockRecord& clock, jobs::BasicJob& job) {
    ConnectOptions options;
    options.scale = kConnectShare;
    options.unattended = unattended;
    // at() throws std::out_of_range for a clock that was not given to the constructor. The pointer
    // stays valid because std::map never moves its nodes.
    options.skipReason = &skipReasons_.at(clock.unique_id);
    return connectClock(managers_.at(clock.unique_id), clock, job, options);
  };
  // Read once the clocks' threads have ended.
  context.skipReasonOf = [this](std::uint64_t uniqueId) {
    const auto reason = skipReasons_.find(uniqueId);
    // An id the constructor never saw reads as kNone instead of throwing.
    return reason == skipReasons_.end() ? SkipReason::kNone : reason->second;
  };
}

std::vector<SkippedClock> ReportSessions::skipped(const std::vector<config::ClockRecord>& clocks,
                                                  const std::vector<bool>& fetched) const {
  std::vector<SkippedClock> out;
  for (std::size_t i = 0; i < clocks.size(); ++i) {
    // If fetched is shorter than clocks, the clocks past its end count as not fetched.
    if (i < fetched.size() && fetched[i]) continue;
    const auto reason = skipReasons_.find(clocks[i].unique_id);
    out.push_back({clocks[i], reason == skipReasons_.end() ? SkipReason::kNone : reason->second});
  }
  return out;
}

}  // namespace operations
