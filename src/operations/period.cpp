// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/period.h"

namespace operations {

PeriodCheck checkPeriod(const std::optional<base::CalendarDate>& from, const std::optional<base::CalendarDate>& to,
                        std::uint32_t maxDays) {
  PeriodCheck check;
  if (!from || !base::isClockDate(*from)) {
    check.error = kInvalidDateText;
    check.field = PeriodField::kFrom;
    return check;
  }
  if (!to || !base::isClockDate(*to)) {
    check.error = kInvalidDateText;
    check.field = PeriodField::kTo;
    return check;
  }
  const std::int64_t f = base::dayNumber(*from);
  const std::int64_t t = base::dayNumber(*to);
  // From is the field blamed for both remaining rules, since both compare it with To.
  check.field = PeriodField::kFrom;
  if (t < f) {
    check.error = kFromAfterToText;
    return check;
  }
  // Both ends count: 2024-01-01 to 2024-01-31 gives 31 days and passes; ending 2024-02-01 gives 32
  // > 31 and yields text 115. A maxDays of 0 turns the limit off.
  if (maxDays > 0 && t - f + 1 > maxDays) {
    check.error = kPeriodTooLongText;
    return check;
  }
  check.field = PeriodField::kNone;
  check.period = {f, static_cast<std::uint32_t>(t - f + 1)};
  return check;
}

std::optional<std::int64_t> checkStartDay(const std::optional<base::CalendarDate>& date) {
  if (!date || !base::isClockDate(*date)) return std::nullopt;
  return base::dayNumber(*date);
}

base::Period previousMonth(const base::CalendarDate& today) {
  base::CalendarDate first{today.year, today.month - 1, 1};
  // January's month - 1 is 0, so the month wraps to December of the year before: today 2025-01-15
  // gives 2024-12-01, 31 days.
  if (first.month == 0) first = {today.year - 1, 12, 1};
  const std::int64_t start = base::dayNumber(first);
  // A negative day number is clamped to day 0 while the length stays the month's.
  return {start < 0 ? 0 : start, static_cast<std::uint32_t>(base::daysInMonth(first.year, first.month))};
}

}  // namespace operations
