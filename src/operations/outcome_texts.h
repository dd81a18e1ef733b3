// SPDX-License-Identifier: GPL-3.0-or-later
// What the window and the command line tell the user around a job that works
// on the clocks of a node: the question before anything is written to them,
// and the lines that say, clock by clock, what was done or why not. In the
// user-interface language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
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

// ---- The employee synchronization (enroll_sync.h): why the sheet cannot go
// to the clocks, the notes on what it could not settle, and its summary.

struct EnrollSyncResult;

// "time clock 'Front door' (machine 3)": how a clock is named in these texts.
std::u16string enrollClockText(const std::u16string& clock, std::uint32_t machine);

// A machine number of the sheet that two clocks of the node share, or that
// none of them has.
std::u16string sharedMachineText(std::uint32_t machine, const std::u16string& first, const std::u16string& second);
std::u16string unknownMachineText(std::uint32_t machine);

// What a clock has no room for. subject: the employee (user, face,
// fingerprints) or how many the sheet gives (managers); most: the limit.
enum class EnrollShortage { kUser, kFace, kFingerprints, kManagers, kSuperManagers };
std::u16string shortageText(EnrollShortage what, std::uint64_t subject, std::uint64_t most);

// A field of an employee that the clocks disagree on: every holder's value,
// in clock order, and how the run settles it.
struct FieldDisagreement {
  enum Field { kName, kDepartment, kPrivilege };
  enum Settled { kUntilEdited, kGuessed, kEdited };
  struct Holder {
    std::u16string clock;
    std::uint32_t machine = 0;
    std::u16string value;
  };
  Field field = kName;
  std::vector<Holder> holders;
  Settled settled = kUntilEdited;
  std::u16string edited;  // kEdited: the value that goes to every clock
};
// The line of the workbook's notes column, the clocks named by machine
// number only: the cell is narrow.
std::u16string disagreementCell(const std::vector<FieldDisagreement>& fields);
// The result's note on employee id.
std::u16string disagreementNote(std::uint32_t id, const std::vector<FieldDisagreement>& fields);

// The clocks' company names when they differ, each with its clock's text;
// edited: the sheet's name, which goes to every clock (nullptr: none).
std::u16string companyNamesNote(const std::vector<std::pair<std::u16string, std::u16string>>& holders,
                                const std::u16string* edited);
// Notes on a copied employee and on one kept; the clocks as enrollClockText
// names them.
std::u16string otherCredentialsNote(std::uint32_t id, const std::u16string& otherClock,
                                    const std::u16string& copiedClock);
std::u16string faceNotCopiedNote(std::uint32_t id, const std::u16string& clock);
std::u16string notRemovedNote(std::uint32_t id, const std::u16string& clock);

// What changed (planned: what a dry run would change), one line per clock
// and per note.
std::vector<std::u16string> enrollSummary(const EnrollSyncResult& result, bool planned);

}  // namespace operations
