// SPDX-License-Identifier: GPL-3.0-or-later
// The calendar every part of the program counts days by. A day number counts
// whole days from 2000-01-01, which is day 0; the clocks' own day count
// (2000-01-01 is day 1) and their time values (seconds since 2000-01-01
// 00:00) convert from it at the place that speaks to them. The clocks
// record the years 2000 to 2099, where the Gregorian rules and the clocks'
// "every fourth year" agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

struct CalendarDate {
  int year = 2000, month = 1, day = 1;
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

bool isLeapYear(int year);
// 28 to 31; 0 for a month outside 1..12.
int daysInMonth(int year, int month);
// A date that the calendar has (any year).
bool isCalendarDate(const CalendarDate& date);
// A date the clocks can record: 2000-01-01 to 2099-12-31.
bool isClockDate(const CalendarDate& date);

// Days from 2000-01-01 (day 0) to the date; negative before it.
std::int64_t dayNumber(const CalendarDate& date);
CalendarDate dateOfDay(std::int64_t dayNumber);

// The clocks' time value (seconds since 2000-01-01 00:00) of the day's
// first second; days before 2000 give 0, days past the clocks' 32-bit
// range its last value.
std::uint32_t clockSecondsOfDay(std::int64_t dayNumber);

// "YYYY-MM-DD"; nothing when it is not a date of the calendar.
std::optional<CalendarDate> parseIsoDate(std::string_view text);
std::string isoDate(const CalendarDate& date);

// The statistics period of a report run: its first day and how many days it
// has. A run carries its own; days 0 means the run has none.
struct Period {
  std::int64_t firstDay = 0;
  std::uint32_t days = 0;
  std::int64_t lastDay() const { return firstDay + static_cast<std::int64_t>(days) - 1; }
  friend bool operator==(const Period&, const Period&) = default;
};

}  // namespace base
