// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/shift_merge.h"

#include <algorithm>
#include <set>


namespace operations {

namespace cd = clockdata;

namespace {

constexpr std::int64_t kLeadDays = 63;  // the merged table starts this long before the workbook

// The source day for merged day j: inside the source's 100 days, moved by
// whole weeks when it falls outside them.
std::int64_t sourceDay(std::int64_t d) {
  // last is the index of the source's final day. Folding by whole weeks keeps the weekday of the
  // requested day.
  const std::int64_t last = cd::kScheduleDays - 1;
  // Moves forward by the fewest whole weeks that reach day 0 or later: d = -3 gives (3 + 6) / 7 =
  // 1 week, so 4; d = -7 gives exactly 0.
  if (d < 0) d += ((-d + 6) / 7) * 7;
  // Moves back by the fewest whole weeks that reach last or earlier: d = last + 1 gives (1 + 6) /
  // 7 = 1 week, so last - 6.
  if (d > last) d -= ((d - last + 6) / 7) * 7;
  return d;
}

}  // namespace

TabroDeviceData mergeShiftData(const std::vector<const TabroDeviceData*>& clocks, std::uint32_t startDay) {
  TabroDeviceData merged;
  merged.clear();
  // Every slot starts as 0xFF bytes, names as zeros and schedule cells as kNoShift, so the slots
  // after the last copied user keep these values.
  merged.users.assign(cd::kUserCapacity * cd::kUserSlotSize, 0xFF);
  merged.userAttributes.assign(cd::kUserCapacity * cd::kUserNameSize, 0);
  merged.schedule.assign(cd::kScheduleSize, cd::kNoShift);
  // The base is clamped to day 1: startDay 100 gives base 37, but startDay 50 gives base 1, not
  // -13.
  const std::int64_t base = std::max<std::int64_t>(1, std::int64_t{startDay} - kLeadDays);
  const std::uint32_t baseDay = static_cast<std::uint32_t>(base);
  // The clocks' calendar runs from day 1; find the date of the base day.
  {
    unsigned year = 0;
    while (year < 99 && cd::dayNumber(year + 1, 1, 1) <= baseDay) ++year;
    unsigned month = 1;
    while (month < 12 && cd::dayNumber(year, month + 1, 1) <= baseDay) ++month;
    merged.schedule[0] = static_cast<std::uint8_t>(year);
    merged.schedule[1] = static_cast<std::uint8_t>(month);
    merged.schedule[2] = static_cast<std::uint8_t>(baseDay - cd::dayNumber(year, month, 1) + 1);
  }
  // With no clocks, the image holds only the dated header and empty slots, and settings stay as
  // clear() left them.
  if (clocks.empty()) return merged;
  merged.settings = clocks.front()->settings;
  merged.logCapacity = clocks.front()->logCapacity;

  // taken holds the user IDs already placed, so the first clock in the list wins. A later
  // duplicate is skipped together with its schedule row. next counts merged slots and stops at
  // kUserCapacity.
  std::set<std::uint32_t> taken;
  std::size_t next = 0;
  for (const TabroDeviceData* clock : clocks) {
    const std::size_t slots = clock->users.size() / cd::kUserSlotSize;
    const bool hasSchedule = clock->schedule.size() >= cd::kScheduleSize && cd::schedule::hasSchedule(clock->schedule.data());
    const std::int64_t sourceBase =
        hasSchedule ? cd::dayNumber(clock->schedule[0], clock->schedule[1], clock->schedule[2]) : 0;
    for (std::size_t slot = 0; slot < slots && next < cd::kUserCapacity; ++slot) {
      const std::uint8_t* user = clock->users.data() + slot * cd::kUserSlotSize;
      if (cd::user::isFree(user) || !taken.insert(cd::user::id(user)).second) continue;
      std::copy_n(user, cd::kUserSlotSize, merged.users.data() + next * cd::kUserSlotSize);
      // Copies the name only when the source's attribute table reaches this slot. Otherwise the
      // name stays zeros.
      if ((slot + 1) * cd::kUserNameSize <= clock->userAttributes.size())
        std::copy_n(clock->userAttributes.data() + slot * cd::kUserNameSize, cd::kUserNameSize,
                    merged.userAttributes.data() + next * cd::kUserNameSize);
      std::uint8_t* row = merged.schedule.data() + cd::kScheduleHeaderSize + next * cd::kScheduleDays;
      for (std::size_t j = 0; j < cd::kScheduleDays; ++j) {
        const std::int64_t day = base + static_cast<std::int64_t>(j);
        if (hasSchedule) {
          // Example: sourceBase 40 and merged day 35 give column -5, which sourceDay folds to 2,
          // one week later on the same weekday.
          row[j] = cd::schedule::row(clock->schedule.data(), slot)[sourceDay(day - sourceBase)];
        } else {
          const unsigned weekday = cd::weekday(static_cast<std::uint32_t>(day));
          // Without a source schedule, weekday values 0 and 6 get kNoShift and every other day
          // gets shift value 0.
          row[j] = weekday == 0 || weekday == 6 ? cd::kNoShift : 0;
        }
      }
      ++next;
    }
  }
  return merged;
}

void prepareShiftSettingDownload(ReportContext& context, std::int64_t firstDay) {
  // The workbook starts on the period's first day; it always shows 31 days.
  context.period = {firstDay, 31};
  // The clocks' schedule counts 2000-01-01 as day 1.
  const auto startDay = static_cast<std::uint32_t>(firstDay + 1);
  // The merge lambda captures startDay by value, so the context keeps no reference to firstDay.
  // firstDay counts 2000-01-01 as 0, hence the +1.
  context.merge = [startDay](const std::vector<const TabroDeviceData*>& clocks) { return mergeShiftData(clocks, startDay); };
}

}  // namespace operations
