// SPDX-License-Identifier: GPL-3.0-or-later
// The report operations: each runs as one engine operation on the session
// (session.h), over the clock data bound to it (Session::bind), and leaves
// the finished workbook in the file system's "work_file". They return 0 or
// the engine error code. Each report's builder lives in its own file under
// engine/reports/. The dates a run depends on come with the run
// (run_dates.h); the operations that do not read them take them all the
// same, so that one entry type serves all.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/host/embedded_file_system.h"
#include "engine/run_dates.h"
#include "engine/session.h"

struct TabroDeviceData;

namespace engine {

int downloadAttendSetting(Session& session, EmbeddedFileSystem& fs, const RunDates& dates);
int downloadManagementLog(Session& session, EmbeddedFileSystem& fs);
// The management log of several clocks in one pass: one sheet per clock, in
// the order given, after the sheets of a workbook already in "work_file" —
// what running the one above once per clock leaves, each sheet written once.
// The clocks are bound to the session in turn; none at all is an error (nothing to report on).
int downloadManagementLog(Session& session, EmbeddedFileSystem& fs, const std::vector<TabroDeviceData*>& clocks);

// The reports over the attendance log, for the run's period (1 to 31 days;
// any other fails with kErrNoPeriod) and made on the run's date and time.
int downloadAttendRecord(Session& session, EmbeddedFileSystem& fs, const RunDates& dates);
int downloadAttendReport(Session& session, EmbeddedFileSystem& fs, const RunDates& dates);
int downloadAbnormalReport(Session& session, EmbeddedFileSystem& fs, const RunDates& dates);

}  // namespace engine

namespace engine {

// Uploads: read the edited workbook in "work_file" and, when every cell is
// valid, write it into the bound clock data (nothing is written otherwise;
// engine/readers/upload_failure.h tells which cell was wrong).
int uploadAttendSetting(Session& session, EmbeddedFileSystem& fs, const RunDates& dates);
// The schedule is placed around the run's date.
int uploadShiftSetting(Session& session, EmbeddedFileSystem& fs, const RunDates& dates);

}  // namespace engine

namespace engine {

// The 31 days from the run's period's first day (kErrNoPeriod without one).
int downloadShiftSetting(Session& session, EmbeddedFileSystem& fs, const RunDates& dates);

}  // namespace engine
