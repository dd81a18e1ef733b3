// SPDX-License-Identifier: GPL-3.0-or-later
// Local calendar time, in the time zone of the environment (TZ).
#pragma once

#include <cstdint>
#include <ctime>

#include "base/calendar.h"

namespace platform {

// Seconds since the epoch (UTC) now: the wall clock.
std::int64_t nowSeconds();

// The local date and time of a moment given in seconds since the epoch.
std::tm localTime(std::int64_t secondsSinceEpoch);
// The same moment in UTC.
std::tm utcTime(std::int64_t secondsSinceEpoch);

// The moment of a local date and time (fields as std::tm has them; out of
// range fields carry over, daylight saving time as the zone has it then).
std::int64_t fromLocalTime(std::tm local);
// The moment of a UTC date and time.
std::int64_t fromUtcTime(std::tm utc);

// Today's local date.
base::CalendarDate localToday();

}  // namespace platform
