// SPDX-License-Identifier: GPL-3.0-or-later
// A session's binding of one clock's data record, and what the report and
// upload code reads through it: the shift boundary tables, the shift of a
// user on a day, and the list of enrolled users.
//
// The caller binds the record to its session (Session::bind) before an
// operation; the operation releases the binding when it returns. The engine
// reads and writes the bound tables in place and never resizes them; a table
// shorter than its capacity is seen as holding only its whole records.
#pragma once

#include <cstdint>

#include "clockdata/tabro_device_data.h"

namespace engine {

struct TableView {
  std::uint8_t* data = nullptr;
  std::uint32_t records = 0;
  std::uint32_t recordSize = 0;
  std::uint8_t* record(std::uint32_t i) const { return i < records ? data + std::size_t{i} * recordSize : nullptr; }
};

struct ClockViews {
  std::uint8_t* settings = nullptr;  // 828-byte image; nullptr when nothing is bound
  // The attendance log as a ring: positions run modulo maxIndex + 1, the
  // records are those from readIndex up to (not including) writeIndex.
  std::uint32_t logMaxIndex = 0;
  std::uint32_t logReadIndex = 0;
  std::uint32_t logWriteIndex = 0;
  TableView attendanceLog;
  // Management log records 0 .. count - 1.
  TableView managementLog;
  std::uint8_t* schedule = nullptr;  // nullptr when the table is shorter than its full size
  TableView users;
  TableView userNames;
  TableView fingerprintIndex;
  TableView fingerprintTemplates;
  TableView faceIndex;
  TableView faceTemplates;

  std::uint32_t logRecordCount() const;
  // The record at a ring position, nullptr outside the bound records.
  const std::uint8_t* logRecord(std::uint32_t position) const;
};

// The two tables for one settings image, without touching any binding.
void computeShiftBoundaries(const std::uint8_t* settings, int first[24], int last[24]);

class ClockBinding {
 public:
  void bind(TabroDeviceData& data);
  void unbind();
  bool isBound() const { return bound_; }
  const ClockViews& views() const { return views_; }

  // Engine start step: the first and last boundary of each of the 24 shifts,
  // in minutes, from the bound settings image (all -1 when nothing is bound).
  void buildShiftBoundaries();
  // -1 for a shift without boundaries (or whose last boundary wraps twice)
  // and for numbers outside 0..23.
  int shiftFirst(int shift) const;
  int shiftLast(int shift) const;

  // The shift of the user in a slot on a day (2000-01-01 is day 1), 0-based,
  // kNoShift for none: by department or from the user's own schedule,
  // according to the settings image's schedule mode.
  std::uint8_t userShift(std::uint32_t slot, std::uint32_t day) const;
  std::uint8_t personalShift(std::uint32_t slot, std::uint32_t day) const;
  // department: a 4-character field as stored in a user name record.
  std::uint8_t departmentShift(const std::uint8_t* department, std::uint32_t day) const;

  // The department field of a slot, nullptr when the slot has no name record.
  const std::uint8_t* userNameRecord(std::uint32_t slot) const;

  // Writes the slots whose user ID is not -1, sorted by user ID ascending,
  // and returns how many (at most clockdata::kUserCapacity).
  std::uint32_t listEmployees(std::uint16_t* slots) const;

 private:
  ClockViews views_;
  bool bound_ = false;
  int first_[24] = {};
  int last_[24] = {};
};

}  // namespace engine
