// --start: the first day of a workbook the user asks for.
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "clockdata/tabro_device_data.h"

namespace cli {

std::optional<std::uint32_t> startDateOption(Args& args) {
  const std::optional<std::string> text = args.option("--start");
  int year = 0, month = 0, day = 0;
  if (!text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
  } else {
    char rest = 0;
    if (text->size() != 10 || std::sscanf(text->c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &rest) != 3)
      return std::nullopt;
  }
  static const int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1]) return std::nullopt;
  if (month == 2 && day == 29 && year % 4 != 0) return std::nullopt;
  return clockdata::dayNumber(static_cast<unsigned>(year - 2000), static_cast<unsigned>(month), static_cast<unsigned>(day));
}

}  // namespace cli
