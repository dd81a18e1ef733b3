// SPDX-License-Identifier: GPL-3.0-or-later
// Periods as a user types them, and what every place that takes a period
// (the window's date dialogs, the command line's --from/--to) answers.
#pragma once

#include <cstdint>

namespace testing_support {

struct PeriodCase {
  const char* from;  // "YYYY-MM-DD"
  const char* to;
  std::uint32_t text;      // 0: accepted, else the text number of the refusal
  long long firstDay;      // accepted: day number of From (2000-01-01 is 0)
  unsigned days;           // accepted: days counting both ends
};

inline constexpr PeriodCase kPeriodCases[] = {
    {"2024-06-01", "2024-07-01", 0, 8918, 31},  // 31 days counting both ends
    {"2024-06-01", "2024-07-02", 115, 0, 0},
    {"2024-06-10", "2024-06-10", 0, 8927, 1},  // From equal to To
    {"2024-06-10", "2024-06-09", 114, 0, 0},
    {"2024-06-10", "2023-01-01", 114, 0, 0},  // 114 before 115 although longer too
    {"1999-12-31", "2000-01-01", 113, 0, 0},  // before the clocks' calendar
    {"2099-12-31", "2100-01-01", 113, 0, 0},  // after it
    {"2000-01-01", "2000-01-31", 0, 0, 31},
    {"2024-02-15", "2024-03-16", 0, 8811, 31},  // across a leap day
};

}  // namespace testing_support
