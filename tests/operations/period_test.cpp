// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/period.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/period_cases.h"

namespace {

using base::CalendarDate;
using operations::PeriodField;

// Lets the cases be written as ISO text; the optional result goes straight into checkPeriod and
// checkStartDay, which take an empty date as input of its own.
std::optional<CalendarDate> date(const std::string& text) { return base::parseIsoDate(text); }

TEST(StatisticsPeriod, RulesInTheDialogsOrder) {
  // Each table case must give exactly its expected error text, and only a case expecting 0 (no
  // error) also has its period and field checked, so an error case makes no claim about the period
  // it returns.
  for (const auto& c : testing_support::kPeriodCases) {
    const auto check = operations::checkPeriod(date(c.from), date(c.to));
    EXPECT_EQ(check.error, c.text) << c.from << " " << c.to;
    if (c.text == 0) {
      EXPECT_EQ(check.period, (base::Period{c.firstDay, c.days})) << c.from;
      EXPECT_EQ(check.field, PeriodField::kNone);
    }
  }
  // Which date the user is sent back to.
  EXPECT_EQ(operations::checkPeriod(std::nullopt, date("2024-06-09")).field, PeriodField::kFrom);
  EXPECT_EQ(operations::checkPeriod(date("2024-06-10"), std::nullopt).field, PeriodField::kTo);
  EXPECT_EQ(operations::checkPeriod(date("2024-06-10"), date("2100-01-01")).field, PeriodField::kTo);
  EXPECT_EQ(operations::checkPeriod(date("2024-06-10"), date("2024-06-09")).field, PeriodField::kFrom);
  // June 1 to July 2 counts 32 days with both ends included; unlike a To that is too late or
  // missing, a span over the limit sends the user back to From.
  EXPECT_EQ(operations::checkPeriod(date("2024-06-01"), date("2024-07-02")).field, PeriodField::kFrom);
  // Without a day limit (an export of punches) only the calendar and the order count.
  const auto year = operations::checkPeriod(date("2024-01-01"), date("2024-12-31"), 0);
  EXPECT_EQ(year.error, 0u);
  EXPECT_EQ(year.period.days, 366u);
}

TEST(StatisticsPeriod, StartDayIsADateTheClocksCanRecord) {
  // The result is an optional day number: 2000-01-01 yields 0 and 2099-12-31 its own day number,
  // while the day before, the day after and a missing date all yield an empty result.
  EXPECT_EQ(operations::checkStartDay(date("2000-01-01")), 0);
  EXPECT_EQ(operations::checkStartDay(date("2099-12-31")), base::dayNumber({2099, 12, 31}));
  EXPECT_FALSE(operations::checkStartDay(date("1999-12-31")));
  EXPECT_FALSE(operations::checkStartDay(date("2100-01-01")));
  EXPECT_FALSE(operations::checkStartDay(std::nullopt));
}

// Any day of a month yields the whole month before it: the cases cover the wrap from January to
// December, a leap and a common February, a 30-day April and January 2000.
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
    const base::Period p = operations::previousMonth(c.today);
    EXPECT_EQ(p.firstDay, base::dayNumber(*date(c.first))) << c.first;
    EXPECT_EQ(p.days, c.days) << c.first;
  }
}

}  // namespace
