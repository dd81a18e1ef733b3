// SPDX-License-Identifier: GPL-3.0-or-later
// Clock times (seconds since 2000-01-01 00:00 local time) as the workbooks
// show them: spreadsheet serials in the 1900 date system, and texts in the
// clock's date format.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

struct ClockTime {
  int year, month, day;  // year in full (2000-2099)
};

// Year, month and day of a clock day number (day 1 = 2000-01-01).
ClockTime clockDay(std::uint32_t dayNumber);

// Days from 1900-01-01 (serial 1), counting the spreadsheet's 29 Feb 1900,
// plus the time of day as a fraction; a clock time is on day t / 86400 + 1.
double spreadsheetSerial(std::uint32_t seconds);
double spreadsheetDaySerial(std::uint32_t dayNumber);

// The text of a date in date format 0..13 ("%04d%02d%02d", "%04d-%02d-%02d",
// ...); empty above 13.
std::u16string dateText(int year, int month, int day, std::uint32_t format);
// The start date, U+FF5E and the end date (start + days - 1); empty when the
// format produces no text.
std::u16string periodText(std::uint32_t startDay, int days, std::uint32_t format);
// "hh:mm:ss" and "hh:mm".
std::u16string timeText(int hour, int minute, int second);
std::u16string hourMinuteText(int hour, int minute);

}  // namespace engine
