// SPDX-License-Identifier: GPL-3.0-or-later
// vodude2r-cli download: one report's workbook from the clocks under a node
// of the organization, written into that node's report folder.
#include <algorithm>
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
#include "operations/outcome_texts.h"
#include "operations/period.h"
#include "operations/report_run.h"

namespace cli {

namespace {

// Looks the report up by its subcommand name. An unknown name throws a UsageError whose text lists
// every name in the catalogue, comma-separated, so the user sees the valid choices.
const operations::ReportKind& reportKind(const std::string& sub) {
  if (const auto* kind = operations::reportKindNamed(sub)) return *kind;
  std::string names;
  for (const operations::ReportKind& kind : operations::reportCatalogue())
    names += (names.empty() ? "" : ", ") + std::string(kind.name);
  throw UsageError{"unknown report '" + sub + "' (" + names + ")"};
}

}  // namespace

// Builds a RunRequest from the options, runs it with runReport, prints the paths it wrote and any
// enrollment summary, and turns the outcome into an exit code. A bad start day returns kUsage
// before any later option is read.
int runDownload(Context& ctx, const std::string& sub, Args& args) {
  const operations::ReportKind& kind = reportKind(sub);
  const config::Configuration cfg = ctx.loadConfiguration();
  operations::RunRequest request;
  request.type = kind.type;
  request.node = nodeOption(cfg, args);
  if (kind.needsStartDay) {
    const auto startDay = startDayOption(args);
    if (!startDay) {
      ctx.error(base::loadText(operations::kInvalidDateText));
      return kUsage;
    }
    request.startDay = *startDay;
  }
  // --dry-run counts only for reports that synchronize; for any other report it is ignored.
  request.dryRun = kind.synchronizes && args.flag("--dry-run");
  // Run by the timer: its failures are the ones the clocks' health warns of.
  request.scheduled = args.flag("--scheduled");
  const bool timing = args.flag("--timing");
  JobUiOptions ui = jobUiOptions(args);
  const std::uint32_t periodError =
      kind.needsPeriod ? periodOption(args, operations::kMaxPeriodDays, request.period) : 0;
  args.positional(0, 0);
  if (periodError != 0) {
    ctx.error(base::loadText(periodError));
    return kUsage;
  }
  int code = kSuccess;
  bool anySkipped = false;
  const auto run = runReport(ctx, cfg, request, std::move(ui), code, anySkipped, timing);
  // When runReport gives nothing, it has already put the exit status in code.
  if (!run) return code;
  const operations::ReportOutcome& outcome = run->outcome;
  for (const auto& path : outcome.notWritten)
    ctx.err << "vodude2r-cli: no clock was reached; " << path.string() << " was left as it was\n";
  for (const auto& path : outcome.written) ctx.out << path.string() << "\n";
  // The enrollment summary is printed only when at least one entry of fetched is true, so it never
  // appears when no clock was reached.
  const bool anyFetched = std::find(outcome.fetched.begin(), outcome.fetched.end(), true) != outcome.fetched.end();
  if (run->changes && anyFetched) {
    for (const std::u16string& line : operations::enrollSummary(*run->changes, request.dryRun))
      ctx.out << base::toUtf8(line) << "\n";
    // A dry run returns here, before the check on written paths, so it does not fail for having
    // written nothing.
    if (request.dryRun) return anySkipped ? kSkipped : kSuccess;
  }
  // Writing no workbook is a failure, even after each notWritten path has been reported on stderr.
  if (outcome.written.empty()) return kFailure;
  return anySkipped ? kSkipped : kSuccess;
}

}  // namespace cli
