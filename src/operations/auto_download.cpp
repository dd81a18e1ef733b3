// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/auto_download.h"

#include <chrono>
#include <ctime>

#include "base/calendar.h"
#include "platform/local_time.h"

namespace operations {

namespace {

// File time counts 100-nanosecond units from 1601-01-01, so adding this shift maps time_t zero
// (1970-01-01 UTC) onto the same moment in file time.
constexpr FileTime kUnixEpoch = 116444736000000000LL;  // 1970-01-01 in file time
constexpr FileTime kPerSecond = 10000000;

// Whole seconds are scaled to 100-ns units and then shifted, so the result never has a sub-second
// part.
FileTime fromTimeT(std::time_t t) { return static_cast<FileTime>(t) * kPerSecond + kUnixEpoch; }

std::time_t toTimeT(FileTime ft) {
  FileTime d = ft - kUnixEpoch;
  // Round towards minus infinity so moments before 1970 keep their second.
  FileTime s = d / kPerSecond;
  // Example: d = -5 gives s = 0 from the division, but the remainder is negative, so s becomes -1,
  // the second that really holds that moment.
  if (d % kPerSecond < 0) --s;
  return static_cast<std::time_t>(s);
}

// The sub-second part is dropped before the zone conversion, which only works in whole seconds.
std::tm localOf(FileTime utc) { return platform::localTime(toTimeT(utc)); }

// A local date at midnight (plus hours), as a UTC moment.
FileTime localMoment(int year, int month, int day, int hour) {
  // tm{} zeroes minutes, seconds and the remaining fields, so the moment is exactly on the given
  // hour of that local date.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  return fromTimeT(platform::fromLocalTime(tm));
}

}  // namespace

FileTime toFileTime(const config::SystemTime& utc) {
  std::tm tm{};
  tm.tm_year = utc.year - 1900;
  tm.tm_mon = utc.month - 1;
  tm.tm_mday = utc.day;
  tm.tm_hour = utc.hour;
  tm.tm_min = utc.minute;
  tm.tm_sec = utc.second;
  // One millisecond is 10000 units of 100 ns, which restores the precision that time_t cannot
  // carry.
  return fromTimeT(platform::fromUtcTime(tm)) + static_cast<FileTime>(utc.milliseconds) * 10000;
}

config::SystemTime toSystemTime(FileTime utc) {
  const std::tm tm = platform::utcTime(toTimeT(utc));
  config::SystemTime st;
  st.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  st.month = static_cast<std::uint16_t>(tm.tm_mon + 1);
  st.day_of_week = static_cast<std::uint16_t>(tm.tm_wday);
  st.day = static_cast<std::uint16_t>(tm.tm_mday);
  st.hour = static_cast<std::uint16_t>(tm.tm_hour);
  st.minute = static_cast<std::uint16_t>(tm.tm_min);
  st.second = static_cast<std::uint16_t>(tm.tm_sec);
  // The remainder is made non-negative, as in toTimeT, so it matches the floored second. Example:
  // rest -5 becomes 9999995, which gives 999 ms.
  FileTime rest = (utc - kUnixEpoch) % kPerSecond;
  if (rest < 0) rest += kPerSecond;
  st.milliseconds = static_cast<std::uint16_t>(rest / 10000);
  return st;
}

// The due moment is built on the local calendar date of `last`, never on its UTC date.
std::optional<FileTime> nextAutoDownload(std::int32_t period, std::int32_t moment, FileTime last) {
  const std::tm l = localOf(last);
  const int year = l.tm_year + 1900, month = l.tm_mon + 1, day = l.tm_mday;
  switch (period) {
    case config::kPeriodDaily: {
      FileTime n = localMoment(year, month, day, moment);
      // Daily example with moment 8: last at 07:00 gives today 08:00; last at 08:00 or 09:30 gives
      // tomorrow 08:00.
      if (l.tm_hour >= moment) n += kFileTimeDay;
      return n;
    }
    case config::kPeriodWeekly: {
      const int w = l.tm_wday;
      // The result is the midnight that ends weekday `moment` (0 = Sunday, as in tm_wday). Last on
      // Tuesday (2) with moment 5 gives d = 4, so Saturday 00:00. Moment 1 gives 1 - 2 + 8 = 7, so
      // next Tuesday 00:00. Moment equal to the weekday gives tonight's midnight.
      const int d = moment >= w ? moment - w + 1 : moment - w + 8;
      return localMoment(year, month, day, 0) + d * kFileTimeDay;
    }
    case config::kPeriodMonthly: {
      int y = year, m = month;
      // Once the chosen day has passed (or is today and done), the month moves on. Example with
      // moment 15: last on the 20th gives the 16th of next month; last on the 10th gives the 16th
      // of this month.
      if (day >= moment + 1) {
        if (++m > 12) {
          m = 1;
          ++y;
        }
      }
      int target = moment + 1;
      // Example: moment 28 in a February of 28 days gives target 29, so the download falls due on
      // March 1 at 00:00.
      if (target > base::daysInMonth(y, m)) {
        // The day after the chosen one does not exist in this month: the
        // chosen day (or the month's last) ends with the month.
        target = 1;
        if (++m > 12) {
          m = 1;
          ++y;
        }
      }
      return localMoment(y, m, target, 0);
    }
    default:
      return std::nullopt;
  }
}

SchedulerClock SchedulerClock::system() {
  SchedulerClock clock;
  // system_clock counts from 1970 (Unix time); microseconds times 10 give 100-ns units, then the
  // epoch shift turns them into file time.
  clock.nowUtc = [] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return kUnixEpoch + std::chrono::duration_cast<std::chrono::microseconds>(since).count() * 10;
  };
  clock.tickMs = [] {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Truncated to 32 bits, so the count wraps about every 49.7 days; callers compare by signed
    // difference.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  };
  return clock;
}

AutoDownloadScheduler::AutoDownloadScheduler(SchedulerClock clock,
                                             std::function<void(const config::Configuration&)> save)
    : clock_(std::move(clock)), save_(std::move(save)) {}

void AutoDownloadScheduler::store(const config::Configuration& cfg) {
  if (!save_) return;
  try {
    save_(cfg);
  } catch (...) {
    // The next successful save writes the values kept in memory.
  }
}

// The next due moment is derived from the stored last time each call, so a long pause, such as a
// sleeping machine, leaves one due download, not several.
bool AutoDownloadScheduler::isDue(config::Configuration& cfg) {
  const FileTime now = clock_.nowUtc();
  if (!cfg.auto_download_ever) {
    cfg.auto_download_ever = true;
    cfg.auto_download_last_time = toSystemTime(now);
    store(cfg);
    return false;
  }
  const auto next = nextAutoDownload(cfg.auto_download_period, cfg.auto_download_time,
                                     toFileTime(cfg.auto_download_last_time));
  // Strictly after the due moment; equal does not start.
  return next && *next < now;
}

bool AutoDownloadScheduler::shouldStart(config::Configuration& cfg, bool windowShown, bool jobRunning) {
  if (windowShown || jobRunning) return false;
  // The wrapped difference read as signed stays correct across a wrap while the two ticks lie
  // within about 24.8 days of each other.
  if (retryPending_ && static_cast<std::int32_t>(clock_.tickMs() - retryAt_) <= 0) return false;
  return isDue(cfg);
}

base::Period AutoDownloadScheduler::range() const {
  const std::tm today = localOf(clock_.nowUtc());
  return previousMonth({today.tm_year + 1900, today.tm_mon + 1, today.tm_mday});
}

// A failure leaves cfg untouched, so isDue stays true and only the retry gate holds the next start
// back for kRetryDelayMs.
void AutoDownloadScheduler::finished(config::Configuration& cfg, bool success) {
  if (success) {
    cfg.auto_download_ever = true;
    cfg.auto_download_last_time = toSystemTime(clock_.nowUtc());
    store(cfg);
  } else {
    retryPending_ = true;
    retryAt_ = clock_.tickMs() + kRetryDelayMs;
  }
}

}  // namespace operations
