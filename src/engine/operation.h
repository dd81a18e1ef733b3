// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's operations. Their numbers are the report types the callers
// pass and the keys of the generated templates (tools/template-gen writes
// them into the tables), so they never change.
//
// Self-contained on purpose: the template generator includes it without
// the rest of the engine.
#pragma once

namespace engine {

enum class Operation : int {
  kAttendSettingUpload = 1,
  kShiftSettingUpload = 2,
  kAttendSettingDownload = 4,
  kShiftSettingDownload = 5,
  kAttendReport = 6,
  kAbnormalReport = 7,
  kManagementLog = 8,
  kAttendRecord = 9,
  kEnrollInfo = 11,  // the synchronization's workbook, both ways
};

// The number an operation has in the tables and at the engine's int-typed
// interfaces (DocumentJob::reportType, operationInfo(int)).
constexpr int operationNumber(Operation op) { return static_cast<int>(op); }

}  // namespace engine
