// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/report_run.h"

#include <system_error>

#include "archive/archive.h"
#include "jobs/job.h"
#include "operations/clock_health.h"
#include "operations/shift_merge.h"
#include "operations/upload.h"

namespace operations {

std::unique_ptr<ReportRun> prepareReportRun(const config::Configuration& cfg, const ClockNetwork& network,
                                            const RunRequest& request) {
  const ReportKind* kind = reportKind(request.type);
  // An upload of a report that cannot be uploaded is refused before any plan is made.
  if (kind == nullptr || (request.upload && !kind->uploadable)) return nullptr;
  auto run = std::make_unique<ReportRun>();
  std::optional<DownloadPlan> plan;
  if (request.upload) {
    plan = uploadPlan(request.type);
  } else if (request.type == kEnrollInfoReport) {
    // The result is shared: the plan fills it during the run, and the caller reads it afterwards
    // through run->changes.
    run->changes = std::make_shared<EnrollSyncResult>();
    plan = enrollInfoPlan(run->changes);
  } else {
    plan = downloadPlan(request.type);
  }
  // A plan function may have nothing for the type, and then there is no run.
  if (!plan) return nullptr;

  run->clocks = clocksUnder(cfg, request.node);
  ReportContext& context = run->context;
  context.clocks = run->clocks;
  context.folder = reportFolder(cfg, request.node);
  context.dataFlags = plan->dataFlags;
  context.items = plan->items;
  context.writeBack = request.upload || plan->writeBack;
  context.historyKeep = cfg.history_keep;
  context.archiveFile = archive::archiveLocation(cfg);
  context.report = kind->name;
  if (request.upload) {
    context.workflow = workflow::kUpload;
    context.workbook = request.workbook;
  } else if (request.scheduled) {
    context.workflow = workflow::kScheduledDownload;
  }
  // Only the employee synchronization has a dry run: it is the only download
  // that writes.
  context.dryRun = request.dryRun && kind->synchronizes && !request.upload;
  // Period and first day go only to downloads that need them; an upload ignores both.
  if (!request.upload && kind->needsPeriod) context.period = request.period;
  if (!request.upload && kind->needsStartDay) prepareShiftSettingDownload(context, request.startDay);

  run->sessions = std::make_unique<ReportSessions>(network, run->clocks);
  // The batch of all attendance reports fails on a wrong stored password
  // instead of asking: nobody may be there to answer.
  run->sessions->attach(context, plan->unattended || request.scheduled);
  std::error_code ec;
  // The error_code overload keeps a failure from throwing, and a folder that already exists is no
  // error.
  std::filesystem::create_directory(context.folder, ec);
  return run;
}

std::shared_ptr<jobs::Job> createReportJob(ReportRun& run) {
  // The lambda holds the run by reference, so the outcome lands in the caller's ReportRun.
  return jobs::Job::create([&run](jobs::Job* self) { run.run(*self); });
}

void ReportRun::run(jobs::BasicJob& job) { outcome = runReportOperation(job, context); }

// The skipped clocks combine the sessions' reasons with outcome.fetched, so they mean something
// only after run() has filled the outcome.
std::vector<SkippedClock> ReportRun::skipped() const { return sessions->skipped(clocks, outcome.fetched); }

}  // namespace operations
