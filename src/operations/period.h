// SPDX-License-Identifier: GPL-3.0-or-later
// The dates a report run asks the user for, checked by the same rules
// wherever they are entered (the window's date dialogs, the command line's
// --from, --to and --start), and the previous calendar month the automatic
// download takes.
#pragma once

#include <cstdint>
#include <optional>

#include "base/calendar.h"

namespace operations {

// Text numbers of the broken rules, in the order they are checked.
constexpr std::uint32_t kInvalidDateText = 113;  // "Please input valid date."
constexpr std::uint32_t kFromAfterToText = 114;
constexpr std::uint32_t kPeriodTooLongText = 115;

// The statistics period of an attendance report has at most this many days.
constexpr std::uint32_t kMaxPeriodDays = 31;

enum class PeriodField { kNone, kFrom, kTo };

struct PeriodCheck {
  std::uint32_t error = 0;                 // 0 or the text number of the broken rule
  PeriodField field = PeriodField::kNone;  // the date the user has to correct
  base::Period period;                     // error 0: the period from From to To, both counted
};

// From and To, in this order: each a date the clocks can record
// (2000-01-01 to 2099-12-31; text 113, that field), To not before From
// (114, From), and, with a day limit, at most that many days (115, From).
// Nothing stands for a date that could not be read.
PeriodCheck checkPeriod(const std::optional<base::CalendarDate>& from, const std::optional<base::CalendarDate>& to,
                        std::uint32_t maxDays = kMaxPeriodDays);

// The first day of a workbook (the shift settings): a date the clocks can
// record, else text 113.
std::optional<std::int64_t> checkStartDay(const std::optional<base::CalendarDate>& date);

// The calendar month before the one holding today.
base::Period previousMonth(const base::CalendarDate& today);

}  // namespace operations
