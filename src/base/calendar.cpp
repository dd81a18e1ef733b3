// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/calendar.h"

#include <charconv>

namespace base {

namespace {

// Only ASCII digits pass, so from_chars never sees a sign or spaces. It fails only when the number
// overflows int.
bool readNumber(std::string_view text, int& out) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc{};
}

// Emits exactly `width` digits, left-padded with zeros. For example, a year of 12345 at width 4
// keeps "2345".
void appendDigits(std::string& out, int value, int width) {
  char digits[12];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

}  // namespace

// 2000 is a leap year because it divides by 400; 2100 is not, because it divides by 100 but not
// 400.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
}

// A month outside 1..12 gets 0 days, so no day of it passes.
bool isCalendarDate(const CalendarDate& d) { return d.day >= 1 && d.day <= daysInMonth(d.year, d.month); }

bool isClockDate(const CalendarDate& d) { return d.year >= 2000 && d.year <= 2099 && isCalendarDate(d); }

// Days from civil (H. Hinnant's algorithm), shifted so that 2000-01-01 is 0.
std::int64_t dayNumber(const CalendarDate& date) {
  // Counts January and February as the last months of the previous year, so a leap day falls at
  // the end of its year.
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  // Rounds down for negative years, so each 400-year era starts on a multiple of 400.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // March becomes 0 and February 11. For example, January gives (1+9)%12 = 10.
  const std::int64_t mp = (date.month + 9) % 12;
  // (153*mp+2)/5 is the number of days from March 1 to the first day of month mp.
  const std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves day 0 to 1970-01-01 and 10957 more moves it to 2000-01-01. Tracing 2000-01-01:
  // era 4 and doe 146037 give 584388+146037-719468-10957 = 0.
  return era * 146097 + doe - 719468 - 10957;
}

CalendarDate dateOfDay(std::int64_t day) {
  // The inverse of dayNumber, starting from a count whose day 0 is 0000-03-01.
  const std::int64_t days = day + 10957 + 719468;  // days since 0000-03-01
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // Removes the leap days inside the era before dividing by 365, which keeps the year of era
  // within 0..399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CalendarDate d;
  d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  d.year = static_cast<int>(yoe + era * 400 + (d.month <= 2 ? 1 : 0));
  return d;
}

std::uint32_t clockSecondsOfDay(std::int64_t day) {
  if (day <= 0) return 0;
  // 0xFFFFFFFF/86400 = 49710, the last day whose first second still fits in 32 bits.
  constexpr std::int64_t kLast = 0xFFFFFFFFLL / 86400;
  return day > kLast ? 0xFFFFFFFFu : static_cast<std::uint32_t>(day * 86400);
}

std::optional<CalendarDate> parseIsoDate(std::string_view text) {
  CalendarDate d;
  // Checks the fixed layout first, so the three substr calls below always lie inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!readNumber(text.substr(0, 4), d.year) || !readNumber(text.substr(5, 2), d.month) ||
      !readNumber(text.substr(8, 2), d.day))
    return std::nullopt;
  // Rejects impossible days such as 2023-02-29 while accepting any four-digit year.
  if (!isCalendarDate(d)) return std::nullopt;
  return d;
}

std::string isoDate(const CalendarDate& date) {
  std::string out;
  appendDigits(out, date.year, 4);
  out += '-';
  appendDigits(out, date.month, 2);
  out += '-';
  appendDigits(out, date.day, 2);
  return out;
}

}  // namespace base
