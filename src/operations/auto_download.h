// SPDX-License-Identifier: GPL-3.0-or-later
// When the reports of every clock are downloaded by themselves: daily at an
// hour, weekly at the end of a day of the week, or monthly at the end of a
// day of the month, compared with the last recorded download. Missed
// moments are caught up by one download; a failed one waits an hour before
// it is tried again. Times come from an injectable clock so the rules can
// be checked without waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "config/configuration.h"
#include "operations/period.h"

namespace operations {

// Moments as 100-nanosecond units since 1601-01-01 UTC.
using FileTime = std::int64_t;
constexpr FileTime kFileTimeDay = 864000000000LL;

FileTime toFileTime(const config::SystemTime& utc);
config::SystemTime toSystemTime(FileTime utc);

// The next moment a download falls due after `last` (UTC) under the period
// and moment of cfg, by the local time zone; nothing for no period. A
// monthly day whose following day does not exist in that month falls due at
// the first moment of the month after.
std::optional<FileTime> nextAutoDownload(std::int32_t period, std::int32_t moment, FileTime last);

struct SchedulerClock {
  std::function<FileTime()> nowUtc;           // the wall clock
  std::function<std::uint32_t()> tickMs;      // a monotonic millisecond count (may wrap)
  // The system's clocks.
  static SchedulerClock system();
};

class AutoDownloadScheduler {
 public:
  static constexpr std::uint32_t kRetryDelayMs = 3600000;

  // save stores the configuration; its failures are ignored (the values in
  // memory stay changed).
  AutoDownloadScheduler(SchedulerClock clock, std::function<void(const config::Configuration&)> save);

  // The due test: the first check ever only records the baseline.
  bool isDue(config::Configuration& cfg);
  // One timer tick: true when a download is to start now. Nothing starts
  // while the window is shown and unlocked, while a job runs, or before the
  // retry delay of a failure has passed.
  bool shouldStart(config::Configuration& cfg, bool windowShown, bool jobRunning);
  // The period the download covers: the calendar month before today (local).
  base::Period range() const;
  // The end of a download: success records the time, failure arms the retry.
  void finished(config::Configuration& cfg, bool success);

  bool retryPending() const { return retryPending_; }

 private:
  void store(const config::Configuration& cfg);

  SchedulerClock clock_;
  std::function<void(const config::Configuration&)> save_;
  bool retryPending_ = false;
  std::uint32_t retryAt_ = 0;
};

}  // namespace operations
