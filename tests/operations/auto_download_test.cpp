// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/auto_download.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using operations::FileTime;

// The rules read the local time zone; these cases are written in UTC and
// one in a zone with daylight saving.
class ZoneScope {
 public:
  // Saves any existing TZ, sets the given zone and calls tzset so the C time functions read it.
  // The destructor restores the old value, or unsets TZ when there was none.
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// Only the fields passed are set, and the rest keep their defaults.
config::SystemTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  config::SystemTime t;
  t.year = static_cast<std::uint16_t>(y);
  t.month = static_cast<std::uint16_t>(mo);
  t.day = static_cast<std::uint16_t>(d);
  t.hour = static_cast<std::uint16_t>(h);
  t.minute = static_cast<std::uint16_t>(mi);
  t.second = static_cast<std::uint16_t>(s);
  return t;
}

// FileTime counts 100-nanosecond units from the start of 1601. The first day of 1601 gives 0, and
// the test divides a difference by 10,000,000 to get seconds.
FileTime ft(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return operations::toFileTime(at(y, mo, d, h, mi, s)); }

TEST(AutoDownload, FileTimesRoundTrip) {
  EXPECT_EQ(ft(1601, 1, 1), 0);
  EXPECT_EQ(ft(1970, 1, 1), 116444736000000000LL);
  config::SystemTime t = at(2024, 2, 29, 23, 59, 58);
  t.milliseconds = 250;
  const config::SystemTime back = operations::toSystemTime(operations::toFileTime(t));
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.day, 29);
  EXPECT_EQ(back.second, 58);
  EXPECT_EQ(back.milliseconds, 250);
  // The day of the week is computed on the way back, counting Sunday as 0 so Thursday is 4.
  EXPECT_EQ(back.day_of_week, 4);  // a Thursday
}

// Period 1 is daily at an hour, period 2 is weekly on a day with Sunday as 0, and period 3 is
// monthly on a day. A weekly or monthly moment ends at the midnight after that day. The result is
// the first such end strictly after last: an end of day 10 at exactly last moves on a month. A
// monthly day past the month's length falls to the month's end, so day 30 from January gives the
// start of March.
TEST(AutoDownload, NextMomentByPeriod) {
  ZoneScope utc("UTC");
  struct Case {
    const char* what;
    int period, moment;
    FileTime last, next;
  } cases[] = {
      {"daily 8, yesterday 09:30", 1, 8, ft(2026, 12, 12, 9, 30), ft(2026, 12, 13, 8)},
      {"daily 8, today 07:00", 1, 8, ft(2026, 12, 13, 7), ft(2026, 12, 13, 8)},
      {"daily 8, today 08:00:05", 1, 8, ft(2026, 12, 13, 8, 0, 5), ft(2026, 12, 14, 8)},
      {"daily 0, late evening", 1, 0, ft(2026, 12, 31, 23, 59), ft(2027, 1, 1)},
      // 2026-12-09 is a Wednesday; Monday ends at the midnight starting Tuesday 15th.
      {"weekly Monday, on a Wednesday", 2, 1, ft(2026, 12, 9, 14), ft(2026, 12, 15)},
      {"weekly Monday, on that Monday", 2, 1, ft(2026, 12, 14, 10), ft(2026, 12, 15)},
      {"weekly Monday, on the Tuesday after", 2, 1, ft(2026, 12, 15, 0, 1), ft(2026, 12, 22)},
      {"weekly Sunday, on a Saturday", 2, 0, ft(2026, 12, 12, 9), ft(2026, 12, 14)},
      {"monthly 10, on the 5th", 3, 10, ft(2026, 11, 5, 9), ft(2026, 11, 11)},
      {"monthly 10, on the 15th", 3, 10, ft(2026, 11, 15, 9), ft(2026, 12, 11)},
      {"monthly 10, on 15 December", 3, 10, ft(2026, 12, 15, 9), ft(2027, 1, 11)},
      {"monthly 10, on the 11th at midnight", 3, 10, ft(2026, 11, 11), ft(2026, 12, 11)},
      {"monthly 31 in a month of 31 days", 3, 31, ft(2026, 1, 5), ft(2026, 2, 1)},
      {"monthly 30, from 31 January into February", 3, 30, ft(2026, 1, 31, 10), ft(2026, 3, 1)},
      {"monthly 28, in February of a leap year", 3, 28, ft(2024, 2, 3), ft(2024, 2, 29)},
      {"monthly 29, in February of a common year", 3, 29, ft(2026, 2, 3), ft(2026, 3, 1)},
      {"monthly 31, on 31 December itself", 3, 31, ft(2026, 12, 31, 12), ft(2027, 1, 1)},
      {"monthly 31, from 1 January", 3, 31, ft(2027, 1, 1, 0, 30), ft(2027, 2, 1)},
  };
  for (const Case& c : cases) {
    const auto next = operations::nextAutoDownload(c.period, c.moment, c.last);
    ASSERT_TRUE(next.has_value()) << c.what;
    EXPECT_EQ(*next, c.next) << c.what << ": off by " << (*next - c.next) / 10000000 << " s";
  }
  // No period, or an unknown one such as 7, yields no moment at all.
  EXPECT_FALSE(operations::nextAutoDownload(config::kPeriodNone, 8, ft(2026, 1, 1)));
  EXPECT_FALSE(operations::nextAutoDownload(7, 8, ft(2026, 1, 1)));
}

// The hour is local. In winter, 08:00 in Berlin is 07:00 UTC. On the day summer time starts, the
// expected moment is 24 hours after 08:00 of the day before, which is 07:00 UTC and not 06:00.
TEST(AutoDownload, DailyHourIsLocal) {
  // Berlin: UTC+1 in winter, UTC+2 in summer.
  ZoneScope berlin("Europe/Berlin");
  EXPECT_EQ(*operations::nextAutoDownload(1, 8, ft(2026, 12, 12, 9)), ft(2026, 12, 13, 7));
  EXPECT_EQ(*operations::nextAutoDownload(1, 8, ft(2026, 7, 12, 9)), ft(2026, 7, 13, 6));
  // The day that starts summer time lasts 23 hours: one day is added to the
  // converted moment, as the clocks of the computer count it.
  EXPECT_EQ(*operations::nextAutoDownload(1, 8, ft(2026, 3, 28, 8)), ft(2026, 3, 29, 7));
}

// The scheduler's clock is two callables reading now and tick through this pointer. The fake must
// outlive the scheduler, and tests move the time between calls.
struct FakeClock {
  FileTime now = 0;
  std::uint32_t tick = 0;
  operations::SchedulerClock clock() {
    return {[this] { return now; }, [this] { return tick; }};
  }
};

TEST(AutoDownload, SchedulerBaselineDueRetryAndVisibility) {
  ZoneScope utc("UTC");
  FakeClock fake;
  fake.now = ft(2026, 12, 13, 10);
  // The tick starts near the 32-bit limit, so the hour-long delay below crosses the wrap.
  fake.tick = 0xFFFF0000u;  // wraps during the retry delay
  int saves = 0;
  // The save callback throws every time, yet the configuration values set by shouldStart and
  // finished remain.
  operations::AutoDownloadScheduler scheduler(fake.clock(), [&](const config::Configuration&) {
    ++saves;
    throw std::runtime_error("store unavailable");  // ignored, the values stay
  });
  config::Configuration cfg;
  cfg.auto_download_period = config::kPeriodDaily;
  cfg.auto_download_time = 8;

  // The first check ever only records the baseline, whatever the period.
  EXPECT_FALSE(scheduler.shouldStart(cfg, false, false));
  EXPECT_TRUE(cfg.auto_download_ever);
  EXPECT_EQ(operations::toFileTime(cfg.auto_download_last_time), fake.now);
  EXPECT_EQ(saves, 1);

  // Missed days are caught up by one download.
  fake.now = ft(2026, 12, 20, 10);
  // The second argument blocks a start while the window is shown and unlocked. The third blocks it
  // while a job runs.
  EXPECT_FALSE(scheduler.shouldStart(cfg, true, false)) << "window shown and unlocked";
  EXPECT_FALSE(scheduler.shouldStart(cfg, false, true)) << "a job runs";
  EXPECT_TRUE(scheduler.shouldStart(cfg, false, false));

  // A failure at 10:00 waits an hour, across the tick count's wrap.
  scheduler.finished(cfg, false);
  EXPECT_TRUE(scheduler.retryPending());
  fake.tick += 3599999;
  fake.now = ft(2026, 12, 20, 10, 59, 59);
  EXPECT_FALSE(scheduler.shouldStart(cfg, false, false));
  fake.tick += 1;
  EXPECT_FALSE(scheduler.shouldStart(cfg, false, false)) << "exactly one hour is still inside the delay";
  fake.tick += 1;
  fake.now = ft(2026, 12, 20, 11);
  EXPECT_TRUE(scheduler.shouldStart(cfg, false, false));

  // Success records the time; the next download is tomorrow at 08:00.
  scheduler.finished(cfg, true);
  EXPECT_EQ(operations::toFileTime(cfg.auto_download_last_time), fake.now);
  fake.now = ft(2026, 12, 21, 8);
  EXPECT_FALSE(scheduler.shouldStart(cfg, false, false)) << "due strictly after the moment";
  // One FileTime unit after 08:00 is the first moment the download is due.
  fake.now += 1;
  EXPECT_TRUE(scheduler.shouldStart(cfg, false, false));

  cfg.auto_download_period = config::kPeriodNone;
  EXPECT_FALSE(scheduler.shouldStart(cfg, false, false));
}

TEST(AutoDownload, RangeIsThePreviousCalendarMonth) {
  ZoneScope utc("UTC");
  FakeClock fake;
  // A null save callback is enough here, since range only reads the clock.
  operations::AutoDownloadScheduler scheduler(fake.clock(), nullptr);
  struct Case {
    FileTime now;
    std::uint32_t startDay, days;
  } cases[] = {
      {ft(2024, 3, 15, 12), 8797, 29},  // 2024-02-01, leap February
      {ft(2023, 3, 1), 8432, 28},       // 2023-02-01
      {ft(2027, 1, 2), 9831, 31},       // 2026-12-01, across the year
  };
  for (const Case& c : cases) {
    fake.now = c.now;
    const base::Period p = scheduler.range();
    // firstDay is the previous month's first day as base::Period counts days, and days is that
    // month's length, including a leap February.
    EXPECT_EQ(p.firstDay, c.startDay);
    EXPECT_EQ(p.days, c.days);
  }
}

}  // namespace
