// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/dates.h"

#include <cstdio>

#include "base/calendar.h"

namespace engine {

namespace {

// Serial of 2000-01-01 in the 1900 date system (with its 29 Feb 1900).
constexpr double kSerialOf2000 = 36526;

// Widens each byte to one UTF-16 unit, which is right only for ASCII text such as the digits and
// separators formatted here.
std::u16string ascii(const char* s) {
  std::u16string out;
  for (; *s != 0; ++s) out.push_back(static_cast<char16_t>(*s));
  return out;
}

}  // namespace

// Day 0 is treated like day 1 and gives 2000-01-01.
ClockTime clockDay(std::uint32_t dayNumber) {
  // The clocks' day 1 is the calendar's day 0.
  const base::CalendarDate date = base::dateOfDay(dayNumber > 0 ? std::int64_t{dayNumber} - 1 : 0);
  return ClockTime{date.year, date.month, date.day};
}

// Day 1 gives serial 36526, and day 32 (2000-02-01) gives 36557.
double spreadsheetDaySerial(std::uint32_t dayNumber) { return kSerialOf2000 + (static_cast<double>(dayNumber) - 1); }

double spreadsheetSerial(std::uint32_t seconds) {
  // For example, 90000 seconds is day 2 (serial 36527) plus 3600 / 86400, which is about
  // 36527.0417.
  return spreadsheetDaySerial(seconds / 86400 + 1) + static_cast<double>(seconds % 86400) / 86400.0;
}

std::u16string dateText(int year, int month, int day, std::uint32_t format) {
  if (format > 13) return {};
  char text[32];
  // Formats 7..13 repeat 0..6, and both 0 and 7 give the compact form with no separators.
  switch (format % 7) {
    case 1: std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day); break;
    case 2: std::snprintf(text, sizeof text, "%04d.%02d.%02d", year, month, day); break;
    case 3: std::snprintf(text, sizeof text, "%04d/%02d/%02d", year, month, day); break;
    case 4: std::snprintf(text, sizeof text, "%02d-%02d-%04d", month, day, year); break;
    case 5: std::snprintf(text, sizeof text, "%02d.%02d.%04d", month, day, year); break;
    case 6: std::snprintf(text, sizeof text, "%02d/%02d/%04d", month, day, year); break;
    default: std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day); break;
  }
  return ascii(text);
}

std::u16string periodText(std::uint32_t startDay, int days, std::uint32_t format) {
  if (format > 13) return {};
  const ClockTime first = clockDay(startDay);
  // A day count of zero or less gives a one-day period whose start and end dates are the same.
  const ClockTime last = clockDay(startDay + static_cast<std::uint32_t>(days > 0 ? days - 1 : 0));
  return dateText(first.year, first.month, first.day, format) + u'\uFF5E' + dateText(last.year, last.month, last.day, format);
}

std::u16string timeText(int hour, int minute, int second) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  return ascii(text);
}

std::u16string hourMinuteText(int hour, int minute) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
  return ascii(text);
}

}  // namespace engine
