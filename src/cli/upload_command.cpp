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
#include "operations/report_run.h"

namespace cli {

namespace {

// Looks up the workbook by name and accepts it only if its kind is marked uploadable. Otherwise
// the usage error lists every uploadable kind's name, joined with " or ".
int uploadType(const std::string& sub) {
  const operations::ReportKind* kind = operations::reportKindNamed(sub);
  if (kind == nullptr || !kind->uploadable) {
    std::string names;
    for (const operations::ReportKind& k : operations::reportCatalogue())
      if (k.uploadable) names += (names.empty() ? "" : " or ") + std::string(k.name);
    throw UsageError{"unknown workbook '" + sub + "' (" + names + ")"};
  }
  return kind->type;
}

}  // namespace

int runUpload(Context& ctx, const std::string& sub, Args& args) {
  const int type = uploadType(sub);
  const config::Configuration cfg = ctx.loadConfiguration();
  const operations::Node node = nodeOption(cfg, args);
  const std::optional<std::string> file = args.option("--file");
  const bool timing = args.flag("--timing");
  JobUiOptions ui = jobUiOptions(args);
  args.positional(0, 0);
  operations::RunRequest request;
  request.type = type;
  request.upload = true;
  request.node = node;
  // A relative --file path is resolved against the current working directory. Without --file, the
  // request's workbook stays unset.
  if (file) request.workbook = std::filesystem::absolute(*file);
  int code = kSuccess;
  bool anySkipped = false;
  // runReport reports its exit code and whether any clock was skipped through code and anySkipped.
  // A null result means the run stopped, and the code it set is returned unchanged.
  const auto run = runReport(ctx, cfg, request, std::move(ui), code, anySkipped, timing);
  if (!run) return code;
  const std::vector<config::ClockRecord>& clocks = run->clocks;
  const operations::ReportOutcome& outcome = run->outcome;
  std::size_t written = 0;
  for (std::size_t i = 0; i < clocks.size(); ++i) {
    // outcome.fetched runs parallel to clocks, so index i refers to the same clock in both. A
    // clock that was not reached is left out of the listing.
    if (!outcome.fetched[i]) continue;
    ++written;
    ctx.out << "uploaded to " << utf8(clocks[i].name) << "\n";
  }
  // If no clock was reached, the command fails even when some clocks were merely skipped.
  if (written == 0) {
    ctx.err << "vodude2r-cli: no clock was reached; nothing was uploaded\n";
    return kFailure;
  }
  return anySkipped ? kSkipped : kSuccess;
}

}  // namespace cli
