// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/texts.h"

#include "base/calendar.h"

namespace archive {

namespace {

// Writes exactly `width` digits, zero-padded on the left and dropping any higher digits. For
// example, 7 with width 2 gives "07". The 10-byte buffer limits width to 10.
void appendDigits(std::string& out, unsigned value, int width) {
  char digits[10];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

}  // namespace

// Whole days of the clock time are base's day number, since both count from 2000-01-01. For
// example, 90000 seconds is day 1, 2000-01-02.
void appendClockDate(std::string& out, std::uint32_t seconds) { out += base::isoDate(base::dateOfDay(seconds / 86400)); }

void appendClockTimeOfDay(std::string& out, std::uint32_t seconds) {
  const std::uint32_t s = seconds % 86400;
  appendDigits(out, s / 3600, 2);
  out += ':';
  appendDigits(out, s / 60 % 60, 2);
  out += ':';
  appendDigits(out, s % 60, 2);
}

}  // namespace archive
