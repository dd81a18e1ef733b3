// SPDX-License-Identifier: GPL-3.0-or-later
// One report run as the window, the command line, "download all" and the
// automatic download all assemble it: the node's clocks, one P2P server
// session per clock with the reasons a clock was skipped, and the run's
// context built from the report's plan, its period or first day, and its
// workflow.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "config/configuration.h"
#include "operations/clock_network.h"
#include "operations/clock_selection.h"
#include "operations/download.h"
#include "operations/enroll_sync.h"
#include "operations/report_catalogue.h"
#include "operations/report_sessions.h"

namespace jobs {
class Job;
}

namespace operations {

// What the user asked for.
struct RunRequest {
  int type = kAllAttendanceReports;  // a report type of the catalogue
  bool upload = false;               // send the edited workbook to the clocks
  Node node;
  base::Period period;               // reports that need a period (checked by the caller: period.h)
  std::int64_t startDay = 0;         // reports that need a first day: its day number
  bool scheduled = false;            // the automatic download, by the timer or the window
  bool dryRun = false;               // the employee synchronization: tell, save and write nothing
  std::filesystem::path workbook;    // an upload's workbook when not the node folder's one
};

struct ReportRun {
  std::vector<config::ClockRecord> clocks;  // the node's, in run order
  ReportContext context;
  std::unique_ptr<ReportSessions> sessions;
  // The employee synchronization's changes and notes (its downloads only).
  std::shared_ptr<EnrollSyncResult> changes;
  ReportOutcome outcome;  // filled by run()

  // Runs on the job's thread (runReportOperation).
  void run(jobs::BasicJob& job);
  // The clocks left out of the finished run and why.
  std::vector<SkippedClock> skipped() const;
};

// Nothing when the catalogue has no such report or upload. A node without
// clocks gives a run without clocks: the caller tells the user (text 172).
// The node's report folder is created when missing (its failure shows when
// the workbook is saved).
std::unique_ptr<ReportRun> prepareReportRun(const config::Configuration& cfg, const ClockNetwork& network,
                                            const RunRequest& request);

// The job that runs it, as both front ends run it; not started. The caller
// keeps the run until the job has been joined. Ending with CancelException
// (Abort at a clock's question, No before the write) counts as canceled.
std::shared_ptr<jobs::Job> createReportJob(ReportRun& run);

}  // namespace operations
