// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/stats/attendance.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

#include "clockdata/tabro_device_data.h"

namespace {

namespace cd = clockdata;
using engine::stats::DayKind;
using engine::stats::DayResult;
using engine::stats::EmployeePeriod;
using engine::stats::kEmpty;
using engine::stats::ShiftTable;

// Converts a clock time to minutes since midnight, so hm(17, 0) is 1020.
constexpr int hm(int h, int m) { return h * 60 + m; }
// kOff is a day with no shift at all; a shift number whose segments are empty is a rest day
// instead.
constexpr std::uint8_t kOff = cd::kNoShift;

// Day d starts at (d - 1) * 86400 seconds, so at(d, 0, 29) still lies on day d.
std::uint32_t at(std::uint32_t day, int h, int m, int s = 0) { return (day - 1) * 86400 + h * 3600 + m * 60 + s; }

// A settings image with the given shifts: {work 1, work 2, overtime} as
// (check-in, check-out) minutes, -1 for a missing boundary.
struct Segments {
  // -1 marks a boundary that is absent; a segment with both boundaries absent is written as word
  // 0.
  int in1 = -1, out1 = -1, in2 = -1, out2 = -1, in3 = -1, out3 = -1;
};

class Settings {
 public:
  Settings() { image.fill(0); }
  Settings& shift(std::size_t n, Segments s) {
    // A segment with only one boundary is still encoded, with -1 for the other side, which lets
    // the pattern table cover single check-ins and check-outs.
    auto word = [](int in, int out) { return in < 0 && out < 0 ? 0u : cd::segment::encode(in, out); };
    cd::settings::setSegmentWord(image.data(), n, 0, word(s.in1, s.out1));
    cd::settings::setSegmentWord(image.data(), n, 1, word(s.in2, s.out2));
    cd::settings::setSegmentWord(image.data(), n, 2, word(s.in3, s.out3));
    // Returns the same object so that calls can be chained, as in s.shift(0, ...).shift(1, ...).
    return *this;
  }
  std::array<std::uint8_t, cd::kSettingsSize> image;
};

// One employee over a period with a schedule given day by day (days not
// listed take the default shift).
struct Fixture {
  // shifts is declared before period, so it is built first, and the period is handed a table that
  // already exists. The schedule map is copied into the lambda, so it outlives the constructor's
  // argument.
  Fixture(const Settings& settings, std::uint32_t first, std::uint32_t days, std::uint8_t defaultShift,
      std::map<std::uint32_t, std::uint8_t> schedule = {})
      : shifts(settings.image.data()),
        period(shifts, first, days, [defaultShift, schedule](std::uint32_t day) {
          const auto it = schedule.find(day);
          return it != schedule.end() ? it->second : defaultShift;
        }) {}
  // Adds every punch and then calls finish once, so each fixture takes one call.
  Fixture& punches(std::vector<std::uint32_t> times) {
    for (std::uint32_t t : times) period.addPunch(t);
    period.finish();
    return *this;
  }
  ShiftTable shifts;
  EmployeePeriod period;
};

// The six slots are check-in and check-out for work segment 1, work segment 2 and overtime, in
// that order.
std::vector<int> slots(const DayResult& r) { return {r.slots, r.slots + 6}; }
constexpr int E = kEmpty;

const std::uint32_t kNov1 = cd::dayNumber(26, 11, 1);  // a Sunday

// Each case gives the pattern number the boundaries present should produce (for example all four
// work boundaries give 7 and none give 8), whether the times are consistent, and how many spans
// the shift forms; -1 is a combination with no pattern. Joined segments, and overtime that starts
// at work's end, count as one span.
TEST(ShiftModel, PatternsAndValidity) {
  struct Case {
    Segments s;
    int pattern;
    bool valid;
    int spans;
  } cases[] = {
      {{hm(8, 0)}, 0, true, 1},
      {{-1, hm(17, 0)}, 1, true, 1},
      {{-1, -1, hm(13, 0)}, 2, true, 1},
      {{-1, -1, -1, hm(17, 0)}, 3, true, 1},
      {{hm(8, 0), hm(12, 0)}, 4, true, 1},
      {{-1, -1, hm(13, 0), hm(17, 0)}, 5, true, 1},
      {{hm(8, 0), -1, -1, hm(17, 0)}, 6, true, 1},
      {{hm(8, 0), hm(12, 0), hm(13, 0), hm(17, 0)}, 7, true, 2},
      {{hm(8, 0), hm(12, 0), hm(12, 0), hm(17, 0)}, 7, true, 1},  // joined
      {{}, 8, true, 0},
      {{hm(8, 0), hm(12, 0), -1, -1, hm(18, 0), hm(20, 0)}, 4, true, 2},
      {{hm(8, 0), hm(12, 0), -1, -1, hm(12, 0), hm(14, 0)}, 4, true, 1},  // overtime straight after work
      {{-1, -1, -1, -1, hm(18, 0), hm(20, 0)}, -1, true, 0},               // overtime without work
      {{hm(8, 0), hm(12, 0), -1, -1, hm(18, 0)}, -1, true, 0},             // overtime without check-out
      {{hm(8, 0), hm(12, 0), hm(13, 0)}, -1, true, 0},                     // in, out, in
      {{hm(22, 0), hm(6, 0)}, 4, true, 1},                                 // one wrap
      {{hm(8, 0), hm(8, 0)}, 4, false, 0},                                 // check-out at its check-in
      {{hm(20, 0), hm(2, 0), hm(3, 0), hm(19, 0)}, 7, true, 2},            // 23 hours across midnight
      {{hm(8, 0), hm(2, 0), hm(3, 0), hm(1, 0)}, 7, false, 0},             // two wraps
      {{hm(8, 0), hm(12, 0), hm(13, 0), hm(8, 0)}, 7, false, 0},           // a whole day long
  };
  for (const Case& c : cases) {
    Settings s;
    s.shift(0, c.s);
    const ShiftTable table(s.image.data());
    const auto* shift = table.shift(0);
    ASSERT_NE(shift, nullptr);
    EXPECT_EQ(shift->pattern, c.pattern) << c.s.in1 << " " << c.s.out1 << " " << c.s.in2 << " " << c.s.out2;
    EXPECT_EQ(shift->valid, c.valid) << c.s.in1 << " " << c.s.out1 << " " << c.s.in2 << " " << c.s.out2;
    EXPECT_EQ(shift->spanCount, c.spans) << c.s.in1 << " " << c.s.out1 << " " << c.s.in2 << " " << c.s.out2;
  }
  const ShiftTable table(Settings().image.data());
  // The table holds shift numbers below 24; any higher number has no shift.
  for (std::uint8_t n : {24, 25, 26, 100, 255}) EXPECT_EQ(table.shift(n), nullptr);
}

TEST(Workday, TheCutBetweenTwoDaysDecidesWhereANightPunchBelongs) {
  Settings s;
  s.shift(0, {hm(8, 0), hm(17, 0)}).shift(1, {hm(22, 0), hm(6, 0)}).shift(2, {hm(14, 0), hm(23, 0)});
  const ShiftTable table(s.image.data());
  // Office hours end at 17:00 and start again at 08:00, a 15-hour gap; halfway is 7.5 hours after
  // 17:00, which is 00:30, so 30.
  EXPECT_EQ(engine::stats::cutMinutes(table, 0, 0), 30);          // midway between 17:00 and 08:00
  EXPECT_EQ(engine::stats::cutMinutes(table, 1, 1), hm(14, 0));   // between 06:00 and 22:00
  EXPECT_EQ(engine::stats::cutMinutes(table, kOff, 0), 30);       // a day off takes the other day's shift
  // With no shift on either day, the cut falls at midnight.
  EXPECT_EQ(engine::stats::cutMinutes(table, kOff, kOff), 0);
  EXPECT_EQ(engine::stats::cutMinutes(table, 1, 0), hm(7, 0));    // 06:00 .. 08:00
  const std::uint32_t d = kNov1 + 2;
  struct Case {
    std::uint8_t previous, today, next;
    std::uint32_t time;
    std::uint32_t day;
    int minute;
  } cases[] = {
      {0, 0, 0, at(d, 0, 29), d - 1, hm(24, 29)},
      {0, 0, 0, at(d, 0, 30), d, hm(0, 30)},
      {1, 1, 1, at(d, 21, 50), d, hm(21, 50)},
      {1, 1, 1, at(d, 5, 55), d - 1, hm(29, 55)},   // the morning after belongs to the night before
      {1, 1, 1, at(d, 13, 59), d - 1, hm(37, 59)},
      {0, 0, 1, at(d, 23, 0), d, hm(23, 0)},
      {2, 0, 0, at(d, 0, 40), d - 1, hm(24, 40)},   // 23:00 .. 08:00: cut at 03:30
      {2, 0, 0, at(d, 3, 30), d, hm(3, 30)},
      {0, kOff, 0, at(d, 0, 10), d - 1, hm(24, 10)},
  };
  for (const Case& c : cases) {
    // Days before d take the previous shift, d takes today's, and any later day takes the next
    // one.
    const auto schedule = [&c, d](std::uint32_t day) { return day < d ? c.previous : (day == d ? c.today : c.next); };
    const engine::stats::Workday w = engine::stats::workdayOf(table, schedule, c.time);
    EXPECT_EQ(w.day, c.day) << c.time;
    EXPECT_EQ(w.minute, c.minute) << c.time;
  }
}

TEST(DayResults, LatenessEarlyLeaveAndSlots) {
  Settings s;
  s.shift(0, {hm(8, 0), hm(17, 0)});
  const std::uint32_t d = kNov1 + 1;
  struct Case {
    const char* what;
    std::vector<std::uint32_t> punches;
    std::vector<int> slots;
    int late, early, actual;
    bool abnormal;
  } cases[] = {
      {"on time", {at(d, 7, 58), at(d, 17, 2)}, {hm(7, 58), hm(17, 2), E, E, E, E}, 0, 0, 540, false},
      {"10 late", {at(d, 8, 10), at(d, 17, 0)}, {hm(8, 10), hm(17, 0), E, E, E, E}, 10, 0, 530, true},
      {"seconds do not count", {at(d, 8, 0, 59), at(d, 17, 0)}, {hm(8, 0), hm(17, 0), E, E, E, E}, 0, 0, 540, false},
      {"late capped at the end", {at(d, 18, 0)}, {E, hm(18, 0), E, E, E, E}, 0, 0, 0, true},
      {"early", {at(d, 8, 0), at(d, 16, 15)}, {hm(8, 0), hm(16, 15), E, E, E, E}, 0, 45, 495, true},
      {"duplicate kept once", {at(d, 7, 55), at(d, 7, 55, 30), at(d, 17, 5)}, {hm(7, 55), hm(17, 5), E, E, E, E}, 0, 0, 540, false},
      {"two at the door: no check-out", {at(d, 7, 50), at(d, 8, 20)}, {hm(7, 50), E, E, E, E, E}, 0, 0, 0, true},
      {"latest closes", {at(d, 8, 0), at(d, 16, 0), at(d, 17, 30)}, {hm(8, 0), hm(17, 30), E, E, E, E}, 0, 0, 540, false},
      {"single nearer the end", {at(d, 12, 31)}, {E, hm(12, 31), E, E, E, E}, 0, 269, 0, true},
  };
  for (const Case& c : cases) {
    // The period starts on Sunday with shift 0 every day; day(1) is Monday, the day d of the
    // punches.
    Fixture run(s, kNov1, 3, 0);
    run.punches(c.punches);
    const DayResult& r = run.period.day(1);
    EXPECT_EQ(slots(r), c.slots) << c.what;
    EXPECT_EQ(r.lateMinutes, c.late) << c.what;
    EXPECT_EQ(r.earlyMinutes, c.early) << c.what;
    EXPECT_EQ(r.actualMinutes, c.actual) << c.what;
    EXPECT_EQ(r.abnormal(), c.abnormal) << c.what;
    EXPECT_EQ(r.standardMinutes, 540) << c.what;
  }
}

TEST(DayResults, LateMinutesStopAtTheSegmentEnd) {
  Settings s;
  s.shift(0, {hm(8, 0), hm(17, 0)}).shift(1, {hm(8, 0)});
  const ShiftTable table(s.image.data());
  struct Case {
    std::uint8_t shift;
    int in, out;
    int late, early;
  } cases[] = {
      {0, hm(18, 0), E, 540, 0},          // after the end: capped
      {0, hm(8, 10), hm(7, 0), 10, 540},  // a check-out before the start counts from the start
      {1, hm(18, 0), E, 600, 0},          // no check-out to cap at
  };
  for (const Case& c : cases) {
    // evaluateDay works on a result filled in directly, without the period's punch pass; the punch
    // count is set to 2 so the day is not treated as empty.
    DayResult r;
    r.shift = c.shift;
    r.slots[0] = static_cast<std::int16_t>(c.in);
    r.slots[1] = static_cast<std::int16_t>(c.out);
    r.punches = 2;
    engine::stats::evaluateDay(table, r);
    EXPECT_EQ(r.lateMinutes, c.late) << c.in;
    EXPECT_EQ(r.earlyMinutes, c.early) << c.in;
  }
}

TEST(DayResults, AbsenceCountsOnlyOnWorkDays) {
  Settings s;
  s.shift(0, {hm(8, 0), hm(17, 0)}).shift(3, {});  // shift 3: rest
  const std::uint32_t d = kNov1;
  Fixture run(s, d, 6, 0, {{d + 1, engine::stats::kTripShift}, {d + 2, engine::stats::kLeaveShift}, {d + 3, kOff}, {d + 4, 3}});
  run.punches({at(d + 5, 8, 0), at(d + 5, 17, 0)});
  const DayKind kinds[] = {DayKind::kWork, DayKind::kTrip, DayKind::kLeave, DayKind::kDayOff, DayKind::kRest, DayKind::kWork};
  // Only days with a shift that has times can be absent: trip, leave, day off and rest days never
  // are.
  const bool absent[] = {true, false, false, false, false, false};
  for (std::uint32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(run.period.day(k).kind, kinds[k]) << k;
    EXPECT_EQ(run.period.day(k).absent, absent[k]) << k;
    EXPECT_EQ(run.period.day(k).abnormal(), absent[k]) << k;
  }
  const auto& t = run.period.totals();
  // Standard days count only the two work days, 0 and 5; Saturday's punches make day 5 the one
  // actual day.
  EXPECT_EQ(t.standardDays, 2);
  EXPECT_EQ(t.actualDays, 1);
  EXPECT_EQ(t.absenceDays, 1);
  EXPECT_EQ(t.tripDays, 1);
  EXPECT_EQ(t.leaveDays, 1);
  EXPECT_EQ(t.standardMinutes, 2 * 540);
  EXPECT_EQ(t.actualMinutes, 540);
}

TEST(DayResults, NightShiftAndAShiftWrappingMidnightWithASecondSegmentAfterIt) {
  Settings s;
  s.shift(0, {hm(22, 0), hm(6, 0)}).shift(1, {hm(18, 0), hm(22, 0), hm(23, 0), hm(3, 0)});
  const std::uint32_t d = kNov1 + 1;
  Fixture night(s, kNov1, 3, 0);
  night.punches({at(d, 21, 50), at(d + 1, 5, 55)});
  // The 05:55 punch on the next day stays with the night and shows as 29:55. The actual time is
  // 1795 - 1320 = 475, and the check-out is 5 minutes early.
  EXPECT_EQ(slots(night.period.day(1)), (std::vector<int>{hm(21, 50), hm(29, 55), E, E, E, E}));
  EXPECT_EQ(night.period.day(1).earlyMinutes, 5);
  EXPECT_EQ(night.period.day(1).actualMinutes, 475);
  EXPECT_EQ(night.period.day(2).punches, 0u);

  Fixture wrap(s, kNov1, 3, 1);
  wrap.punches({at(d, 17, 58), at(d, 22, 1), at(d, 22, 58), at(d + 1, 3, 2)});
  const DayResult& r = wrap.period.day(1);
  // 03:02 on the next day becomes 27:02. Each segment is credited up to its own bounds, 18:00 to
  // 22:00 and 23:00 to 27:00, so 240 + 240 = 480.
  EXPECT_EQ(slots(r), (std::vector<int>{hm(17, 58), hm(22, 1), hm(22, 58), hm(27, 2), E, E}));
  EXPECT_EQ(r.standardMinutes, 240 + 240);
  EXPECT_EQ(r.actualMinutes, 480);
  EXPECT_FALSE(r.abnormal());
  EXPECT_EQ(wrap.period.day(2).punches, 0u);
}

TEST(DayResults, JoinedSegmentsAreOneSpan) {
  Settings s;
  s.shift(0, {hm(8, 0), hm(12, 0), hm(12, 0), hm(17, 0)});
  const std::uint32_t d = kNov1 + 1;
  Fixture run(s, kNov1, 3, 0);
  run.punches({at(d, 8, 5), at(d, 12, 10), at(d, 17, 0)});
  const DayResult& r = run.period.day(1);
  EXPECT_EQ(slots(r), (std::vector<int>{hm(8, 5), E, E, hm(17, 0), E, E}));  // the noon punch loses the check-in slot to 08:05
  // Bits 0 and 3 mark the required slots: only the outer check-in and check-out of the joined
  // span.
  EXPECT_EQ(r.required, 0b1001);
  EXPECT_EQ(r.lateMinutes, 5);
  EXPECT_EQ(r.standardMinutes, 540);
  // Work runs from 08:05 to 17:00, which is 540 - 5 = 535 minutes.
  EXPECT_EQ(r.actualMinutes, 535);
  EXPECT_TRUE(r.abnormal());
  Fixture onTime(s, kNov1, 3, 0);
  onTime.punches({at(d, 7, 59), at(d, 17, 1)});
  EXPECT_FALSE(onTime.period.day(1).abnormal());
  EXPECT_EQ(onTime.period.day(1).actualMinutes, 540);
}

TEST(DayResults, PatternSixEarnsTimeOnlyWithBothPunches) {
  Settings s;
  s.shift(0, {hm(8, 0), -1, -1, hm(17, 0)});
  const std::uint32_t d = kNov1 + 1;
  struct Case {
    std::vector<std::uint32_t> punches;
    int late, early, actual;
    bool absent;
  } cases[] = {
      {{at(d, 8, 30), at(d, 16, 0)}, 30, 60, 450, false},
      {{at(d, 8, 30)}, 30, 0, 0, false},
      {{}, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    Fixture run(s, kNov1, 3, 0);
    run.punches(c.punches);
    const DayResult& r = run.period.day(1);
    EXPECT_EQ(r.standardMinutes, 540);
    EXPECT_EQ(r.lateMinutes, c.late);
    EXPECT_EQ(r.earlyMinutes, c.early);
    EXPECT_EQ(r.actualMinutes, c.actual);
    EXPECT_EQ(r.absent, c.absent);
    EXPECT_TRUE(r.abnormal());
  }
}

TEST(DayResults, OvertimeStraightAfterWorkIsClosedByTheOneCheckOut) {
  Settings s;
  s.shift(0, {-1, -1, hm(13, 0), hm(17, 0), hm(17, 0), hm(19, 0)}).shift(1, {hm(8, 0), hm(12, 0), -1, -1, hm(18, 0), hm(20, 0)});
  const std::uint32_t d = kNov1 + 1;
  struct Case {
    std::vector<std::uint32_t> punches;
    std::vector<int> slots;
    int early, actual, overtime;
    bool abnormal;
  } cases[] = {
      {{at(d, 12, 55), at(d, 17, 0)}, {E, E, hm(12, 55), hm(17, 0), E, E}, 0, 240, 0, false},
      {{at(d, 12, 55), at(d, 18, 20)}, {E, E, hm(12, 55), hm(18, 20), E, E}, 0, 240, 80, false},
      {{at(d, 12, 55), at(d, 20, 0)}, {E, E, hm(12, 55), hm(20, 0), E, E}, 0, 240, 120, false},
      {{at(d, 12, 55), at(d, 16, 30)}, {E, E, hm(12, 55), hm(16, 30), E, E}, 30, 210, 0, true},
  };
  for (const Case& c : cases) {
    Fixture run(s, kNov1, 3, 0);
    run.punches(c.punches);
    const DayResult& r = run.period.day(1);
    EXPECT_EQ(slots(r), c.slots);
    EXPECT_EQ(r.earlyMinutes, c.early);
    EXPECT_EQ(r.actualMinutes, c.actual);
    EXPECT_EQ(r.normalOvertime, c.overtime);
    EXPECT_EQ(r.abnormal(), c.abnormal);
  }
  // Overtime apart from work needs both of its own punches.
  Fixture apart(s, kNov1, 3, 1);
  apart.punches({at(d, 8, 0), at(d, 12, 0), at(d, 18, 10), at(d, 19, 30)});
  EXPECT_EQ(slots(apart.period.day(1)), (std::vector<int>{hm(8, 0), hm(12, 0), E, E, hm(18, 10), hm(19, 30)}));
  EXPECT_EQ(apart.period.day(1).normalOvertime, 80);
  EXPECT_FALSE(apart.period.day(1).abnormal());
  Fixture half(s, kNov1, 3, 1);
  half.punches({at(d, 8, 0), at(d, 12, 0), at(d, 19, 30)});
  // A lone overtime check-out earns nothing; since overtime slots are not required, the day is
  // still normal.
  EXPECT_EQ(half.period.day(1).normalOvertime, 0);
  EXPECT_FALSE(half.period.day(1).abnormal());  // overtime punches are not required
}

TEST(DayResults, PunchesOnADayOffEarnSpecialOvertimeInTheFirstFreeSlots) {
  Settings s;
  s.shift(0, {hm(8, 0), hm(17, 0)}).shift(5, {});
  const std::uint32_t d = kNov1 + 1;
  // Both kOff and a shift with no times act as a day off here.
  for (std::uint8_t off : {kOff, std::uint8_t{5}}) {
    Fixture run(s, kNov1, 3, 0, {{d, off}});
    run.punches({at(d, 9, 0), at(d, 9, 0, 20), at(d, 12, 0), at(d, 13, 0), at(d, 15, 30), at(d, 16, 0)});
    const DayResult& r = run.period.day(1);
    // 09:00:20 falls in the same minute as 09:00 and is dropped. The rest fill the slots in order:
    // pairs 09:00 to 12:00 (180) and 13:00 to 15:30 (150), while the lone 16:00 earns nothing.
    EXPECT_EQ(slots(r), (std::vector<int>{hm(9, 0), hm(12, 0), hm(13, 0), hm(15, 30), hm(16, 0), E}));
    EXPECT_EQ(r.specialOvertime, 180 + 150);
    EXPECT_FALSE(r.abnormal());
    // The other two days of the period take the default shift 0, so they are the two standard
    // days.
    EXPECT_EQ(run.period.totals().standardDays, 2);
    EXPECT_EQ(run.period.totals().specialOvertime, 330);
  }
}

TEST(PeriodTotals, AWeekAcrossAMonthEndAYearEndAndALeapDay) {
  Settings s;
  s.shift(0, {hm(8, 0), hm(12, 0), hm(13, 0), hm(17, 0)});
  struct Case {
    std::uint32_t first;
  } cases[] = {{cd::dayNumber(26, 1, 28)}, {cd::dayNumber(26, 12, 28)}, {cd::dayNumber(28, 2, 26)}};
  for (const Case& c : cases) {
    // Monday to Friday work, weekends off; a late Monday, an absent Tuesday.
    std::map<std::uint32_t, std::uint8_t> schedule;
    std::vector<std::uint32_t> punches;
    for (std::uint32_t day = c.first; day < c.first + 7; ++day) {
      const std::uint32_t weekday = cd::weekday(day);
      schedule[day] = weekday == 0 || weekday == 6 ? kOff : 0;
    }
    int works = 0;
    for (std::uint32_t day = c.first; day < c.first + 7; ++day) {
      if (schedule[day] == kOff) continue;
      ++works;
      // The first work day checks in late at 08:20, the second has no punches, and the rest check
      // in at 07:55.
      if (works == 2) continue;
      punches.insert(punches.end(), {at(day, works == 1 ? 8 : 7, works == 1 ? 20 : 55), at(day, 12, 0), at(day, 13, 0), at(day, 17, 0)});
    }
    Fixture run(s, c.first, 7, kOff, schedule);
    run.punches(punches);
    const auto& t = run.period.totals();
    EXPECT_EQ(t.standardDays, 5);
    EXPECT_EQ(t.actualDays, 4);
    EXPECT_EQ(t.absenceDays, 1);
    EXPECT_EQ(t.lateCount, 1);
    EXPECT_EQ(t.lateMinutes, 20);
    // Each work day is two 4-hour segments, 480 minutes; the late day loses its 20 minutes.
    EXPECT_EQ(t.standardMinutes, 5 * 480);
    EXPECT_EQ(t.actualMinutes, 4 * 480 - 20);
  }
}

TEST(CalendarPunches, KeepTwentyADayByCalendarDay) {
  Settings s;
  s.shift(0, {hm(22, 0), hm(6, 0)});
  Fixture run(s, kNov1, 2, 0);
  std::vector<std::uint32_t> punches;
  // 25 punches, one a minute from 10:00, fall on calendar day 0; only the first 20 are kept, so
  // the last one kept is 10:19.
  for (int k = 0; k < 25; ++k) punches.push_back(at(kNov1, 10, k));
  punches.push_back(at(kNov1 + 1, 5, 0));  // the night shift's morning: day 2 of the calendar
  run.punches(punches);
  ASSERT_EQ(run.period.calendarPunches(0).size(), 20u);
  EXPECT_EQ(run.period.calendarPunches(0)[19], hm(10, 19));
  EXPECT_EQ(run.period.calendarPunches(1), (std::vector<std::int16_t>{hm(5, 0)}));
  // The 05:00 punch is listed under calendar day 1, yet in the work-day results it is day 0's
  // check-out at 29:00.
  EXPECT_EQ(run.period.day(0).slots[1], hm(29, 0));
}

}  // namespace
