// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/period.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using operations::CalendarDate;
using operations::StatisticsPeriod;

std::optional<CalendarDate> date(const std::string& text) { return operations::parseCalendarDate(text); }

TEST(StatisticsPeriod, DatesAndDayNumbers) {
  struct Case {
    const char* text;
    long long day;  // -1: not a date
  } cases[] = {
      {"2000-01-01", 0},  {"2000-03-01", 60},  {"2000-12-31", 365}, {"2001-01-01", 366}, {"2024-02-29", 8825},
      {"2023-02-29", -1}, {"2024-13-01", -1}, {"2024-00-10", -1},  {"2024-1-01", -1},   {"2024/01/01", -1},
      {"2024-01-32", -1}, {"", -1},           {"+024-01-01", -1},  {"2024-01-01x", -1},
  };
  for (const Case& c : cases) {
    const auto d = date(c.text);
    if (c.day < 0) {
      EXPECT_FALSE(d.has_value()) << c.text;
    } else {
      ASSERT_TRUE(d.has_value()) << c.text;
      EXPECT_EQ(operations::daysSince2000(*d), c.day) << c.text;
    }
  }
}

TEST(StatisticsPeriod, RulesInTheDialogsOrder) {
  struct Case {
    std::optional<CalendarDate> from, to;
    std::uint32_t text;
    std::uint32_t start, days;
  } cases[] = {
      {date("2024-06-01"), date("2024-07-01"), 0, 8918 * 86400u, 31},   // 31 days counting both ends
      {date("2024-06-01"), date("2024-07-02"), 115, 0, 0},
      {date("2024-06-10"), date("2024-06-10"), 0, 8927 * 86400u, 1},   // From equal to To
      {date("2024-06-10"), date("2024-06-09"), 114, 0, 0},
      {date("2024-06-10"), date("2023-01-01"), 114, 0, 0},             // before 115 although longer too
      {std::nullopt, date("2024-06-09"), 113, 0, 0},
      {date("2024-06-10"), std::nullopt, 113, 0, 0},
      {std::nullopt, std::nullopt, 113, 0, 0},
      {date("1999-12-31"), date("2000-01-01"), 113, 0, 0},             // before the clocks' calendar
      {date("2100-01-01"), date("2100-01-02"), 113, 0, 0},
      {date("2000-01-01"), date("2000-01-31"), 0, 0, 31},
      {date("2024-02-15"), date("2024-03-16"), 0, 8811 * 86400u, 31},  // across a leap day
  };
  for (const Case& c : cases) {
    StatisticsPeriod p;
    EXPECT_EQ(operations::checkPeriod(c.from, c.to, p), c.text);
    if (c.text == 0) {
      EXPECT_EQ(p.startSeconds, c.start);
      EXPECT_EQ(p.days, c.days);
    }
  }
}

TEST(StatisticsPeriod, PreviousCalendarMonth) {
  struct Case {
    CalendarDate today;
    const char* first;
    std::uint32_t days;
  } cases[] = {
      {{2024, 1, 15}, "2023-12-01", 31}, {{2024, 3, 1}, "2024-02-01", 29}, {{2023, 3, 31}, "2023-02-01", 28},
      {{2024, 5, 31}, "2024-04-01", 30}, {{2000, 2, 1}, "2000-01-01", 31},
  };
  for (const Case& c : cases) {
    const StatisticsPeriod p = operations::previousMonth(c.today);
    EXPECT_EQ(p.startSeconds, operations::daysSince2000(*date(c.first)) * 86400) << c.first;
    EXPECT_EQ(p.days, c.days) << c.first;
  }
}

}  // namespace
