// vodude2r-cli download: one report's workbook from the clocks under a node
// of the organization, written into that node's report folder.
#include <map>
#include <ostream>

#include "base/exceptions.h"
#include "base/texts.h"
#include "cli/cli.h"
#include "cli/clock_commands.h"
#include "cli/job_ui.h"
#include "config/organization.h"
#include "config/text_forms.h"
#include "devconn/p2p.h"
#include "devconn/p2p_detail/io_service.h"
#include "operations/clock_network.h"
#include "operations/connect_clock.h"
#include "operations/download.h"
#include "operations/shift_merge.h"

namespace cli {

namespace {

constexpr std::uint32_t kTextNoClocks = 172;
constexpr std::uint32_t kTextInvalidDate = 113;

int reportType(const std::string& sub) {
  if (sub == "attend-setting") return operations::kAttendSettingReport;
  if (sub == "management-log") return operations::kManagementLogReport;
  if (sub == "shift-setting") return operations::kShiftSettingReport;
  throw UsageError{"unknown report '" + sub + "' (attend-setting, management-log or shift-setting)"};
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
  JobUiOptions ui = jobUiOptions(args);
  args.positional(0, 0);
  const std::vector<config::ClockRecord> clocks = operations::clocksUnder(cfg, node);
  if (clocks.empty()) {
    ctx.error(base::loadText(kTextNoClocks));
    return kFailure;
  }
  const operations::DownloadPlan plan = *operations::downloadPlan(type);
  operations::ReportContext context;
  context.clocks = clocks;
  context.folder = operations::reportFolder(cfg, node);
  context.dataFlags = plan.dataFlags;
  context.items = plan.items;
  if (shiftStart) operations::prepareShiftSettingDownload(context, *shiftStart);
  // A failure here shows when the workbook cannot be saved.
  std::error_code ec;
  std::filesystem::create_directory(context.folder, ec);

  // Every clock gets a server session of its own.
  const auto network = operations::ClockNetwork::fromConfiguration(devconn::p2p_detail::IoService::create(), cfg);
  std::map<std::uint64_t, devconn::P2pManager> managers;
  for (const config::ClockRecord& c : clocks) managers.emplace(c.unique_id, network.newSession());
  context.openClock = [&managers](const config::ClockRecord& clock, jobs::BasicJob& job) {
    operations::ConnectOptions options;
    options.scale = operations::kConnectShare;
    return operations::connectClock(managers.at(clock.unique_id), clock, job, options);
  };

  operations::ReportOutcome outcome;
  auto job = jobs::Job::create([&](jobs::Job* self) { outcome = operations::runReportOperation(*self, context); });
  const int code = runJob(job, std::move(ui));
  if (code != kExitSuccess) return code;
  for (std::size_t i = 0; i < clocks.size(); ++i)
    if (!outcome.fetched[i]) ctx.err << "vodude2r-cli: skipped " << utf8(clocks[i].name) << "\n";
  for (const auto& path : outcome.notWritten)
    ctx.err << "vodude2r-cli: no clock was reached; " << path.string() << " was left as it was\n";
  for (const auto& path : outcome.written) ctx.out << path.string() << "\n";
  return outcome.written.empty() ? kFailure : kSuccess;
}

}  // namespace cli
