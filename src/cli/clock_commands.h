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
#include "devconn/p2p.h"
#include "operations/clock_network.h"
#include "operations/clock_selection.h"
#include "operations/connect_clock.h"
#include "operations/download.h"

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

// The report jobs' clocks: one P2P server session per clock, and why each
// clock the job left out was skipped.
class ReportSessions {
 public:
  ReportSessions(const config::Configuration& cfg, const std::vector<config::ClockRecord>& clocks);
  // Connects a clock through its own session; unattended fails on a wrong
  // stored password instead of asking.
  operations::ClockOpener opener(bool unattended);
  // One line per clock left out, with its reason; true when any was.
  bool printSkipped(std::ostream& err, const std::vector<config::ClockRecord>& clocks,
                    const std::vector<bool>& fetched) const;

 private:
  operations::ClockNetwork network_;
  std::map<std::uint64_t, devconn::P2pManager> managers_;
  // Filled before the threads start; each clock's thread writes its own entry.
  std::map<std::uint64_t, operations::SkipReason> skipReasons_;
};

}  // namespace cli
