// SPDX-License-Identifier: GPL-3.0-or-later
// What the window and the command line tell the user around a job that works
// on the clocks of a node: the question before anything is written to them,
// and the lines that say, clock by clock, what was done or why not. In the
// user-interface language.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "operations/clock_selection.h"
#include "operations/connect_clock.h"
#include "operations/report_sessions.h"

namespace operations {

// The node's name as the tree shows it: the company, the group or the clock.
std::u16string nodeName(const config::Configuration& cfg, const Node& node);

// "offline", "refused by the server", "wrong communication password", ...
std::u16string skipReasonWords(SkipReason reason);

// "Front door (00006400-00000001)": how a clock is named in the lines below.
std::u16string clockLabel(const config::ClockRecord& clock);

// "Write AttendSetting.xls to 2 clocks of Office: Front door, Gate?", the
// planned changes (if any) on the lines after it.
std::u16string writeQuestion(const std::u16string& fileName, const std::u16string& node,
                             const std::vector<config::ClockRecord>& clocks,
                             const std::vector<std::u16string>& planned = {});

// One line per clock that the job left out, with its reason, under a
// heading; empty when none was.
std::vector<std::u16string> skippedLines(const std::vector<SkippedClock>& skipped);

// One line per clock of a run that wrote to the clocks: "written" or the
// reason it was skipped.
std::vector<std::u16string> writtenLines(const std::vector<config::ClockRecord>& clocks,
                                         const std::vector<bool>& fetched, const std::vector<SkippedClock>& skipped);

// One line per clock of a time synchronization: the time set, or the reason
// it was not.
struct TimeSetOutcome {
  config::ClockRecord clock;
  bool set = false;
  SkipReason reason = SkipReason::kNone;
};
std::vector<std::u16string> timeSetLines(const std::vector<TimeSetOutcome>& outcomes);

struct ReportRun;
// What a finished download tells: the clocks it skipped and why, then what
// the employee synchronization changed (a first download only says so when
// the clocks disagreed).
std::vector<std::u16string> downloadLines(const ReportRun& run);
// What a finished upload of `fileName` tells: written, or why not, clock by
// clock.
std::vector<std::u16string> uploadLines(const ReportRun& run, const std::u16string& fileName);

// "12 punches exported" ("1 punch exported"); with a file "12 punches
// exported to FILE."
std::u16string punchesExported(std::size_t punches, const std::filesystem::path& file = {});

}  // namespace operations
