// SPDX-License-Identifier: GPL-3.0-or-later
// Date and time texts in the user's locale (LC_TIME of the environment).
#pragma once

#include <ctime>
#include <string>

namespace base {

// The calendar date of `date` in the locale's short date format.
std::u16string formatShortDate(const std::tm& date);

// The time of day of `time` in the locale's time format, seconds left out.
std::u16string formatTimeNoSeconds(const std::tm& time);

namespace detail {
// The locale's time pattern with its seconds field taken out.
std::string timePatternWithoutSeconds(std::string pattern);
}  // namespace detail

}  // namespace base
