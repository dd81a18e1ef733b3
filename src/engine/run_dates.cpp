// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run_dates.h"

namespace engine {

namespace {

// A base day number d becomes clock day d + 1, and any negative day becomes clock day 1.
std::uint32_t clockDay(std::int64_t dayNumber) {
  return dayNumber < 0 ? 1 : static_cast<std::uint32_t>(dayNumber + 1);
}

}  // namespace

std::uint32_t periodFirstDay(const RunDates& dates) { return clockDay(dates.period.firstDay); }

std::uint32_t periodDays(const RunDates& dates) { return dates.period.days; }

std::uint32_t todayClockDay(const RunDates& dates) {
  const base::CalendarDate& today = dates.today;
  // Outside the clocks' calendar the schedule's first day stands in.
  if (!base::isClockDate(today)) return 1;
  return clockDay(base::dayNumber(today));
}

// A period of 0 or more than 31 days fails at once; otherwise both its first and last day must be
// dates of the clocks' calendar.
bool validReportPeriod(const base::Period& period) {
  if (period.days < 1 || period.days > 31) return false;
  return base::isClockDate(base::dateOfDay(period.firstDay)) && base::isClockDate(base::dateOfDay(period.lastDay()));
}

}  // namespace engine
