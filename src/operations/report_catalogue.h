// SPDX-License-Identifier: GPL-3.0-or-later
// Every workbook the program makes, in one table: the window's report list,
// the command line and the clocks' health facts all name a report through
// it, and the run builder (report_run.h) asks it what a run of the report
// needs.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace operations {

// The report types, as the window's report list orders its entries.
constexpr int kEnrollInfoReport = 0;
constexpr int kAttendSettingReport = 1;
constexpr int kShiftSettingReport = 2;
constexpr int kAttendReport = 3;
constexpr int kAbnormalReport = 4;
constexpr int kAttendRecordReport = 5;
constexpr int kManagementLogReport = 6;
constexpr int kReportCount = 7;
// "Download All Reports": the three attendance reports from one fetch.
constexpr int kAllAttendanceReports = 100;

struct ReportKind {
  int type = 0;
  const char* name = "";       // on the command line and in the health facts
  std::uint32_t fileText = 0;  // text number of the workbook's name; 0: several workbooks
  bool needsPeriod = false;    // the run asks for a statistics period
  bool needsStartDay = false;  // the run asks for the workbook's first day
  bool uploadable = false;     // an edited workbook goes back to the clocks
  // The download writes to the clocks as well (the employee workbook is
  // synchronized with them), so the user is asked first.
  bool synchronizes = false;
};

// The seven workbooks in report-list order, then "all".
std::span<const ReportKind> reportCatalogue();
// Nothing for an unknown type or name.
const ReportKind* reportKind(int type);
const ReportKind* reportKindNamed(std::string_view name);

}  // namespace operations
