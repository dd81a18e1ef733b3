// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/local_time.h"

#include <time.h>

#include <chrono>

namespace platform {

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::tm localTime(std::int64_t secondsSinceEpoch) {
  const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm local{};
  ::localtime_r(&t, &local);
  return local;
}

std::tm utcTime(std::int64_t secondsSinceEpoch) {
  const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  return utc;
}

std::int64_t fromLocalTime(std::tm local) {
  // Setting tm_isdst to -1 lets mktime decide from the zone whether daylight saving applies at
  // that moment, ignoring whatever flag the caller's struct carried; mktime also normalises
  // out-of-range fields.
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(::mktime(&local));
}

std::int64_t fromUtcTime(std::tm utc) { return static_cast<std::int64_t>(::timegm(&utc)); }

base::CalendarDate localToday() {
  const std::tm local = localTime(nowSeconds());
  // std::tm counts years from 1900 and months from 0, so a stored tm_year of 124 and tm_mon of 2
  // with tm_mday 5 comes back as {2024, 3, 5}.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace platform
