// SPDX-License-Identifier: GPL-3.0-or-later
// The statistics period of the reports over the attendance log: the rules
// the period is checked by (in the order the date dialog checks them), the
// previous calendar month the automatic download uses, and the start and
// length the engine reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace operations {

struct CalendarDate {
  int year = 2000, month = 1, day = 1;
};

// "YYYY-MM-DD"; nothing when it is not a date of the calendar.
std::optional<CalendarDate> parseCalendarDate(std::string_view text);

// Whole days from 2000-01-01 (day 0) to the date; negative before it.
std::int64_t daysSince2000(const CalendarDate& date);

struct StatisticsPeriod {
  std::uint32_t startSeconds = 0;  // the first day's number × 86400
  std::uint32_t days = 0;          // 1 .. 31
};

// The period from From to To, both counted. A date that is missing or
// outside what the clocks can record (2000-01-01 to 2099-12-31) fails with
// text 113 "Please input valid date.", To before From with 114, more than
// 31 days with 115; 0 on success with the period in out.
std::uint32_t checkPeriod(const std::optional<CalendarDate>& from, const std::optional<CalendarDate>& to, StatisticsPeriod& out);

// The calendar month before the one holding today.
StatisticsPeriod previousMonth(const CalendarDate& today);

}  // namespace operations
