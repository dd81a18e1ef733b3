// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/stats/attendance.h"

#include <algorithm>

#include "clockdata/tabro_device_data.h"

namespace engine::stats {

namespace cd = clockdata;

namespace {

constexpr std::uint32_t kDaySeconds = 86400;
constexpr int kDayMinutes = 1440;

// Maps the four work-boundary bits to a pattern: a lone boundary gives 0 to 3, the first or second
// segment 4 or 5, check-in 1 with check-out 2 gives 6, and all four give 7. With no work boundary
// the shift is a rest shift unless an overtime bit is set, and any other mix gives -1.
int patternOf(const bool has[6]) {
  const int bits = (has[0] ? 1 : 0) | (has[1] ? 2 : 0) | (has[2] ? 4 : 0) | (has[3] ? 8 : 0);
  switch (bits) {
    case 0x1: return 0;
    case 0x2: return 1;
    case 0x4: return 2;
    case 0x8: return 3;
    case 0x3: return 4;
    case 0xC: return 5;
    case 0x9: return 6;
    case 0xF: return 7;
    case 0x0: return has[4] || has[5] ? -1 : kRestPattern;
    default: return -1;
  }
}

Span workSpan(const Shift& s, int inIndex, int outIndex) {
  Span span;
  span.hasIn = s.has[inIndex];
  span.hasOut = s.has[outIndex];
  if (span.hasIn) {
    span.in = s.minutes[inIndex];
    span.inSlot = inIndex;
  }
  if (span.hasOut) {
    span.out = s.minutes[outIndex];
    span.outSlot = outIndex;
  }
  return span;
}

// Patterns 0 to 7 each set a work boundary, so at least one work span exists before overtime is
// handled; at most two work spans and one overtime span fill the array of three.
void buildSpans(Shift& s) {
  s.spanCount = 0;
  if (!s.valid || s.pattern < 0 || s.pattern == kRestPattern) return;
  if (s.pattern == 6) {
    // One span from the first check-in to the second check-out.
    s.spans[s.spanCount++] = workSpan(s, kIn1, kOut2);
  } else if (s.pattern == 7 && s.minutes[kIn2] == s.minutes[kOut1]) {
    // Joined segments: nobody punches out and in again at the same minute.
    s.spans[s.spanCount++] = workSpan(s, kIn1, kOut2);
  } else {
    if (s.has[kIn1] || s.has[kOut1]) s.spans[s.spanCount++] = workSpan(s, kIn1, kOut1);
    if (s.has[kIn2] || s.has[kOut2]) s.spans[s.spanCount++] = workSpan(s, kIn2, kOut2);
  }
  // decodeShift leaves no pattern when only one overtime boundary is set, so here both exist.
  if (!s.has[kInOvertime]) return;
  Span& lastWork = s.spans[s.spanCount - 1];
  if (lastWork.hasOut && lastWork.out == s.minutes[kInOvertime]) {
    // Overtime straight after work: the one check-out punch closes both.
    lastWork.overtimeStart = s.minutes[kInOvertime];
    lastWork.overtimeEnd = s.minutes[kOutOvertime];
    return;
  }
  Span overtime = workSpan(s, kInOvertime, kOutOvertime);
  overtime.overtime = true;
  s.spans[s.spanCount++] = overtime;
}

}  // namespace

// Each step back in time between present boundaries counts as a midnight crossing; a shift may
// cross once and must last under a day. Example: check-in 1320 and check-out 360 give one
// crossing, last 1800 and normalized minutes 1320 and 1800.
Shift decodeShift(std::uint32_t work1, std::uint32_t work2, std::uint32_t overtime) {
  Shift s;
  s.words[0] = work1;
  s.words[1] = work2;
  s.words[2] = overtime;
  int raw[6];
  for (int k = 0; k < 3; ++k) {
    s.has[2 * k] = cd::segment::hasCheckIn(s.words[k]);
    s.has[2 * k + 1] = cd::segment::hasCheckOut(s.words[k]);
    raw[2 * k] = cd::segment::checkInMinutes(s.words[k]);
    raw[2 * k + 1] = cd::segment::checkOutMinutes(s.words[k]);
  }
  s.pattern = patternOf(s.has);
  if (s.has[kInOvertime] != s.has[kOutOvertime]) s.pattern = -1;

  int previous = -1, wraps = 0;
  for (int b = 0; b < 6; ++b) {
    if (!s.has[b]) continue;
    if (s.first < 0) s.first = raw[b];
    if (previous >= 0) {
      if (raw[b] < previous) ++wraps;
      if (b % 2 == 1 && raw[b] == previous) s.valid = false;  // a check-out at its own check-in
    }
    previous = raw[b];
  }
  if (previous >= 0) {
    if (wraps <= 1) s.last = previous + kDayMinutes * wraps;
    if (wraps > 1 || previous + kDayMinutes * wraps - s.first >= kDayMinutes) s.valid = false;
  }
  for (int b = 0; b < 6; ++b) s.minutes[b] = s.has[b] && raw[b] < s.first ? raw[b] + kDayMinutes : raw[b];
  buildSpans(s);
  return s;
}

ShiftTable::ShiftTable(const std::uint8_t* settings) {
  for (std::size_t i = 0; i < 24; ++i) {
    if (settings == nullptr) continue;
    shifts_[i] = decodeShift(cd::settings::segmentWord(settings, i, 0), cd::settings::segmentWord(settings, i, 1),
                             cd::settings::segmentWord(settings, i, 2));
  }
}

// a is the earlier shift's end and b the later one's start, each borrowed from the other shift
// when missing; with neither, the cut is midnight. Otherwise the cut lies midway between a - 1440
// and b: an end at 1080 and a start at 480 give (-360 + 480) / 2 = 60.
int cutMinutes(const ShiftTable& shifts, std::uint8_t p, std::uint8_t q) {
  const int a = shifts.last(p) >= 0 ? shifts.last(p) : shifts.last(q);
  const int b = shifts.first(q) >= 0 ? shifts.first(q) : shifts.first(p);
  if (a < 0 || b < 0) return 0;
  if (b < a - kDayMinutes) return b;  // the earlier shift runs past the start of the later one
  return (a - kDayMinutes + b) / 2;
}

// Day 1 starts at time 0. The next day claims a minute only when its cut is negative: a shift
// ending at 1380 followed by one starting at 0 gives a cut of -30, so a punch at 1410 becomes
// minute -30 of the next workday.
Workday workdayOf(const ShiftTable& shifts, const Schedule& schedule, std::uint32_t time) {
  const std::uint32_t n = time / kDaySeconds + 1;
  const int m = static_cast<int>(time % kDaySeconds / 60);
  const std::uint8_t p = schedule(n - 1), q = schedule(n), r = schedule(n + 1);
  if (m < cutMinutes(shifts, p, q)) return {n - 1, m + kDayMinutes};
  if (m >= cutMinutes(shifts, q, r) + kDayMinutes) return {n + 1, m - kDayMinutes};
  return {n, m};
}

// Moves past each span once 2t reaches the sum of its end and the next span's start, a midpoint
// test without division. Within the span the nearer boundary wins and a tie goes to the check-out,
// so a span from 480 to 1020 sends 749 to the check-in and 750 to the check-out.
int slotOf(const Shift& shift, int t) {
  if (shift.spanCount == 0) return -1;
  int i = 0;
  while (i + 1 < shift.spanCount && 2 * t >= shift.spans[i].end() + shift.spans[i + 1].start()) ++i;
  const Span& s = shift.spans[i];
  if (!s.hasOut) return s.inSlot;
  if (!s.hasIn) return s.outSlot;
  return 2 * t < s.in + s.out ? s.inSlot : s.outSlot;
}

bool DayResult::missingPunch() const {
  for (int k = 0; k < kSlotCount; ++k)
    if ((required >> k & 1) != 0 && slots[k] == kEmpty) return true;
  return false;
}

EmployeePeriod::EmployeePeriod(const ShiftTable& shifts, std::uint32_t firstDay, std::uint32_t dayCount, Schedule schedule)
    : shifts_(shifts), firstDay_(firstDay), dayCount_(std::min(dayCount, kMaxDays)), schedule_(std::move(schedule)) {
  for (std::uint32_t d = 0; d < dayCount_; ++d) {
    days_[d].day = firstDay_ + d;
    days_[d].shift = schedule_(firstDay_ + d);
  }
}

// The calendar list goes by calendar day, before the punch moves to its workday, so a punch can be
// listed on one day and counted on its neighbour.
void EmployeePeriod::addPunch(std::uint32_t time) {
  const std::uint32_t calendarDay = time / kDaySeconds + 1;
  if (calendarDay >= firstDay_ && calendarDay - firstDay_ < dayCount_) {
    std::vector<std::int16_t>& list = calendar_[calendarDay - firstDay_];
    if (list.size() < kMaxDayPunches) list.push_back(static_cast<std::int16_t>(time % kDaySeconds / 60));
  }
  const Workday w = workdayOf(shifts_, schedule_, time);
  if (w.day < firstDay_ || w.day - firstDay_ >= dayCount_) return;
  DayResult& r = days_[w.day - firstDay_];
  // Counted even when no slot keeps the punch, and such a punch still keeps the day from being
  // absent.
  ++r.punches;
  const auto t = static_cast<std::int16_t>(w.minute);
  const Shift* shift = shifts_.shift(r.shift);
  // Trip, leave and no-shift days have no Shift, and shifts without spans give -1; both fall to
  // the first free slot.
  const int slot = shift != nullptr ? slotOf(*shift, w.minute) : -1;
  if (slot < 0) {
    // No slot from the shift: the first free one, a repeated minute once.
    for (std::int16_t& s : r.slots) {
      if (s == t) return;
      if (s == kEmpty) {
        s = t;
        return;
      }
    }
    return;
  }
  // Punches arrive in time order: a check-in slot keeps the earliest, a
  // check-out slot the latest; the others of the slot are dropped.
  std::int16_t& s = r.slots[slot];
  const bool checkIn = slot % 2 == 0;
  if (s == kEmpty || !checkIn) s = t;
}

void evaluateDay(const ShiftTable& shifts, DayResult& r) {
  const Shift* shift = shifts.shift(r.shift);
  // A shift without a pattern still makes a work day, one with no spans.
  if (r.shift == kTripShift) r.kind = DayKind::kTrip;
  else if (r.shift == kLeaveShift) r.kind = DayKind::kLeave;
  else if (shift == nullptr) r.kind = DayKind::kDayOff;
  else if (shift->pattern == kRestPattern) r.kind = DayKind::kRest;
  else r.kind = DayKind::kWork;

  if (r.kind == DayKind::kDayOff || r.kind == DayKind::kRest) {
    for (int k = 0; k < kSlotCount; k += 2)
      if (r.slots[k] != kEmpty && r.slots[k + 1] != kEmpty && r.slots[k + 1] > r.slots[k]) r.specialOvertime += r.slots[k + 1] - r.slots[k];
    const bool onlyFirstInLastOut = r.slots[kIn1] != kEmpty && r.slots[kOut1] == kEmpty && r.slots[kIn2] == kEmpty &&
                                    r.slots[kOut2] != kEmpty && r.slots[kInOvertime] == kEmpty && r.slots[kOutOvertime] == kEmpty;
    if (onlyFirstInLastOut) r.specialOvertime += r.slots[kOut2] - r.slots[kIn1];
    return;
  }
  if (r.kind != DayKind::kWork) return;

  for (int i = 0; i < shift->spanCount; ++i) {
    const Span& s = shift->spans[i];
    const int w = s.inSlot >= 0 ? r.slots[s.inSlot] : kEmpty;
    const int x = s.outSlot >= 0 ? r.slots[s.outSlot] : kEmpty;
    if (s.overtime) {
      // Only the overlap with the segment counts: a segment from 1110 to 1230 with punches at 1100
      // and 1200 gives 90.
      if (w != kEmpty && x != kEmpty) r.normalOvertime += std::max(0, std::min(s.out, x) - std::max(s.in, w));
      continue;
    }
    if (s.hasIn) r.required |= static_cast<std::uint8_t>(1 << s.inSlot);
    if (s.hasOut) r.required |= static_cast<std::uint8_t>(1 << s.outSlot);
    if (s.hasIn && s.hasOut) r.standardMinutes += s.out - s.in;
    const bool late = s.hasIn && w != kEmpty && w > s.in;
    const bool early = s.hasOut && x != kEmpty && x < s.out;
    // Example: a span from 480 to 1020 with punches at 495 and 1000 gives 15 late, 20 early, 505
    // actual and 540 standard minutes. Lateness is capped at the span's check-out.
    if (late) {
      ++r.lateCount;
      r.lateMinutes += std::min(w, s.hasOut ? s.out : w) - s.in;
    }
    if (early) {
      ++r.earlyCount;
      r.earlyMinutes += s.out - std::max(x, s.hasIn ? s.in : x);
    }
    if (s.hasIn && s.hasOut && w != kEmpty && x != kEmpty) {
      const int effectiveIn = late ? std::min(w, s.out) : s.in;
      const int effectiveOut = early ? std::max(x, s.in) : s.out;
      r.actualMinutes += std::max(0, effectiveOut - effectiveIn);
    }
    // Attached overtime runs from the span's end to the check-out, capped at overtimeEnd.
    if (s.overtimeEnd >= 0 && x != kEmpty) r.normalOvertime += std::max(0, std::min(s.overtimeEnd, x) - s.overtimeStart);
  }
  r.absent = shift->spanCount > 0 && r.punches == 0;
}

// Totals restart at zero and add every day's minutes, special overtime of days off included; only
// work days count as standard, actual or absence days.
void EmployeePeriod::finish() {
  totals_ = Totals{};
  for (std::uint32_t d = 0; d < dayCount_; ++d) {
    DayResult& r = days_[d];
    evaluateDay(shifts_, r);
    switch (r.kind) {
      case DayKind::kTrip: ++totals_.tripDays; break;
      case DayKind::kLeave: ++totals_.leaveDays; break;
      case DayKind::kWork:
        ++totals_.standardDays;
        if (r.punches > 0) ++totals_.actualDays;
        if (r.absent) ++totals_.absenceDays;
        break;
      default: break;
    }
    totals_.standardMinutes += r.standardMinutes;
    totals_.actualMinutes += r.actualMinutes;
    totals_.lateCount += r.lateCount;
    totals_.lateMinutes += r.lateMinutes;
    totals_.earlyCount += r.earlyCount;
    totals_.earlyMinutes += r.earlyMinutes;
    totals_.normalOvertime += r.normalOvertime;
    totals_.specialOvertime += r.specialOvertime;
  }
}

}  // namespace engine::stats
