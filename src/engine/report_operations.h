// The report operations: each runs as one engine operation on the clock data
// bound to the engine (bind) and leaves the finished workbook in the file
// system's "work_file". They return 0 or the engine error code. Each report's
// builder lives in its own file under engine/reports/.
#pragma once

#include "engine/embedded_file_system.h"

namespace engine {

int downloadAttendSetting(EmbeddedFileSystem& fs);
int downloadManagementLog(EmbeddedFileSystem& fs);

}  // namespace engine

namespace engine {

// Uploads: read the edited workbook in "work_file" and, when every cell is
// valid, write it into the bound clock data (nothing is written otherwise;
// engine/readers/upload_failure.h tells which cell was wrong).
int uploadAttendSetting(EmbeddedFileSystem& fs);
int uploadShiftSetting(EmbeddedFileSystem& fs);

}  // namespace engine

namespace engine {

// The shift workbook shows the 31 days from this day on (2000-01-01 is day 1).
void setShiftSettingStart(std::uint32_t dayNumber);
int downloadShiftSetting(EmbeddedFileSystem& fs);

}  // namespace engine
