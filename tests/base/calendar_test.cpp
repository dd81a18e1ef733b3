// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/calendar.h"

#include <gtest/gtest.h>

namespace {

// Day numbers count from 2000-01-01 as day 0, so 2000-03-01 is 31 + 29 = 60 because 2000 is a leap
// year, and 2024-02-29 is day 8825.
TEST(Calendar, DatesAndDayNumbers) {
  struct Case {
    const char* text;
    // The value -2 marks a valid date whose day number is -1. It is needed because -1 already
    // means text that must be rejected.
    long long day;  // -1: not a date
  } cases[] = {
      {"2000-01-01", 0},  {"2000-03-01", 60},  {"2000-12-31", 365}, {"2001-01-01", 366}, {"2024-02-29", 8825},
      {"1999-12-31", -2}, {"2100-03-01", 36584},
      {"2023-02-29", -1}, {"2100-02-29", -1},  {"2024-13-01", -1},  {"2024-00-10", -1},  {"2024-1-01", -1},
      {"2024/01/01", -1}, {"2024-01-32", -1},  {"", -1},            {"+024-01-01", -1},  {"2024-01-01x", -1},
  };
  for (const Case& c : cases) {
    const auto d = base::parseIsoDate(c.text);
    if (c.day == -1) {
      EXPECT_FALSE(d.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(d.has_value()) << c.text;
    // This maps the -2 marker back to day -1, which is 1999-12-31.
    const long long expected = c.day == -2 ? -1 : c.day;
    EXPECT_EQ(base::dayNumber(*d), expected) << c.text;
    // Each accepted text must round-trip: from day number back to the same date, and from date
    // back to the exact text. This is why "2024-1-01" has to be refused.
    EXPECT_EQ(base::dateOfDay(expected), *d) << c.text;
    EXPECT_EQ(base::isoDate(*d), c.text);
  }
}

TEST(Calendar, EveryDayOfTheClocksCenturyRoundTrips) {
  const std::int64_t last = base::dayNumber({2099, 12, 31});
  base::CalendarDate expected{2000, 1, 1};
  for (std::int64_t day = 0; day <= last; ++day) {
    ASSERT_EQ(base::dateOfDay(day), expected) << day;
    ASSERT_TRUE(base::isClockDate(expected));
    // The expected date advances on its own calendar, using daysInMonth, so dateOfDay is checked
    // against an independent count rather than against itself.
    if (++expected.day > base::daysInMonth(expected.year, expected.month)) {
      expected.day = 1;
      if (++expected.month > 12) expected = {expected.year + 1, 1, 1};
    }
  }
  // After the loop the date has rolled past 2099-12-31.
  EXPECT_FALSE(base::isClockDate(expected));  // 2100-01-01
}

TEST(Calendar, ClockSecondsOfADay) {
  EXPECT_EQ(base::clockSecondsOfDay(0), 0u);
  EXPECT_EQ(base::clockSecondsOfDay(-5), 0u);
  EXPECT_EQ(base::clockSecondsOfDay(8918), 8918u * 86400u);
  // 60000 × 86400 = 5,184,000,000, which exceeds 4,294,967,295, so the result saturates. Day 8918
  // gives 770,515,200, which fits in 32 bits, and negative days clamp to 0.
  EXPECT_EQ(base::clockSecondsOfDay(60000), 0xFFFFFFFFu);
}

}  // namespace
