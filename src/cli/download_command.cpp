// SPDX-License-Identifier: GPL-3.0-or-later
// vodude2r-cli download: one report's workbook from the clocks under a node
// of the organization, written into that node's report folder.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <ostream>

#include "base/exceptions.h"
#include "base/texts.h"
#include "base/utf.h"
#include "cli/cli.h"
#include "cli/clock_commands.h"
#include "cli/job_ui.h"
#include "config/organization.h"
#include "config/text_forms.h"
#include "devconn/p2p.h"
#include "devconn/p2p_detail/io_service.h"
#include "device/protocol.h"
#include "operations/clock_network.h"
#include "operations/connect_clock.h"
#include "operations/clock_health.h"
#include "operations/download.h"
#include "operations/enroll_sync.h"
#include "operations/shift_merge.h"
#include "operations/period.h"

namespace cli {

namespace {

constexpr std::uint32_t kTextNoClocks = 172;
constexpr std::uint32_t kTextInvalidDate = 113;

int reportType(const std::string& sub) {
  if (const auto type = operations::reportNamed(sub)) return *type;
  throw UsageError{"unknown report '" + sub +
                   "' (enroll-info, attend-setting, management-log, shift-setting, attend-report, abnormal-report, "
                   "attend-record or all)"};
}

bool needsPeriod(int type) {
  return type == operations::kAttendReport || type == operations::kAbnormalReport ||
         type == operations::kAttendRecordReport || type == operations::kAllAttendanceReports;
}

// --from and --to as the date dialog checks them; without either, the
// previous calendar month. 0 or the text number of the broken rule.
std::uint32_t periodOption(Args& args, operations::StatisticsPeriod& period) {
  const std::optional<std::string> from = args.option("--from");
  const std::optional<std::string> to = args.option("--to");
  if (!from && !to) {
    const device::LocalTime now = device::localNow();
    period = operations::previousMonth({now.year, now.month, now.day});
    return 0;
  }
  auto date = [](const std::optional<std::string>& text) {
    return text ? operations::parseCalendarDate(*text) : std::nullopt;
  };
  return operations::checkPeriod(date(from), date(to), period);
}

}  // namespace

int runDownload(Context& ctx, const std::string& sub, Args& args) {
  const int type = reportType(sub);
  const config::Configuration cfg = ctx.loadConfiguration();
  const operations::Node node = nodeOption(cfg, args);
  std::optional<std::uint32_t> shiftStart;
  if (type == operations::kShiftSettingReport) {
    shiftStart = startDateOption(args);
    if (!shiftStart) {
      ctx.error(base::loadText(kTextInvalidDate));
      return kUsage;
    }
  }
  const bool dryRun = type == operations::kEnrollInfoReport && args.flag("--dry-run");
  // Run by the timer: its failures are the ones the clocks' health warns of.
  const bool scheduled = args.flag("--scheduled");
  JobUiOptions ui = jobUiOptions(args);
  operations::StatisticsPeriod period;
  const std::uint32_t periodError = needsPeriod(type) ? periodOption(args, period) : 0;
  args.positional(0, 0);
  if (periodError != 0) {
    ctx.error(base::loadText(periodError));
    return kUsage;
  }
  const std::vector<config::ClockRecord> clocks = operations::clocksUnder(cfg, node);
  if (clocks.empty()) {
    ctx.error(base::loadText(kTextNoClocks));
    return kFailure;
  }
  auto changes = std::make_shared<operations::EnrollSyncResult>();
  const operations::DownloadPlan plan =
      type == operations::kEnrollInfoReport ? operations::enrollInfoPlan(changes) : *operations::downloadPlan(type);
  operations::ReportContext context;
  context.clocks = clocks;
  context.folder = operations::reportFolder(cfg, node);
  context.dataFlags = plan.dataFlags;
  context.items = plan.items;
  context.writeBack = plan.writeBack;
  context.dryRun = dryRun;
  context.historyKeep = cfg.history_keep;
  context.periodStart = period.startSeconds;
  context.periodDays = period.days;
  context.report = sub;
  if (scheduled) context.workflow = operations::workflow::kScheduledDownload;
  if (shiftStart) operations::prepareShiftSettingDownload(context, *shiftStart);
  // A failure here shows when the workbook cannot be saved.
  std::error_code ec;
  std::filesystem::create_directory(context.folder, ec);

  // Every clock gets a server session of its own.
  operations::ReportSessions sessions(reportNetwork(cfg), clocks);
  sessions.attach(context, plan.unattended);

  operations::ReportOutcome outcome;
  auto job = jobs::Job::create([&](jobs::Job* self) { outcome = operations::runReportOperation(*self, context); });
  const int code = runJob(job, std::move(ui));
  if (code != kExitSuccess) return code;
  const bool anySkipped = printSkipped(ctx.err, sessions, clocks, outcome.fetched);
  for (const auto& path : outcome.notWritten)
    ctx.err << "vodude2r-cli: no clock was reached; " << path.string() << " was left as it was\n";
  for (const auto& path : outcome.written) ctx.out << path.string() << "\n";
  const bool anyFetched = std::find(outcome.fetched.begin(), outcome.fetched.end(), true) != outcome.fetched.end();
  if (type == operations::kEnrollInfoReport && anyFetched) {
    for (const std::u16string& line : operations::enrollSummary(*changes, dryRun)) ctx.out << base::toUtf8(line) << "\n";
    if (dryRun) return anySkipped ? kSkipped : kSuccess;
  }
  if (outcome.written.empty()) return kFailure;
  return anySkipped ? kSkipped : kSuccess;
}

}  // namespace cli
