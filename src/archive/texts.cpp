// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/texts.h"

namespace archive {

namespace {

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool leap(int year) { return year % 4 == 0; }

void appendDigits(std::string& out, unsigned value, int width) {
  char digits[10];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

}  // namespace

void appendClockDate(std::string& out, std::uint32_t seconds) {
  std::uint32_t days = seconds / 86400;
  int year = 2000;
  // Four-year blocks of 1461 days, each starting with a leap year.
  year += static_cast<int>(days / 1461) * 4;
  days %= 1461;
  while (days >= (leap(year) ? 366u : 365u)) {
    days -= leap(year) ? 366 : 365;
    ++year;
  }
  int month = 0;
  for (; month < 11; ++month) {
    const unsigned length = static_cast<unsigned>(kMonthDays[month]) + (month == 1 && leap(year) ? 1 : 0);
    if (days < length) break;
    days -= length;
  }
  appendDigits(out, static_cast<unsigned>(year), 4);
  out += '-';
  appendDigits(out, static_cast<unsigned>(month + 1), 2);
  out += '-';
  appendDigits(out, days + 1, 2);
}

void appendClockTimeOfDay(std::string& out, std::uint32_t seconds) {
  const std::uint32_t s = seconds % 86400;
  appendDigits(out, s / 3600, 2);
  out += ':';
  appendDigits(out, s / 60 % 60, 2);
  out += ':';
  appendDigits(out, s % 60, 2);
}

}  // namespace archive
