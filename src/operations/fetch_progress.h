// SPDX-License-Identifier: GPL-3.0-or-later
// What the progress of a clock's fetch says, in the user-interface language:
// which clock, what is being read and how far,
//
//   Front door: 12,400 of 52,000 attendance records
//   Front door：已读取考勤记录 12,400 / 52,000 条
//
// A fetch of several clocks shows the text of the clock furthest behind
// (jobs::ConcurrentJob::Shown::kSlowestBranch): that is the one the user
// waits for, and its name tells which clock a slow link belongs to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace operations {

// The tables a fetch reads in counted steps.
enum class FetchTable {
  kUsers,             // user records (every slot of the table)
  kUserNames,         // user name records
  kFingerprintIndex,  // fingerprint index entries
  kFingerprints,      // enrolled fingerprint templates
  kFaceIndex,         // face index entries
  kFaces,             // enrolled face templates
  kSchedule,          // shift schedule rows, one per user slot
  kAttendanceLog,     // attendance records
  kManagementLog,     // management records
};

// A count with its digits grouped by threes, as both languages write it:
// 52000 -> "52,000".
std::u16string groupedCount(std::uint64_t value);

// "Front door: 12,400 of 52,000 attendance records".
std::u16string fetchCountText(const std::u16string& clock, FetchTable table, std::uint64_t done,
                              std::uint64_t total);

// What one clock is doing, without counts: "Front door: Connecting to time
// clock...".
std::u16string clockStepText(const std::u16string& clock, std::u16string_view step);

}  // namespace operations
