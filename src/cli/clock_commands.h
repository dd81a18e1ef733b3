// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the commands that work on the clocks under a node.
//
//   --node company | group:ID | clock:UNIQUE_ID     (default: company)
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/job_ui.h"
#include "operations/clock_network.h"
#include "operations/clock_selection.h"
#include "operations/connect_clock.h"
#include "operations/download.h"
#include "operations/report_run.h"
#include "operations/report_sessions.h"

namespace cli {

// The node the --node option names in this configuration; raises UsageError
// for a malformed value and base::Exception for a group or clock that does
// not exist.
operations::Node nodeOption(const config::Configuration& cfg, Args& args);

// The communication password for the prompt when no terminal asks: from
// --password-file FILE (first line, up to 8 digits) or, without it, from the
// environment variable VODUDE2R_COMM_PASSWORD. Never from the command line.
std::optional<std::uint32_t> commPasswordOption(Args& args);

// --answer LIST and --quiet (no progress) with the password above.
JobUiOptions jobUiOptions(Args& args);

// One line per clock the job left out, with its reason; true when any was.
bool printSkipped(std::ostream& err, const std::vector<operations::SkippedClock>& skipped);

// The run of `request` on the configured server, run with the terminal's
// progress and questions. Nothing when it did not reach its end, with the
// exit code in `code` (a node without clocks: text 172 and kFailure);
// otherwise the run, its skipped clocks already printed in `anySkipped`.
// timing: the run's timeline (base/timeline.h) goes to standard error at
// its end, whether it succeeded or not.
std::unique_ptr<operations::ReportRun> runReport(Context& ctx, const config::Configuration& cfg,
                                                 const operations::RunRequest& request, JobUiOptions ui, int& code,
                                                 bool& anySkipped, bool timing = false);

}  // namespace cli
