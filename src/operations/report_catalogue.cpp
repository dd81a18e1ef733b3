// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/report_catalogue.h"

#include "base/texts.h"

namespace operations {

namespace {

namespace t = base::text;

//  type                    name               file text               period start  upload sync
constexpr ReportKind kCatalogue[] = {
    {kEnrollInfoReport, "enroll-info", t::kEnrollInfoFile, false, false, false, true},
    {kAttendSettingReport, "attend-setting", t::kAttendSettingFile, false, false, true, false},
    {kShiftSettingReport, "shift-setting", t::kShiftSettingFile, false, true, true, false},
    {kAttendReport, "attend-report", t::kAttendReportFile, true, false, false, false},
    {kAbnormalReport, "abnormal-report", t::kAbnormalReportFile, true, false, false, false},
    {kAttendRecordReport, "attend-record", t::kAttendRecordFile, true, false, false, false},
    {kManagementLogReport, "management-log", t::kManagementLogFile, false, false, false, false},
    {kAllAttendanceReports, "all", 0, true, false, false, false},
};

// The table needs exactly one row per report type plus "all", so adding a type without its row
// fails to compile.
static_assert(std::size(kCatalogue) == kReportCount + 1);

}  // namespace

// The span points at the static table, so it stays valid for the life of the program.
std::span<const ReportKind> reportCatalogue() { return kCatalogue; }

const ReportKind* reportKind(int type) {
  // A linear search suffices for eight rows; the first row with the type wins.
  for (const ReportKind& kind : kCatalogue)
    if (kind.type == type) return &kind;
  return nullptr;
}

const ReportKind* reportKindNamed(std::string_view name) {
  for (const ReportKind& kind : kCatalogue)
    if (!name.empty() && name == kind.name) return &kind;
  return nullptr;
}

}  // namespace operations
