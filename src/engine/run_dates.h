// SPDX-License-Identifier: GPL-3.0-or-later
// The dates one report run depends on. The caller gives them with the run
// (report_operations.h); the session holds them while that run lasts
// (Session::dates) and none after it, so no run reuses another's period.
#pragma once

#include <cstdint>

#include "base/calendar.h"

namespace engine {

struct RunDates {
  // The statistics period: 1 to 31 days for the reports over the attendance
  // log; the shift workbook's 31 days start on its first day. Days 0: none.
  base::Period period;
  // The local date and time the run is made at: the attendance reports'
  // "made on" line; a shift schedule upload is placed around today.
  base::CalendarDate today;
  int hour = 0, minute = 0, second = 0;
};

// The period's first day and today as the clock data counts days
// (2000-01-01 is day 1), and the period's length.
std::uint32_t periodFirstDay(const RunDates& dates);
std::uint32_t periodDays(const RunDates& dates);
std::uint32_t todayClockDay(const RunDates& dates);

// A period the reports over the attendance log can take: 1 to 31 days of
// the clocks' calendar.
bool validReportPeriod(const base::Period& period);

}  // namespace engine
