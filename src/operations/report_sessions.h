// SPDX-License-Identifier: GPL-3.0-or-later
// The clocks of one report job as the window and the command line both run
// it: one P2P server session per clock, and why each clock the job left out
// was skipped, so that the end of the job can say so.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "config/configuration.h"
#include "devconn/p2p.h"
#include "operations/clock_network.h"
#include "operations/connect_clock.h"
#include "operations/download.h"

namespace operations {

struct SkippedClock {
  config::ClockRecord clock;
  SkipReason reason = SkipReason::kNone;
};

class ReportSessions {
 public:
  ReportSessions(ClockNetwork network, const std::vector<config::ClockRecord>& clocks);
  ReportSessions(const ReportSessions&) = delete;
  ReportSessions& operator=(const ReportSessions&) = delete;

  // Makes the context's opener connect each clock through its own session
  // (unattended fails on a wrong stored password instead of asking) and
  // tell why it skipped one. The context borrows this object.
  void attach(ReportContext& context, bool unattended);
  // The clocks of the run that were not fetched, in run order, with the
  // reason each was skipped (kNone: the run ended before reaching it).
  std::vector<SkippedClock> skipped(const std::vector<config::ClockRecord>& clocks,
                                    const std::vector<bool>& fetched) const;

 private:
  ClockNetwork network_;
  std::map<std::uint64_t, devconn::P2pManager> managers_;
  // Filled before the threads start; each clock's thread writes its own entry.
  std::map<std::uint64_t, SkipReason> skipReasons_;
};

}  // namespace operations
