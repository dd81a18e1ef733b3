// SPDX-License-Identifier: GPL-3.0-or-later
// vodude2r-cli upload: sends an edited settings workbook to every clock under
// a node. The workbook is read from the node's report folder (where download
// wrote it) unless --file names another.
#include <filesystem>
#include <map>
#include <ostream>

#include "base/exceptions.h"
#include "base/texts.h"
#include "cli/cli.h"
#include "cli/clock_commands.h"
#include "cli/job_ui.h"
#include "devconn/p2p.h"
#include "devconn/p2p_detail/io_service.h"
#include "operations/clock_health.h"
#include "operations/clock_network.h"
#include "operations/connect_clock.h"
#include "operations/download.h"
#include "operations/upload.h"

namespace cli {

namespace {

constexpr std::uint32_t kTextNoClocks = 172;

int uploadType(const std::string& sub) {
  if (sub == "attend-setting") return operations::kAttendSettingUpload;
  if (sub == "shift-setting") return operations::kShiftSettingUpload;
  throw UsageError{"unknown workbook '" + sub + "' (attend-setting or shift-setting)"};
}

}  // namespace

int runUpload(Context& ctx, const std::string& sub, Args& args) {
  const int type = uploadType(sub);
  const config::Configuration cfg = ctx.loadConfiguration();
  const operations::Node node = nodeOption(cfg, args);
  const std::optional<std::string> file = args.option("--file");
  JobUiOptions ui = jobUiOptions(args);
  args.positional(0, 0);
  const std::vector<config::ClockRecord> clocks = operations::clocksUnder(cfg, node);
  if (clocks.empty()) {
    ctx.error(base::loadText(kTextNoClocks));
    return kFailure;
  }
  const operations::DownloadPlan plan = *operations::uploadPlan(type);
  operations::ReportContext context;
  context.clocks = clocks;
  context.folder = operations::reportFolder(cfg, node);
  context.dataFlags = plan.dataFlags;
  context.items = plan.items;
  context.writeBack = true;
  context.workflow = operations::workflow::kUpload;
  context.report = operations::reportName(type);
  context.historyKeep = cfg.history_keep;
  if (file) context.workbook = std::filesystem::absolute(*file);

  operations::ReportSessions sessions(reportNetwork(cfg), clocks);
  sessions.attach(context, false);

  operations::ReportOutcome outcome;
  auto job = jobs::Job::create([&](jobs::Job* self) { outcome = operations::runReportOperation(*self, context); });
  const int code = runJob(job, std::move(ui));
  if (code != kExitSuccess) return code;
  const bool anySkipped = printSkipped(ctx.err, sessions, clocks, outcome.fetched);
  std::size_t written = 0;
  for (std::size_t i = 0; i < clocks.size(); ++i) {
    if (!outcome.fetched[i]) continue;
    ++written;
    ctx.out << "uploaded to " << utf8(clocks[i].name) << "\n";
  }
  if (written == 0) {
    ctx.err << "vodude2r-cli: no clock was reached; nothing was uploaded\n";
    return kFailure;
  }
  return anySkipped ? kSkipped : kSuccess;
}

}  // namespace cli
