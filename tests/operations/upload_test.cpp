// SPDX-License-Identifier: GPL-3.0-or-later
// The upload job over simulated clocks: fetch, the reader on a working copy,
// and the write phase that sends only what changed; exchanges are counted
// at the clocks.
#include "operations/upload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>

#include "base/calendar.h"
#include "base/exceptions.h"
#include "base/texts.h"
#include "base/utf.h"
#include "device/protocol.h"
#include "device/tabro_device.h"
#include "engine/dates.h"
#include "engine/readers/upload_failure.h"
#include "engine/upload_workbook.h"
#include "integration/sim_network.h"
#include "operations/report_fixture.h"
#include "platform/local_time.h"
#include "support/temp_dir.h"

namespace {

namespace cd = clockdata;
using operations::ReportContext;
using operations::runReportOperation;
using namespace report_testing;

// A1 holds the version mark the reader checks; row 5 gives shift 1's check-in and a check-out at
// 17:00, and a text such as 7:5 is read as 7:05.
engine_testing::UploadSheetDef attendanceSheet(const std::u16string& checkIn) {
  engine_testing::UploadSheetDef s;
  s.text(0, 0, u"dravo_tabro-v1.0");
  s.text(5, 1, checkIn);
  s.text(5, 2, u"17:00");
  return s;
}

// The download writes the clock's own workbook, so the upload reads it back unchanged; counts are
// reset in between so only the upload's exchanges are seen.
TEST(Upload, AnUnchangedAttendanceWorkbookWritesOnlyTheSettings) {
  Fixture f;
  f.add(0x00006400'00000001ull, 1);
  f.download(operations::kAttendSettingReport);
  const auto before = settingsOf(*f.clocks[0]);
  f.resetAll();
  const auto outcome = f.upload(operations::kAttendSettingUpload);
  EXPECT_TRUE(outcome.written.empty());  // the workbook is read, never rewritten
  auto& clock = *f.clocks[0];
  EXPECT_EQ(count(clock, device::cmd::kWriteSettings), 1u);
  EXPECT_EQ(count(clock, device::cmd::kWriteUsers), 0u);
  EXPECT_EQ(count(clock, device::cmd::kWriteUserAttributes), 0u);
  EXPECT_EQ(count(clock, device::cmd::kWriteSchedule), 0u);
  // Every Disable is matched by an Enable, so the clock is left running.
  EXPECT_EQ(count(clock, device::cmd::kDisable), count(clock, device::cmd::kEnable));
  EXPECT_EQ(settingsOf(clock), before);
}

TEST(Upload, BothClocksOfAGroupReceiveTheNewShiftsButAnIgnoredClockNothing) {
  Fixture f;
  f.add(0x00006400'00000001ull, 1);
  f.add(0x00006400'00000002ull, 2);
  f.add(0x00006400'00000003ull, 3);
  // The index refers to clocks, so the third clock is the one the opener skips.
  f.skipped = {2};
  f.putWorkbook("AttendSetting.xls", {attendanceSheet(u"7:5")});
  const auto outcome = f.upload(operations::kAttendSettingUpload);
  EXPECT_EQ(outcome.fetched, (std::vector<bool>{true, true, false}));
  for (std::size_t i = 0; i < 2; ++i) {
    const auto s = settingsOf(*f.clocks[i]);
    EXPECT_EQ(cd::settings::segmentWord(s.data(), 0, 0), cd::segment::encode(7 * 60 + 5, 17 * 60)) << i;
    EXPECT_EQ(cd::settings::segmentWord(s.data(), 1, 0), 0u) << i;  // the sheet left shift 2 empty
    // The machine number stays the one given to add, 1 and 2.
    EXPECT_EQ(cd::settings::machineNumber(s.data()), i + 1);       // untouched by the sheet
  }
  EXPECT_EQ(count(*f.clocks[2], device::cmd::kWriteSettings), 0u);
  EXPECT_EQ(count(*f.clocks[2], device::cmd::kDisable), 0u);
}

// Row 6, column 3 is cell D7; 75 minutes is out of range, and the file name and message follow the
// language, so the check is repeated for each.
TEST(Upload, AFailingCellIsNamedAndNoClockIsWritten) {
  for (const auto language : {base::kLangEnglish, base::kLangChineseSimplified}) {
    Fixture f;
    f.add(0x00006400'00000001ull, 1);
    auto sheet = attendanceSheet(u"7:00");
    sheet.text(6, 3, u"12:75");
    base::setUiLanguage(language);
    const std::u16string name = base::loadText(base::text::kAttendSettingFile);  // 考勤设置表.xls in Chinese
    f.putWorkbook(base::toUtf8(name).c_str(), {sheet});
    TestJob job;
    try {
      runReportOperation(job, f.context(*operations::uploadPlan(operations::kAttendSettingUpload), true));
      FAIL() << "uploaded";
    } catch (const InfoException& e) {
      EXPECT_EQ(e.message(), language == base::kLangEnglish
                                 ? u"Error while processing tabro file\nAttendSetting.xls: cell D7: not a valid time (hh:mm from 0:00 to 23:59)"
                                 : u"Error while processing tabro file\n" + name + u"：单元格 D7：不是有效的时间（hh:mm，0:00 至 23:59）");
    }
    EXPECT_EQ(count(*f.clocks[0], device::cmd::kWriteSettings), 0u);
  }
}

TEST(Upload, AWorkbookOfAnotherFormatIsNamedAsSuch) {
  Fixture f;
  f.add(0x00006400'00000001ull, 1);
  // The file starts with the zip signature of an .xlsx, which the reader must name as a wrong
  // format.
  std::ofstream(f.dir.path() / "AttendSetting.xls") << "PK\x03\x04 saved as .xlsx";
  TestJob job;
  try {
    runReportOperation(job, f.context(*operations::uploadPlan(operations::kAttendSettingUpload), true));
    FAIL() << "uploaded";
  } catch (const InfoException& e) {
    EXPECT_EQ(e.message(), u"Error while processing tabro file\nAttendSetting.xls: not an Excel 97-2003 workbook (.xls), or a damaged one");
  }
  EXPECT_EQ(count(*f.clocks[0], device::cmd::kWriteSettings), 0u);
}

// No workbook is put into the folder, so the error names the full path of ShiftSetting.xls there.
TEST(Upload, AMissingWorkbookFailsBeforeAnyWrite) {
  Fixture f;
  f.add(0x00006400'00000001ull, 1);
  TestJob job;
  try {
    runReportOperation(job, f.context(*operations::uploadPlan(operations::kShiftSettingUpload), true));
    FAIL() << "uploaded";
  } catch (const InfoException& e) {
    EXPECT_EQ(e.message(), u"Cannot load file '" + base::fromUtf8((f.dir.path() / "ShiftSetting.xls").string()) +
                               u"'. Please make sure if that file exists and you can access it.");
  }
  EXPECT_EQ(count(*f.clocks[0], device::cmd::kWriteSettings), 0u);
}

TEST(Upload, ChangingOneDayOfOneUserSendsOneScheduleChunk) {
  Fixture f;
  f.add(0x00006400'00000001ull, 1);
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(f.clocks[0]->mutex());
    const std::uint8_t* users = f.clocks[0]->block(device::kUsersBlock);
    // Takes the first three occupied slots of the seeded clock, skipping free ones.
    for (std::size_t slot = 0; slot < cd::kUserCapacity && ids.size() < 3; ++slot)
      if (cd::user::id(users + slot * cd::kUserSlotSize) != cd::kFreeUserId) ids.push_back(cd::user::id(users + slot * cd::kUserSlotSize));
  }
  ASSERT_EQ(ids.size(), 3u);
  // The upload places the schedule around today, as the clocks count days.
  const auto today = static_cast<std::uint32_t>(base::dayNumber(platform::localToday()) + 1);
  // The sheet starts two days before today; the row of user k holds 1 + (day + k) % 3, so days
  // differ from their neighbours, and changedDay sets one day of the second user to shift 26.
  auto sheet = [&](int changedDay) {
    engine_testing::UploadSheetDef s;
    s.text(0, 0, u"dravo_tabro-v1.0");
    s.number(2, 3, engine::spreadsheetDaySerial(today - 2));
    for (std::size_t k = 0; k < ids.size(); ++k) {
      s.number(5 + static_cast<int>(k), 0, ids[k]);
      for (int day = 0; day < 31; ++day) s.number(5 + static_cast<int>(k), 3 + day, 1 + (day + k) % 3);
    }
    if (changedDay >= 0) s.number(6, 3 + changedDay, 26);
    return s;
  };
  // The first upload moves the table to its new base date.
  f.putWorkbook("ShiftSetting.xls", {sheet(-1)});
  // The first upload moves the table to its new base, and the counts are then reset, so the second
  // upload counts only the one changed day.
  f.upload(operations::kShiftSettingUpload);
  f.resetAll();
  f.putWorkbook("ShiftSetting.xls", {sheet(17)});
  f.upload(operations::kShiftSettingUpload);
  auto& clock = *f.clocks[0];
  EXPECT_EQ(count(clock, device::cmd::kWriteSchedule), 1u);
  EXPECT_EQ(count(clock, device::cmd::kWriteSettings), 1u);
  EXPECT_EQ(count(clock, device::cmd::kWriteUsers), 0u);
  // The byte is on the clock: user 2's day start + 17 is shift 26 (25 stored).
  std::lock_guard lock(clock.mutex());
  const std::uint8_t* table = clock.block(device::kScheduleBlock);
  const std::uint32_t base = cd::dayNumber(table[0], table[1], table[2]);
  // The new base lies 62 days before today.
  EXPECT_EQ(base, today - 62);
  const std::uint8_t* users = clock.block(device::kUsersBlock);
  for (std::size_t slot = 0; slot < cd::kUserCapacity; ++slot)
    if (cd::user::id(users + slot * cd::kUserSlotSize) == ids[1]) {
      // Offset today - 2 + 17 - base is 77; shifts are stored one lower, so 26 is 25, and day 16
      // with k = 1 is shift 1 + 17 % 3 = 3, stored as 2.
      EXPECT_EQ(table[3 + 100 * slot + (today - 2 + 17 - base)], 25);
      EXPECT_EQ(table[3 + 100 * slot + (today - 2 + 16 - base)], (16 + 1) % 3);
    }
}

TEST(Upload, OneClockRefusingWritesFailsTheUpload) {
  Fixture f;
  f.add(0x00006400'00000001ull, 1);
  clocksim::Faults refuse;
  refuse.refused = {device::cmd::kWriteSettings, device::cmd::kWriteUsers, device::cmd::kWriteUserAttributes,
                    device::cmd::kWriteSchedule};
  // The second clock refuses all four kinds of write, while the first accepts them.
  f.add(0x00006400'00000002ull, 2, refuse);
  f.putWorkbook("AttendSetting.xls", {attendanceSheet(u"7:00")});
  TestJob job;
  try {
    runReportOperation(job, f.context(*operations::uploadPlan(operations::kAttendSettingUpload), true));
    FAIL() << "uploaded";
  } catch (const base::Exception& e) {
    EXPECT_EQ(e.message(), u"Failed to save configuration");
  }
  // The refusing clock was enabled again.
  auto& refusing = *f.clocks[1];
  // Even after a refused write, each Disable on the refusing clock is followed by an Enable.
  EXPECT_EQ(count(refusing, device::cmd::kDisable), count(refusing, device::cmd::kEnable));
}

}  // namespace
