// SPDX-License-Identifier: GPL-3.0-or-later
// Local calendar time, in the time zone of the environment (TZ).
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Seconds since the epoch (UTC) now: the wall clock.
std::int64_t nowSeconds();

// The local date and time of a moment given in seconds since the epoch.
std::tm localTime(std::int64_t secondsSinceEpoch);
// The same moment in UTC.
std::tm utcTime(std::int64_t secondsSinceEpoch);

}  // namespace platform
