// SPDX-License-Identifier: GPL-3.0-or-later
// The shift workbook: what xlrd sees in it, the 100 blank rows of a clock
// without users, and that it uploads back to the same schedule.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/dates.h"
#include "engine/errors.h"
#include "engine/readers/upload_failure.h"
#include "engine/report_operations.h"
#include "engine_fixture.h"
#include "support/temp_dir.h"
#include "xls_probe.h"

namespace engine {
namespace {

namespace cd = clockdata;
using engine_testing::kXlBlank;
using engine_testing::kXlDate;
using engine_testing::kXlNumber;
using engine_testing::kXlText;

// The download window runs 31 days from this day.
constexpr std::uint32_t kStart = 9000;  // 2024-08-21, a Wednesday

// Users 300 (slot 4, no name record), 7 (slot 1, "Ann"/"Prod") and 55
// (slot 2, "Bo"): per person, slot s's day offset d holds (d + s) % 27 with
// 26 meaning no shift, around a base 40 days before the start.
TabroDeviceData shiftClock() {
  TabroDeviceData d;
  d.clear();
  // Slot and user id pairs; slot 4 gets no name bit below, so user 300 has no name record.
  const std::pair<std::size_t, std::uint32_t> users[] = {{4, 300}, {1, 7}, {2, 55}};
  for (const auto& [slot, id] : users) cd::putU32(d.users.data() + slot * cd::kUserSlotSize, id);
  d.userAttributes.assign(cd::kUserCapacity * cd::kUserNameSize, 0);
  cd::putU32(d.users.data() + 1 * cd::kUserSlotSize + 4, cd::user::kNameBit);
  cd::putU32(d.users.data() + 2 * cd::kUserSlotSize + 4, cd::user::kNameBit);
  cd::putText(d.userAttributes.data() + 1 * cd::kUserNameSize + cd::user_name::kName, 4, u"Ann");
  cd::putText(d.userAttributes.data() + 1 * cd::kUserNameSize + cd::user_name::kDepartment, 4, u"Prod");
  cd::putText(d.userAttributes.data() + 2 * cd::kUserNameSize + cd::user_name::kName, 4, u"Bo");
  // Every day starts as kNoShift; the first three bytes then hold the base date as year - 2000,
  // month and day.
  d.schedule.assign(cd::kScheduleSize, cd::kNoShift);
  const ClockTime base = clockDay(kStart - 40);
  d.schedule[0] = static_cast<std::uint8_t>(base.year - 2000);
  d.schedule[1] = static_cast<std::uint8_t>(base.month);
  d.schedule[2] = static_cast<std::uint8_t>(base.day);
  for (const auto& [slot, id] : users)
    for (std::size_t day = 0; day < 100; ++day) {
      // Slot s keeps 100 days at offset 3 + 100 * s; slot 1, day 0 holds 1, and slot 4, day 22
      // gives 26, which is stored as kNoShift.
      const std::size_t v = (day + slot) % 27;
      d.schedule[3 + 100 * slot + day] = v == 26 ? cd::kNoShift : static_cast<std::uint8_t>(v);
    }
  return d;
}

class ShiftWorkbookTest : public engine_testing::EngineTest {
 protected:
  // Binds the clock, downloads the 31 days from kStart, saves the work file and reads it back with
  // xlrd.
  engine_testing::XlrdBook download(TabroDeviceData& d) {
    session.bind(d);
    EXPECT_EQ(downloadShiftSetting(session, fs, engine_testing::runDates(kStart, 31)), 0);
    const auto path = dir.path() / "ShiftSetting.xls";
    std::ofstream out(path, std::ios::binary);
    EXPECT_TRUE(fs.saveToStream(u"work_file", out));
    out.close();
    return engine_testing::readWithXlrd(path);
  }
  testing_support::TempDir dir;
};

TEST_F(ShiftWorkbookTest, EmployeesInIdOrderWithTheirShiftsAndLiveWeekdays) {
  TabroDeviceData d = shiftClock();
  const auto book = download(d);
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 1u);
  const auto& cells = book.sheets[0].cells;
  EXPECT_EQ(book.sheets[0].name, "员工排班表");
  EXPECT_EQ(cells.at({0, 0}).value, "dravo_tabro-v1.0");
  EXPECT_EQ(cells.at({2, 3}).type, kXlDate);
  EXPECT_EQ(cells.at({2, 3}).value, "2024-8-21 0:0:0");
  const char* const weekdays[] = {"日", "一", "二", "三", "四", "五", "六"};
  for (int day = 0; day < 31; ++day) {
    const ClockTime date = clockDay(kStart + day);
    EXPECT_EQ(cells.at({3, 3 + day}).value, std::to_string(date.day) + ".0") << day;
    // The first day is a Wednesday, so day d shows weekday (3 + d) % 7.
    EXPECT_EQ(cells.at({4, 3 + day}).value, weekdays[(3 + day) % 7]) << day;  // a Wednesday first
  }
  // Rows come in id order, not slot order: 7, 55, then 300.
  const std::pair<std::size_t, std::uint32_t> order[] = {{1, 7}, {2, 55}, {4, 300}};
  for (int k = 0; k < 3; ++k) {
    const int row = 5 + k;
    const auto [slot, id] = order[k];
    EXPECT_EQ(cells.at({row, 0}).value, std::to_string(id) + ".0");
    for (int day = 0; day < 31; ++day) {
      // The base lies 40 days before kStart, so window day d is schedule day 40 + d. Slot 1, day 0
      // gives 41 % 27 = 14, shown as 15; slot 4, day 9 gives 53 % 27 = 26, a blank.
      const std::size_t v = (40 + day + slot) % 27;
      // A day without shift is a blank cell.
      const engine_testing::XlrdCell shown =
          v == 26 ? engine_testing::XlrdCell{kXlBlank, "''"} : engine_testing::XlrdCell{kXlNumber, std::to_string(v + 1) + ".0"};
      EXPECT_EQ(cells.at({row, 3 + day}), shown) << id << " " << day;
    }
  }
  EXPECT_EQ(cells.at({5, 1}).value, "Ann");
  EXPECT_EQ(cells.at({5, 2}).value, "Prod");
  EXPECT_EQ(cells.at({6, 1}).value, "Bo");
  // Bo has no department, and user 300 has no name record, so both cells are blank; row 8 has no
  // cells because only three users exist.
  EXPECT_EQ(cells.at({6, 2}).type, kXlBlank);
  EXPECT_EQ(cells.at({7, 1}).type, kXlBlank);
  EXPECT_EQ(cells.count({8, 0}), 0u);
}

TEST_F(ShiftWorkbookTest, AClockWithoutUsersGivesAHundredBlankRows) {
  TabroDeviceData d;
  d.clear();
  const auto book = download(d);
  ASSERT_EQ(book.error, "");
  int lastRow = 0;
  for (const auto& [at, cell] : book.sheets[0].cells) {
    lastRow = std::max(lastRow, at.first);
    if (at.first >= 5) {
      EXPECT_EQ(cell.type, kXlBlank);
    }
  }
  // With no users, rows 5 to 104 are 100 blank rows, and column 33 is the last of the 31 day
  // columns starting at 3.
  EXPECT_EQ(lastRow, 104);
  EXPECT_EQ(book.sheets[0].cells.count({104, 33}), 1u);
}

TEST_F(ShiftWorkbookTest, UploadsBackToTheSameShifts) {
  TabroDeviceData d = shiftClock();
  download(d);
  session.bind(d);
  const TabroDeviceData before = d;
  // After the upload the schedule is rebased: its stored base becomes kStart - 62.
  ASSERT_EQ(uploadShiftSetting(session, fs, engine_testing::runDatesOn(kStart)), 0);
  const std::uint32_t base = cd::dayNumber(d.schedule[0], d.schedule[1], d.schedule[2]);
  EXPECT_EQ(base, kStart - 62);
  // The same shift on every day of the window, now stored for each day.
  TabroDeviceData copy = before;
  // For each window day and slot, the shift is read from the old copy and then from the uploaded
  // data, which must agree both through personalShift and at the rebased offset day - base.
  for (std::uint32_t day = kStart; day < kStart + 31; ++day)
    for (std::size_t slot : {1, 2, 4}) {
      session.bind(copy);
      const std::uint8_t was = session.clock().personalShift(static_cast<std::uint32_t>(slot), day);
      session.bind(d);
      EXPECT_EQ(session.clock().personalShift(static_cast<std::uint32_t>(slot), day), was) << slot << " " << day;
      EXPECT_EQ(d.schedule[3 + 100 * slot + (day - base)], was);
    }
  // The session is unbound at the end, so it no longer refers to the local clock data.
  session.unbind();
}

}  // namespace
}  // namespace engine
