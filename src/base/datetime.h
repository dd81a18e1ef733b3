// SPDX-License-Identifier: GPL-3.0-or-later
// Date texts in the user's locale (LC_TIME of the environment).
#pragma once

#include <ctime>
#include <string>

namespace base {

// The calendar date of `date` in the locale's short date format.
std::u16string formatShortDate(const std::tm& date);

}  // namespace base
