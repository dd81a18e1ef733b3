// SPDX-License-Identifier: GPL-3.0-or-later
// --start: the first day of a workbook the user asks for.
#include <optional>
#include <string>

#include "cli/cli.h"
#include "device/protocol.h"
#include "operations/period.h"

namespace cli {

std::optional<std::uint32_t> startDateOption(Args& args) {
  const std::optional<std::string> text = args.option("--start");
  std::optional<operations::CalendarDate> date;
  if (text) {
    date = operations::parseCalendarDate(*text);
  } else {
    const device::LocalTime now = device::localNow();
    date = operations::CalendarDate{now.year, now.month, now.day};
  }
  // The clocks record the years 2000 to 2099.
  if (!date || date->year < 2000 || date->year > 2099) return std::nullopt;
  return static_cast<std::uint32_t>(operations::daysSince2000(*date) + 1);
}

}  // namespace cli
