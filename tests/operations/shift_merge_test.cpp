// SPDX-License-Identifier: GPL-3.0-or-later
// The merged image behind a group's shift workbook, and the workbook itself
// downloaded from two simulated clocks.
#include "operations/shift_merge.h"

#include <gtest/gtest.h>

#include "base/texts.h"
#include "engine/xls_probe.h"
#include "integration/sim_network.h"
#include "support/temp_dir.h"

namespace {

namespace cd = clockdata;

// Builds an image for mergeShiftData: ids fill the first slots in order, and tag goes into byte 19
// of each slot, the first attribute byte of each slot and settings[12], so a merged result tells
// which source each record came from.
TabroDeviceData clockWith(std::vector<std::uint32_t> ids, std::uint32_t scheduleBase, std::uint8_t tag) {
  TabroDeviceData d;
  d.clear();
  d.userAttributes.assign(cd::kUserCapacity * cd::kUserNameSize, 0);
  for (std::size_t slot = 0; slot < ids.size(); ++slot) {
    cd::putU32(d.users.data() + slot * cd::kUserSlotSize, ids[slot]);
    d.users[slot * cd::kUserSlotSize + 19] = tag;  // tells whose record was taken
    d.userAttributes[slot * cd::kUserNameSize] = tag;
  }
  d.schedule.assign(cd::kScheduleSize, cd::kNoShift);
  if (scheduleBase == 0) {
    d.schedule[0] = 100;  // no schedule
  } else {
    // Year is the largest whose January 1 is not after scheduleBase, month likewise within that
    // year, and the day is the offset into the month plus 1, so dayNumber of the first three bytes
    // gives scheduleBase back.
    unsigned year = 0;
    while (cd::dayNumber(year + 1, 1, 1) <= scheduleBase) ++year;
    unsigned month = 1;
    while (month < 12 && cd::dayNumber(year, month + 1, 1) <= scheduleBase) ++month;
    d.schedule[0] = static_cast<std::uint8_t>(year);
    d.schedule[1] = static_cast<std::uint8_t>(month);
    d.schedule[2] = static_cast<std::uint8_t>(scheduleBase - cd::dayNumber(year, month, 1) + 1);
    // Day d of slot s holds d (so a byte tells which source day it came from).
    for (std::size_t slot = 0; slot < ids.size(); ++slot)
      for (std::size_t day = 0; day < 100; ++day) d.schedule[3 + 100 * slot + day] = static_cast<std::uint8_t>(day);
  }
  d.settings[12] = tag;
  return d;
}

TEST(ShiftMerge, UsersOnceFirstClockWinsSchedulesOnTheNewBase) {
  constexpr std::uint32_t kStart = 9000;
  // The merged base is kStart - 63 (checked below), so a's table starts 5 days later; slot 0 holds
  // the free id, which leaves 10 and 20 as a's users.
  const TabroDeviceData a = clockWith({cd::kFreeUserId, 10, 20}, kStart - 63 + 5, 1);  // 5 days after the merged base
  const TabroDeviceData b = clockWith({20, 30}, 0, 2);                                   // no schedule
  const TabroDeviceData m = operations::mergeShiftData({&a, &b}, kStart);
  EXPECT_EQ(cd::dayNumber(m.schedule[0], m.schedule[1], m.schedule[2]), kStart - 63);
  // Settings come from the first clock, whose tag is 1.
  EXPECT_EQ(m.settings[12], 1);
  ASSERT_EQ(m.users.size(), cd::kUserCapacity * cd::kUserSlotSize);
  // User 20 is on both clocks but is taken once, from the first (tag 1); 30 follows in slot 2 with
  // b's tag.
  const std::uint32_t ids[] = {10, 20, 30};
  const std::uint8_t tags[] = {1, 1, 2};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(cd::user::id(m.users.data() + i * cd::kUserSlotSize), ids[i]);
    EXPECT_EQ(m.users[i * cd::kUserSlotSize + 19], tags[i]);
    EXPECT_EQ(m.userAttributes[i * cd::kUserNameSize], tags[i]);
  }
  // The slot after the three merged users stays free.
  EXPECT_TRUE(cd::user::isFree(m.users.data() + 3 * cd::kUserSlotSize));
  // User 10: merged day j is source day j - 5, moved on by a week below 0
  // and back by weeks past 99.
  const std::uint8_t* row = m.schedule.data() + 3;
  // For example merged day 2 would read source day -3, so it reads day 4, a week later.
  for (int j = 0; j < 100; ++j) {
    int d = j - 5;
    if (d < 0) d += 7;
    if (d > 99) d -= 7;
    EXPECT_EQ(row[j], d) << j;
  }
  // User 30 came from a clock without schedule: weekdays shift 1, weekends none.
  const std::uint8_t* fill = m.schedule.data() + 3 + 200;
  for (int j = 0; j < 100; ++j) {
    const unsigned weekday = cd::weekday(kStart - 63 + j);
    EXPECT_EQ(fill[j], weekday == 0 || weekday == 6 ? 0xFF : 0) << j;
  }
}

// The first clock fills all 1000 slots with ids 1 to 1000, so none of the second clock's users
// fits, and the last slot still holds 1000.
TEST(ShiftMerge, StopsAtAThousandUsers) {
  std::vector<std::uint32_t> first, second;
  for (std::uint32_t i = 0; i < 1000; ++i) first.push_back(i + 1);
  for (std::uint32_t i = 0; i < 10; ++i) second.push_back(5000 + i);
  const TabroDeviceData a = clockWith(first, 0, 1), b = clockWith(second, 0, 2);
  const TabroDeviceData m = operations::mergeShiftData({&a, &b}, 9000);
  EXPECT_EQ(cd::user::id(m.users.data() + 999 * cd::kUserSlotSize), 1000u);
}

TEST(ShiftMerge, AGroupsWorkbookListsEveryEmployeeOnce) {
  base::setUiLanguage(base::kLangEnglish);
  testing_support::SimNetwork net;
  testing_support::TempDir dir;
  std::vector<std::shared_ptr<clocksim::Clock>> clocks;
  for (std::uint16_t machine : {1, 2}) {
    clocksim::ClockOptions o;
    // The two clocks differ only in their last byte, the machine number.
    o.uniqueId = 0x00006400'00000000ull + machine;
    o.machineId = machine;
    auto clock = std::make_shared<clocksim::Clock>(o);
    clocksim::SeedOptions seed;
    seed.users = 20 + 10 * machine;  // the same IDs, the second clock has ten more
    seed.days = 2;
    clock->generate(seed);
    net.addClock(clock);
    clocks.push_back(clock);
  }
  operations::ReportContext c;
  const auto plan = *operations::downloadPlan(operations::kShiftSettingReport);
  c.folder = dir.path();
  c.dataFlags = plan.dataFlags;
  c.items = plan.items;
  for (const auto& clock : clocks) {
    config::ClockRecord r;
    r.unique_id = clock->options().uniqueId;
    c.clocks.push_back(r);
  }
  // The result of verifyPassword is not checked here.
  c.openClock = [&net](const config::ClockRecord& r, jobs::BasicJob&) {
    auto device = openClock(net.connect(r.unique_id));
    device->verifyPassword(0);
    return device;
  };
  c.cacheFile = [&dir](const config::ClockRecord& r) { return dir.path() / ("cache-" + std::to_string(r.unique_id)); };
  operations::prepareShiftSettingDownload(c, 8999);  // the clocks' day 9000
  // The smallest job the report run needs: never canceled, no progress kept, every box answered
  // with 2.
  struct Job : jobs::BasicJob {
    void setProgress(const char16_t*, float) override {}
    int showMessage(const std::u16string&, const std::u16string&, unsigned) override { return 2; }
    bool isCanceled() override { return false; }
    std::function<void()> setCancelHandler(std::function<void()> h) override {
      std::swap(h, handler);
      return h;
    }
    std::function<void()> handler;
    void dispatch(std::unique_ptr<jobs::IDispatchRecord>) override {}
  } job;
  const auto outcome = operations::runReportOperation(job, c);
  // The whole group gives one workbook, not one per clock.
  ASSERT_EQ(outcome.written.size(), 1u);
  const auto book = engine_testing::readWithXlrd(outcome.written[0]);
  ASSERT_EQ(book.error, "");
  std::set<std::string> ids;
  std::size_t rows = 0;
  // From row 5 on, column 0 holds one employee id per row; counting rows and distinct ids
  // separately shows that no id appears twice and none is missing.
  for (const auto& [at, cell] : book.sheets[0].cells)
    if (at.first >= 5 && at.second == 0) {
      ids.insert(cell.value);
      ++rows;
    }
  std::set<std::uint32_t> expected;
  // The set removes the ids both clocks share, leaving 40 expected rows.
  for (const auto& clock : clocks) {
    std::lock_guard lock(clock->mutex());
    const std::uint8_t* users = clock->block(device::kUsersBlock);
    for (std::size_t slot = 0; slot < cd::kUserCapacity; ++slot)
      if (!cd::user::isFree(users + slot * cd::kUserSlotSize)) expected.insert(cd::user::id(users + slot * cd::kUserSlotSize));
  }
  EXPECT_EQ(rows, expected.size());
  EXPECT_EQ(ids.size(), expected.size());
  EXPECT_EQ(book.sheets[0].cells.at({2, 3}).value, "2024-8-21 0:0:0");
}

}  // namespace
