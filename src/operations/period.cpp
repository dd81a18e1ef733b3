// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/period.h"

#include <charconv>

#include "device/protocol.h"

namespace operations {

namespace {

constexpr std::uint32_t kInvalidDate = 113;
constexpr std::uint32_t kFromAfterTo = 114;
constexpr std::uint32_t kTooLong = 115;
constexpr std::int64_t kMaxDays = 31;

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int monthDays(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
}

bool valid(const CalendarDate& d) {
  return d.year >= 2000 && d.year <= 2099 && d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= monthDays(d.year, d.month);
}

bool readNumber(std::string_view text, int& out) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc{};
}

}  // namespace

std::optional<CalendarDate> parseCalendarDate(std::string_view text) {
  CalendarDate d;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!readNumber(text.substr(0, 4), d.year) || !readNumber(text.substr(5, 2), d.month) || !readNumber(text.substr(8, 2), d.day))
    return std::nullopt;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > monthDays(d.year, d.month)) return std::nullopt;
  return d;
}

std::int64_t daysSince2000(const CalendarDate& date) { return device::daysSince2000(date.year, date.month, date.day); }

std::uint32_t checkPeriod(const std::optional<CalendarDate>& from, const std::optional<CalendarDate>& to, StatisticsPeriod& out) {
  if (!from || !to || !valid(*from) || !valid(*to)) return kInvalidDate;
  const std::int64_t f = daysSince2000(*from);
  const std::int64_t t = daysSince2000(*to);
  if (t < f) return kFromAfterTo;
  if (t - f + 1 > kMaxDays) return kTooLong;
  out.startSeconds = static_cast<std::uint32_t>(f * 86400);
  out.days = static_cast<std::uint32_t>(t - f + 1);
  return 0;
}

StatisticsPeriod previousMonth(const CalendarDate& today) {
  CalendarDate first{today.year, today.month - 1, 1};
  if (first.month == 0) first = {today.year - 1, 12, 1};
  const std::int64_t start = daysSince2000(first);
  StatisticsPeriod p;
  p.startSeconds = start < 0 ? 0 : static_cast<std::uint32_t>(start * 86400);
  p.days = static_cast<std::uint32_t>(monthDays(first.year, first.month));
  return p;
}

}  // namespace operations
