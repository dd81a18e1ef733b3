// SPDX-License-Identifier: GPL-3.0-or-later
// The report operations: each runs as one engine operation on the clock data
// bound to the engine (bind) and leaves the finished workbook in the file
// system's "work_file". They return 0 or the engine error code. Each report's
// builder lives in its own file under engine/reports/.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/host/embedded_file_system.h"

struct TabroDeviceData;

namespace engine {

int downloadAttendSetting(EmbeddedFileSystem& fs);
int downloadManagementLog(EmbeddedFileSystem& fs);
// The management log of several clocks in one pass: one sheet per clock, in
// the order given, after the sheets of a workbook already in "work_file" —
// what running the one above once per clock leaves, each sheet written once.
// The clocks are bound in turn; none at all is an error (nothing to report on).
int downloadManagementLog(EmbeddedFileSystem& fs, const std::vector<TabroDeviceData*>& clocks);

// The statistics period of the reports over the attendance log: its start
// in seconds since 2000-01-01 (the start of a day) and 1 to 31 days. Set by
// the caller before those reports run; kept for the following runs.
void setReportPeriod(std::uint32_t startSeconds, std::uint32_t days);
int downloadAttendRecord(EmbeddedFileSystem& fs);
int downloadAttendReport(EmbeddedFileSystem& fs);
int downloadAbnormalReport(EmbeddedFileSystem& fs);

}  // namespace engine

namespace engine {

// Uploads: read the edited workbook in "work_file" and, when every cell is
// valid, write it into the bound clock data (nothing is written otherwise;
// engine/readers/upload_failure.h tells which cell was wrong).
int uploadAttendSetting(EmbeddedFileSystem& fs);
int uploadShiftSetting(EmbeddedFileSystem& fs);

}  // namespace engine

namespace engine {

// The 31 days from the report period's first day (setReportPeriod).
int downloadShiftSetting(EmbeddedFileSystem& fs);

}  // namespace engine
