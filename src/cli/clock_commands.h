// Shared by the commands that work on the clocks under a node.
//
//   --node company | group:ID | clock:UNIQUE_ID     (default: company)
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/job_ui.h"
#include "operations/clock_selection.h"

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

}  // namespace cli
