// SPDX-License-Identifier: GPL-3.0-or-later
// The attendance computation behind every report over the attendance log:
// which shift a day has, which workday and slot a punch belongs to, and
// what each day and the whole period add up to for one employee.
//
// Times inside a workday are minutes relative to that day's midnight: a
// punch on the evening before is negative, one after the next midnight is
// 1440 or more. A shift's boundaries are normalized the same way: one
// earlier than its first boundary lies on the next day (+ 1440).
//
// Use: build a ShiftTable from the settings image once, then per employee
//   EmployeePeriod p(shifts, firstDay, days, schedule);
//   p.addPunch(t) for each punch time, ascending;   p.finish();
//   p.day(d), p.totals(), p.calendarPunches(d)
// Nothing here touches the engine's memory or the bound clock, so the
// results can be asked for and tested without writing a workbook.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace engine::stats {

constexpr std::uint8_t kTripShift = 24;
constexpr std::uint8_t kLeaveShift = 25;
constexpr std::uint8_t kNoShift = 0xFF;
constexpr int kRestPattern = 8;

// The six punch slots of a workday.
enum Slot : int { kIn1 = 0, kOut1, kIn2, kOut2, kInOvertime, kOutOvertime, kSlotCount };
constexpr std::int16_t kEmpty = INT16_MIN;

// A stretch of the day that is checked in and out as one: a work segment,
// two joined work segments, or an overtime segment.
struct Span {
  bool hasIn = false, hasOut = false;
  int in = 0, out = 0;  // normalized minutes
  int inSlot = -1, outSlot = -1;
  bool overtime = false;  // an overtime segment of its own
  // Overtime that starts where this work span ends: its check-out punch
  // closes both, and earns overtime from overtimeStart up to overtimeEnd.
  int overtimeStart = -1, overtimeEnd = -1;
  int start() const { return hasIn ? in : out; }
  int end() const { return overtimeEnd >= 0 ? overtimeEnd : (hasOut ? out : in); }
};

struct Shift {
  std::uint32_t words[3] = {};
  bool has[6] = {};     // check-in 1, check-out 1, check-in 2, check-out 2, overtime in, overtime out
  int minutes[6] = {};  // normalized
  int pattern = -1;     // 0..8; -1 when the presence bits give none
  bool valid = true;
  int first = -1, last = -1;  // the boundary tables' values
  Span spans[3];
  int spanCount = 0;  // 0 for an invalid shift, one without a pattern and pattern 8
};

// Decodes one shift from its three segment words (work 1, work 2, overtime).
Shift decodeShift(std::uint32_t work1, std::uint32_t work2, std::uint32_t overtime);

class ShiftTable {
 public:
  // settings: the 828-byte settings image; nullptr gives 24 empty shifts.
  explicit ShiftTable(const std::uint8_t* settings);
  // nullptr for the special shifts, no shift and anything above 23.
  const Shift* shift(std::uint8_t number) const { return number < 24 ? &shifts_[number] : nullptr; }
  int first(std::uint8_t number) const { return number < 24 ? shifts_[number].first : -1; }
  int last(std::uint8_t number) const { return number < 24 ? shifts_[number].last : -1; }

 private:
  Shift shifts_[24];
};

// The cut between the shift p of one day and q of the next, in minutes of
// the later day: a punch before it belongs to the earlier workday.
int cutMinutes(const ShiftTable& shifts, std::uint8_t p, std::uint8_t q);

using Schedule = std::function<std::uint8_t(std::uint32_t day)>;

struct Workday {
  std::uint32_t day;  // 2000-01-01 is day 1
  int minute;         // relative to that day's midnight
};
// The workday of a punch time (seconds since 2000-01-01).
Workday workdayOf(const ShiftTable& shifts, const Schedule& schedule, std::uint32_t time);

// The slot of a punch at minute t of a workday with the shift, -1 when the
// shift gives none (no pattern, invalid, rest).
int slotOf(const Shift& shift, int t);

enum class DayKind : std::uint8_t { kDayOff, kTrip, kLeave, kRest, kWork };

struct DayResult {
  std::uint32_t day = 0;
  std::uint8_t shift = kNoShift;
  DayKind kind = DayKind::kDayOff;
  std::int16_t slots[kSlotCount] = {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty};
  std::uint8_t required = 0;   // bit per slot the shift needs a punch in
  std::uint16_t punches = 0;   // punches of the workday, kept in a slot or not
  int standardMinutes = 0, actualMinutes = 0;
  int lateCount = 0, lateMinutes = 0, earlyCount = 0, earlyMinutes = 0;
  int normalOvertime = 0, specialOvertime = 0;
  bool absent = false;
  bool missingPunch() const;
  // Listed in the abnormal report: late, early, or a required punch missing.
  bool abnormal() const { return kind == DayKind::kWork && (lateMinutes > 0 || earlyMinutes > 0 || missingPunch()); }
};

// Fills the day's kind, required slots and minutes from its shift number,
// slots and punch count.
void evaluateDay(const ShiftTable& shifts, DayResult& r);

struct Totals {
  int standardMinutes = 0, actualMinutes = 0;
  int lateCount = 0, lateMinutes = 0, earlyCount = 0, earlyMinutes = 0;
  int normalOvertime = 0, specialOvertime = 0;
  int standardDays = 0, actualDays = 0, tripDays = 0, absenceDays = 0, leaveDays = 0;
};

class EmployeePeriod {
 public:
  static constexpr std::uint32_t kMaxDays = 31;
  // The punches of a calendar day the attendance record keeps.
  static constexpr std::uint32_t kMaxDayPunches = 20;

  EmployeePeriod(const ShiftTable& shifts, std::uint32_t firstDay, std::uint32_t dayCount, Schedule schedule);

  // Punch times (seconds since 2000-01-01) in ascending order; those whose
  // workday lies outside the period only count in no day.
  void addPunch(std::uint32_t time);
  void finish();

  std::uint32_t dayCount() const { return dayCount_; }
  const DayResult& day(std::uint32_t d) const { return days_[d]; }
  const Totals& totals() const { return totals_; }
  // The punches of calendar day d of the period, minutes of the day,
  // ascending (at most kMaxDayPunches).
  const std::vector<std::int16_t>& calendarPunches(std::uint32_t d) const { return calendar_[d]; }

 private:
  const ShiftTable& shifts_;
  std::uint32_t firstDay_, dayCount_;
  Schedule schedule_;
  DayResult days_[kMaxDays];
  std::vector<std::int16_t> calendar_[kMaxDays];
  Totals totals_;
};

}  // namespace engine::stats
