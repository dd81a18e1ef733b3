#include "platform/local_time.h"

#include <time.h>

namespace platform {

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
