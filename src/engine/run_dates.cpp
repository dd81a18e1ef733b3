// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run_dates.h"

namespace engine {

namespace {

const RunDates kNone{};
// The engine runs one operation at a time in the process.
const RunDates* g_current = nullptr;

std::uint32_t clockDay(std::int64_t dayNumber) {
  return dayNumber < 0 ? 1 : static_cast<std::uint32_t>(dayNumber + 1);
}

}  // namespace

RunScope::RunScope(const RunDates& dates) : previous_(g_current) { g_current = &dates; }

RunScope::~RunScope() { g_current = previous_; }

const RunDates& runDates() { return g_current != nullptr ? *g_current : kNone; }

std::uint32_t periodFirstDay() { return clockDay(runDates().period.firstDay); }

std::uint32_t periodDays() { return runDates().period.days; }

std::uint32_t todayClockDay() {
  const base::CalendarDate& today = runDates().today;
  // Outside the clocks' calendar the schedule's first day stands in.
  if (!base::isClockDate(today)) return 1;
  return clockDay(base::dayNumber(today));
}

bool validReportPeriod(const base::Period& period) {
  if (period.days < 1 || period.days > 31) return false;
  return base::isClockDate(base::dateOfDay(period.firstDay)) && base::isClockDate(base::dateOfDay(period.lastDay()));
}

}  // namespace engine
