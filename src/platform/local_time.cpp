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

}  // namespace platform
