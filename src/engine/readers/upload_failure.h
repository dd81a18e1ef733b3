// SPDX-License-Identifier: GPL-3.0-or-later
// Where an upload reader found the workbook wrong, for the message the user
// sees. The reader records the first failing cell (or shift) next to the
// engine's error code; callers turn it into the cell's A1 name.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

enum class UploadProblem : std::uint8_t {
  kNone,
  kMarker,           // A1 does not hold the upload marker
  kTime,             // not a time of day (h:mm, 0:00 to 23:59)
  kUserId,           // not a user ID from 1 to 99999999
  kShiftNumber,      // not a shift number from 1 to 26
  kBellLength,       // not one of the bell lengths
  kOutputMode,       // not one of the bell output modes
  kWeekday,          // neither blank nor a check mark
  kDuplicateId,      // a user ID listed a second time
  kTooManyEmployees, // more than 2000 employees
  kStartDate,        // the schedule's start date is missing or outside the allowed window
  kShift,            // a shift's times do not form a valid shift
  kFormat,           // the file is no Excel 97-2003 workbook, or a damaged one
  kName,             // a name longer than 4 characters
  kDepartment,       // a department longer than 4 characters
  kMachineNumbers,   // not a list of up to 10 machine numbers from 1 to 255
  kPrivilege,        // not one of the privilege texts
  kCompanyName,      // a company name longer than 22 characters
};

struct UploadFailure {
  UploadProblem problem = UploadProblem::kNone;
  // row * 65536 + column of the failing cell; for kShift the shift number
  // as the sheet shows it (1..24); nothing for kFormat.
  std::uint32_t location = 0;
};

// A session keeps the failure of its last upload reader run
// (Session::lastUploadFailure): kNone when it succeeded or failed for another
// reason (a damaged file, cancellation).

// "A1", "D7", "AH105" for row * 65536 + column.
std::string cellName(std::uint32_t location);

}  // namespace engine
