// SPDX-License-Identifier: GPL-3.0-or-later
// --from, --to and --start: the dates a command asks for, checked by the
// rules the window's date dialogs check them by.
#include <optional>
#include <string>

#include "cli/cli.h"
#include "operations/period.h"
#include "platform/local_time.h"

namespace cli {

namespace {

std::optional<base::CalendarDate> dateOption(Args& args, const std::string& name, bool& given) {
  const std::optional<std::string> text = args.option(name);
  given = given || text.has_value();
  return text ? base::parseIsoDate(*text) : std::nullopt;
}

}  // namespace

std::uint32_t periodOption(Args& args, std::uint32_t maxDays, base::Period& period) {
  bool given = false;
  const auto from = dateOption(args, "--from", given);
  const auto to = dateOption(args, "--to", given);
  if (!given && maxDays > 0) {
    period = operations::previousMonth(platform::localToday());
    return 0;
  }
  const operations::PeriodCheck check = operations::checkPeriod(from, to, maxDays);
  if (check.error == 0) period = check.period;
  return check.error;
}

std::optional<std::int64_t> startDayOption(Args& args) {
  const std::optional<std::string> text = args.option("--start");
  return operations::checkStartDay(text ? base::parseIsoDate(*text) : std::optional(platform::localToday()));
}

}  // namespace cli
