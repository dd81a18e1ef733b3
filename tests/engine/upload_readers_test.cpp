// SPDX-License-Identifier: GPL-3.0-or-later
// The attendance-settings and shift-schedule upload readers, over hand-made
// workbooks and over the engine's own downloads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/dates.h"
#include "engine/errors.h"
#include "engine/readers/upload_failure.h"
#include "engine/report_operations.h"
#include "engine_fixture.h"
#include "upload_workbook.h"

namespace engine {
namespace {

namespace cd = clockdata;
using engine_testing::EngineTest;
using engine_testing::UploadSheetDef;

// The readers accept a sheet only when A1 holds exactly this text.
constexpr char16_t kMarker[] = u"dravo_tabro-v1.0";
// shiftSheet writes day number N as serial kSerialOfDayOne - 1 + N, so day one is serial 36526.
constexpr double kSerialOfDayOne = 36526;

// A clock whose settings the attendance sheet can show exactly.
TabroDeviceData settingsClock() {
  TabroDeviceData d;
  // Clearing first means every segment, switch and bell not set below starts from the cleared
  // state.
  d.clear();
  std::uint8_t* s = d.settings.data();
  // Shift 1 gets three segments, 8:00-12:00, 13:00-17:30 and 18:00-20:00; -1 in later lines marks
  // a missing check-in or check-out.
  cd::settings::setSegmentWord(s, 0, 0, cd::segment::encode(8 * 60, 12 * 60));
  cd::settings::setSegmentWord(s, 0, 1, cd::segment::encode(13 * 60, 17 * 60 + 30));
  cd::settings::setSegmentWord(s, 0, 2, cd::segment::encode(18 * 60, 20 * 60));
  cd::settings::setSegmentWord(s, 1, 0, cd::segment::encode(22 * 60, 6 * 60));  // overnight
  cd::settings::setSegmentWord(s, 2, 0, cd::segment::encode(9 * 60, -1));
  cd::settings::setSegmentWord(s, 2, 1, cd::segment::encode(-1, 18 * 60));
  cd::settings::setSegmentWord(s, 3, 1, cd::segment::encode(-1, 16 * 60));
  for (std::uint8_t i = 0; i < 24; ++i) {
    // The first six state switches are present, each with its own hour, minute and state; the
    // other eighteen are absent with zero fields.
    const cd::settings::StateSwitch sw{i < 6, static_cast<std::uint8_t>(i < 6 ? 7 + i : 0),
                                       static_cast<std::uint8_t>(i < 6 ? 5 * i : 0), static_cast<std::uint8_t>(i < 6 ? i + 1 : 0)};
    cd::putU32(s + cd::settings::kStateSwitches + 4 * i, cd::settings::encodeStateSwitch(sw));
    const std::uint8_t lengths[] = {3, 5, 10, 15, 20, 30, 45, 60, 25};
    // The fifth field is the bell length from lengths[i % 9], so bell 1 holds 5 seconds, which a
    // blank length cell must leave in place.
    cd::settings::setBell(s, i, {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(59 - i), static_cast<std::uint8_t>(i % 3), 0,
                                 lengths[i % 9], static_cast<std::uint8_t>(i * 5 & 0x7F)});
  }
  return d;
}

class UploadTest : public EngineTest {
 public:
  // The upload readers read the workbook from the file named work_file.
  void put(const std::vector<UploadSheetDef>& sheets) {
    const auto bytes = engine_testing::uploadWorkbook(sheets);
    fs.put(u"work_file", bytes.data(), bytes.size());
  }
  int uploadSettings(TabroDeviceData& d, const std::vector<UploadSheetDef>& sheets) {
    put(sheets);
    // The reader writes into whatever clock is bound, so each call binds the clock the test later
    // inspects.
    session.bind(d);
    return uploadAttendSetting(session, fs, engine_testing::runDates());
  }
  // A sheet with only the marker, which the other cells of each test build on.
  static UploadSheetDef marked() {
    UploadSheetDef s;
    s.text(0, 0, kMarker);
    return s;
  }
};

// --- attendance settings ---------------------------------------------------------

TEST_F(UploadTest, ADownloadedAttendanceSheetUploadsBackUnchanged) {
  TabroDeviceData d = settingsClock();
  const auto before = d.settings;
  session.bind(d);
  // The download writes work_file, which the upload then reads back, so this checks that the two
  // agree on every field settingsClock sets.
  ASSERT_EQ(downloadAttendSetting(session, fs, engine_testing::runDates()), 0);
  session.bind(d);
  ASSERT_EQ(uploadAttendSetting(session, fs, engine_testing::runDates()), 0);
  EXPECT_EQ(d.settings, before);
  EXPECT_EQ(session.lastUploadFailure().problem, UploadProblem::kNone);
  // A successful upload ends with a 100 percent status.
  EXPECT_EQ(ui.statuses.back().percent, 100);
}

TEST_F(UploadTest, TheMarkerMustBeExactlyInA1OfSomeSheet) {
  struct Case {
    std::vector<UploadSheetDef> sheets;
    int code;
  };
  UploadSheetDef trailing;
  trailing.text(0, 0, u"dravo_tabro-v1.0 ");
  UploadSheetDef upper;
  upper.text(0, 0, u"DRAVO_TABRO-V1.0");
  UploadSheetDef elsewhere;
  elsewhere.text(0, 1, kMarker);
  UploadSheetDef other;
  other.name = u"Notes";
  other.text(0, 0, u"my notes");
  UploadSheetDef good = marked();
  good.text(5, 1, u"7:45");
  // Trailing blank, changed case, the marker in B1 and an empty sheet are all refused; the marker
  // sheet may come before or after a sheet without one.
  const std::vector<Case> cases = {
      {{trailing}, kErrNotWorkbook}, {{upper}, kErrNotWorkbook}, {{elsewhere}, kErrNotWorkbook},
      {{UploadSheetDef{}}, kErrNotWorkbook}, {{other, good}, 0},  // an extra sheet in front is passed over
      {{good, other}, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    TabroDeviceData d = settingsClock();
    const auto before = d.settings;
    EXPECT_EQ(uploadSettings(d, cases[i].sheets), cases[i].code);
    if (cases[i].code != 0) {
      EXPECT_EQ(d.settings, before);
      EXPECT_EQ(session.lastUploadFailure().problem, UploadProblem::kMarker);
      // A marker failure always points at A1, whichever sheet was tried.
      EXPECT_EQ(cellName(session.lastUploadFailure().location), "A1");
    } else {
      // B6 is shift 1's first check-in; with no C6 the check-out comes out as -1, so the uploaded
      // sheet replaces the setting rather than merging with the clock's 12:00.
      EXPECT_EQ(cd::settings::segmentWord(d.settings.data(), 0, 0), cd::segment::encode(7 * 60 + 45, -1));
    }
  }
}

TEST_F(UploadTest, AFileOfAnotherFormatIsNamedAsSuch) {
  const std::string zip = "PK\x03\x04 an .xlsx saved under the old name";
  for (int k = 0; k < 2; ++k) {
    // k = 1: a compound file cut short.
    std::vector<std::uint8_t> bytes(zip.begin(), zip.end());
    if (k == 1) {
      bytes = engine_testing::uploadWorkbook({marked()});
      bytes.resize(700);
    }
    fs.put(u"work_file", bytes.data(), bytes.size());
    TabroDeviceData d = settingsClock();
    const auto before = d.settings;
    session.bind(d);
    EXPECT_NE(uploadAttendSetting(session, fs, engine_testing::runDates()), 0);
    EXPECT_EQ(session.lastUploadFailure().problem, UploadProblem::kFormat) << k;
    EXPECT_EQ(d.settings, before);
  }
}

TEST_F(UploadTest, TimeCellsAcceptNumbersAndHourColonMinuteTexts) {
  struct Case {
    bool text;
    std::u16string value;
    double number;
    int minutes;  // -1: rejected with -8
  };
  // Texts need digits on both sides of one colon, hours 0-23 and minutes 0-59; a leading blank is
  // allowed. Numbers must lie in [0, 1).
  const std::vector<Case> cases = {
      {true, u"8:5", 0, 8 * 60 + 5},        {true, u"08:05", 0, 8 * 60 + 5},  {true, u" 23:59", 0, 23 * 60 + 59},
      {true, u"0:00", 0, 0},                {true, u"24:00", 0, -1},          {true, u"08:60", 0, -1},
      {true, u"0805", 0, -1},               {true, u":30", 0, -1},            {true, u"8:", 0, -1},
      {true, u"abc", 0, -1},                {true, u"-1:30", 0, -1},          {false, u"", 0.3541666, 8 * 60 + 30},
      {false, u"", 0.5, 12 * 60},           {false, u"", 0.99999, 23 * 60 + 59}, {false, u"", 1.25, -1},
      {false, u"", -0.1, -1},               {false, u"", 45000.5, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value.begin(), c.value.end()) + " " + std::to_string(c.number));
    TabroDeviceData d = settingsClock();
    const auto before = d.settings;
    UploadSheetDef s = marked();
    // The check-out of shift 3's first segment (D7 is row 6, column 3).
    s.text(6, 1, u"8:00");
    if (c.text) s.text(6, 2, c.value);
    else s.number(6, 2, c.number);
    const int code = uploadSettings(d, {s});
    if (c.minutes < 0) {
      // A rejected time fails before anything is stored, so the settings stay as they were.
      EXPECT_EQ(code, kErrBadCell);
      EXPECT_EQ(session.lastUploadFailure().problem, UploadProblem::kTime);
      EXPECT_EQ(cellName(session.lastUploadFailure().location), "C7");
      EXPECT_EQ(d.settings, before);
    } else {
      // 8:00 to a check-out at or before it is a wrap; 8:00 - 8:00 is refused.
      const bool valid = c.minutes != 8 * 60;
      EXPECT_EQ(code, valid ? 0 : kErrBadShift);
      if (valid) {
        // Shift 2 is index 1 in the settings image.
        EXPECT_EQ(cd::settings::segmentWord(d.settings.data(), 1, 0), cd::segment::encode(8 * 60, c.minutes));
      }
    }
  }
}

TEST_F(UploadTest, ShiftsMustFormAValidShift) {
  struct Case {
    std::vector<std::pair<int, std::u16string>> times;  // column, time of shift 1
    bool valid;
  };
  // Columns 1-2, 3-4 and 5-6 are the check-in and check-out of the three segments; the third pair
  // is the overtime.
  const std::vector<Case> cases = {
      {{{1, u"22:00"}, {2, u"6:00"}}, true},                                // one overnight wrap
      {{{1, u"20:00"}, {2, u"23:00"}, {3, u"1:00"}, {4, u"3:00"}}, true},  // wrap between the segments
      {{{1, u"22:00"}, {2, u"2:00"}, {3, u"1:00"}, {4, u"3:00"}}, false},  // a second wrap
      {{{1, u"8:00"}, {2, u"8:00"}}, false},                                // check-out equal to check-in
      {{{1, u"8:00"}, {4, u"17:00"}}, true},                                // one span
      {{{1, u"8:00"}, {3, u"13:00"}}, false},                               // two lone check-ins
      {{{5, u"18:00"}}, false},                                             // overtime without check-out
      {{{5, u"18:00"}, {6, u"20:00"}}, false},                              // overtime alone
      {{{2, u"12:00"}}, true},                                              // one check-out
      {{{1, u"8:00"}, {2, u"12:00"}, {3, u"13:00"}, {4, u"8:00"}}, false},  // 24 hours
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    TabroDeviceData d = settingsClock();
    const auto before = d.settings;
    UploadSheetDef s = marked();
    // Row 7 is the third shift row, and a failed shift reports 3 as its location instead of a
    // cell.
    for (const auto& [column, t] : cases[i].times) s.text(7, column, t);  // shift 3
    const int code = uploadSettings(d, {s});
    if (cases[i].valid) {
      EXPECT_EQ(code, 0);
    } else {
      EXPECT_EQ(code, kErrBadShift);
      EXPECT_EQ(session.lastUploadFailure().problem, UploadProblem::kShift);
      EXPECT_EQ(session.lastUploadFailure().location, 3u);
      EXPECT_EQ(d.settings, before);
    }
  }
}

TEST_F(UploadTest, StateSwitchesAndBellsReadTheirTexts) {
  TabroDeviceData d = settingsClock();
  UploadSheetDef s = marked();
  // Column 8 holds a state switch's time and column 9 its state text.
  s.text(5, 8, u"7:30");
  s.text(5, 9, u" 下午 上班 ");  // blanks do not count
  s.text(6, 8, u"9:00");
  s.text(6, 9, u"午休");         // unknown state: none
  // Columns 11 to 13 are a bell's time, length and output mode; 0.25 of a day is 6:00.
  s.number(5, 11, 0.25);
  s.text(5, 12, u"1 分");
  s.text(5, 13, u"内/外");
  // Columns 14 to 20 are the weekday marks; O6 and U6 set bits 0 and 6, giving the 0x41 checked
  // below.
  s.text(5, 14, u"√");
  s.text(5, 20, u" √ ");
  s.blank(5, 15);
  s.text(6, 11, u"12:00");
  // A blank length keeps the clock's value, while the blank weekday cells of that row clear bell
  // 1's weekdays to 0.
  s.blank(6, 12);  // keeps the clock's 5 seconds
  ASSERT_EQ(uploadSettings(d, {s}), 0);
  const std::uint8_t* img = d.settings.data();
  const auto sw0 = cd::settings::stateSwitch(img, 0);
  EXPECT_TRUE(sw0.present);
  EXPECT_EQ(sw0.hour, 7);
  EXPECT_EQ(sw0.minute, 30);
  EXPECT_EQ(sw0.state, 3);
  EXPECT_EQ(cd::settings::stateSwitch(img, 1).state, 0);
  // Switch 2 was present in settingsClock, so an empty sheet row clears it.
  EXPECT_FALSE(cd::settings::stateSwitch(img, 2).present);  // the row was left empty
  const auto b0 = cd::settings::bell(img, 0);
  EXPECT_EQ(b0.hour, 6);
  EXPECT_EQ(b0.minute, 0);
  EXPECT_EQ(b0.seconds, 60);
  EXPECT_EQ(b0.output, 2);
  EXPECT_EQ(b0.weekdays, 0x41);
  const auto b1 = cd::settings::bell(img, 1);
  EXPECT_EQ(b1.seconds, 5);
  EXPECT_EQ(b1.weekdays, 0);

  struct Bad {
    int column;
    bool text;
    std::u16string value;
    UploadProblem problem;
    const char* cell;
  };
  // Lengths, output modes and weekdays are read only as texts here; the number 1 placed in M6 or
  // U6 is refused.
  const std::vector<Bad> bad = {
      {12, true, u"7秒", UploadProblem::kBellLength, "M6"},  {12, false, u"", UploadProblem::kBellLength, "M6"},
      {13, true, u"both", UploadProblem::kOutputMode, "N6"}, {14, true, u"x", UploadProblem::kWeekday, "O6"},
      {20, false, u"", UploadProblem::kWeekday, "U6"},       {11, true, u"noon", UploadProblem::kTime, "L6"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.cell);
    TabroDeviceData fresh = settingsClock();
    const auto before = fresh.settings;
    UploadSheetDef t = marked();
    if (b.text) t.text(5, b.column, b.value);
    else t.number(5, b.column, 1);
    // Each bad cell is reported by its own cell name and leaves the settings untouched.
    EXPECT_EQ(uploadSettings(fresh, {t}), kErrBadCell);
    EXPECT_EQ(session.lastUploadFailure().problem, b.problem);
    EXPECT_EQ(cellName(session.lastUploadFailure().location), b.cell);
    EXPECT_EQ(fresh.settings, before);
  }
}

TEST(UploadCellName, NamesColumnsLikeASpreadsheet) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "A1"}, {6 * 65536 + 3, "D7"}, {25, "Z1"}, {26, "AA1"}, {33, "AH1"}, {104 * 65536 + 255, "IV105"}, {65535u * 65536, "A65536"}};
  for (const auto& [location, name] : cases) EXPECT_EQ(cellName(location), name);
}

// --- shift schedule -----------------------------------------------------------------

constexpr std::uint32_t kToday = 9000;  // 2024-08-21

// Three users (IDs 11, 22, 33 in slots 0, 2, 5) and an old schedule based
// 70 days before today, each user's day d holding shift (d + slot) % 24.
TabroDeviceData scheduleClock() {
  TabroDeviceData d = settingsClock();
  const std::pair<std::size_t, std::uint32_t> users[] = {{0, 11}, {2, 22}, {5, 33}};
  // A user slot begins with its 32-bit ID; slots 1, 3 and 4 keep the cleared ID.
  for (const auto& [slot, id] : users) cd::putU32(d.users.data() + slot * cd::kUserSlotSize, id);
  // Bytes 0-2 hold the base date as year - 2000, month and day; each slot then owns 100 day bytes
  // starting at 3 + 100 * slot.
  d.schedule.assign(cd::kScheduleSize, cd::kNoShift);
  const ClockTime base = clockDay(kToday - 70);
  d.schedule[0] = static_cast<std::uint8_t>(base.year - 2000);
  d.schedule[1] = static_cast<std::uint8_t>(base.month);
  d.schedule[2] = static_cast<std::uint8_t>(base.day);
  for (const auto& [slot, id] : users)
    for (std::size_t day = 0; day < 100; ++day) d.schedule[3 + 100 * slot + day] = static_cast<std::uint8_t>((day + slot) % 24);
  return d;
}

// Maps a day number to the slot's byte through the stored base date; the day must lie within the
// 100 days from the base.
std::uint8_t scheduled(const TabroDeviceData& d, std::size_t slot, std::uint32_t day) {
  const std::uint32_t base = cd::dayNumber(d.schedule[0], d.schedule[1], d.schedule[2]);
  return d.schedule[3 + 100 * slot + (day - base)];
}

UploadSheetDef shiftSheet(std::int64_t startOffset) {
  UploadSheetDef s;
  s.text(0, 0, kMarker);
  // D3 holds the first uploaded day as a serial; offset 0 gives 36525 + 9000 = 45525.
  s.number(2, 3, kSerialOfDayOne - 1 + static_cast<double>(static_cast<std::int64_t>(kToday) + startOffset));
  return s;
}

class ShiftUploadTest : public UploadTest {
 public:
  int upload(TabroDeviceData& d, const UploadSheetDef& s) {
    put({s});
    session.bind(d);
    // The window check and the new base are measured from kToday.
    return uploadShiftSetting(session, fs, engine_testing::runDatesOn(kToday));
  }
};

TEST_F(ShiftUploadTest, TheStartDateMustLieInTheWindow) {
  // The start day may lie from 62 days before today to 6 days after it; -63 and 7 fall outside.
  const std::vector<std::pair<std::int64_t, bool>> cases = {{-63, false}, {-62, true}, {0, true}, {6, true}, {7, false}};
  for (const auto& [offset, ok] : cases) {
    SCOPED_TRACE(offset);
    TabroDeviceData d = scheduleClock();
    const auto before = d.schedule;
    EXPECT_EQ(upload(d, shiftSheet(offset)), ok ? 0 : kErrScheduleWindow);
    if (!ok) {
      EXPECT_EQ(d.schedule, before);
      // A refused start date is reported at D3 and leaves the schedule as it was.
      EXPECT_EQ(cellName(session.lastUploadFailure().location), "D3");
    }
  }
  // Missing, text or outside the century.
  for (int k = 0; k < 3; ++k) {
    TabroDeviceData d = scheduleClock();
    UploadSheetDef s = shiftSheet(0);
    if (k == 0) s.cells.erase({2, 3});
    if (k == 1) s.text(2, 3, u"2024-08-22");
    // Serial 100 lies far before the accepted range.
    if (k == 2) s.number(2, 3, 100.0);
    EXPECT_EQ(upload(d, s), kErrScheduleWindow) << k;
  }
}

TEST_F(ShiftUploadTest, RebuildsTheScheduleAroundTheUploadedDays) {
  TabroDeviceData d = scheduleClock();
  const TabroDeviceData old = d;
  UploadSheetDef s = shiftSheet(-3);
  // Columns 3 to 33 are the 31 uploaded days from the start date; every fourth day is left blank.
  s.number(5, 0, 22);  // slot 2: shifts 1..26 and blanks
  for (int day = 0; day < 31; ++day)
    if (day % 4 != 3) s.number(5, 3 + day, 1 + day % 26);
  // An ID may be given as text.
  s.text(6, 0, u"11");  // slot 0: every day blank
  for (int day = 0; day < 31; ++day) s.blank(6, 3 + day);
  s.number(7, 0, 4444);  // not on this clock: ignored
  s.number(7, 3, 5);
  s.blank(8, 0);        // a row without user: its days are not read
  s.text(8, 3, u"junk");
  ASSERT_EQ(upload(d, s), 0);

  // The rebuilt table always starts 62 days before today, whatever the old base was.
  const std::uint32_t base = kToday - 62;
  const ClockTime date = clockDay(base);
  EXPECT_EQ(d.schedule[0], date.year - 2000);
  EXPECT_EQ(d.schedule[1], date.month);
  EXPECT_EQ(d.schedule[2], date.day);
  const std::uint32_t start = kToday - 3;
  for (int day = 0; day < 31; ++day) {
    EXPECT_EQ(scheduled(d, 2, start + day), day % 4 == 3 ? 0xFF : day % 26) << day;
    EXPECT_EQ(scheduled(d, 0, start + day), 0xFF) << day;
  }
  // Before the start and after the 31 days every user keeps the old days,
  // moved to the new base; slot 5 (not in the sheet) keeps all of them.
  for (std::uint32_t day = base; day < base + 100; ++day) {
    const bool uploaded = day >= start && day < start + 31;
    // The old table ran from kToday - 70 for 100 days, so days from kToday + 30 on had no old
    // value and come out as 0xFF.
    if (day < kToday - 70 + 100) {
      EXPECT_EQ(scheduled(d, 5, day), scheduled(old, 5, day)) << day;
      if (!uploaded) {
        EXPECT_EQ(scheduled(d, 2, day), scheduled(old, 2, day)) << day;
      }
    } else {
      EXPECT_EQ(scheduled(d, 5, day), 0xFF) << day;
    }
  }
  // Free slots hold no shifts.
  for (std::size_t day = 0; day < 100; ++day) EXPECT_EQ(d.schedule[3 + 100 * 1 + day], 0xFF);
}

TEST_F(ShiftUploadTest, DaysBeforeTheOldWindowRepeatItsLastWeek) {
  TabroDeviceData d = scheduleClock();
  // The old table starts 40 days before today, so the new one (62 days
  // back) begins 22 days before it.
  const ClockTime oldBase = clockDay(kToday - 40);
  d.schedule[0] = static_cast<std::uint8_t>(oldBase.year - 2000);
  d.schedule[1] = static_cast<std::uint8_t>(oldBase.month);
  d.schedule[2] = static_cast<std::uint8_t>(oldBase.day);
  const TabroDeviceData old = d;
  ASSERT_EQ(upload(d, shiftSheet(0)), 0);
  for (std::uint32_t j = 0; j < 22; ++j) {
    const std::uint32_t day = kToday - 62 + j;
    const std::int64_t offset = static_cast<std::int64_t>(day) - (kToday - 40);
    // Days before the old base take one of the old days 93 to 99 with the same weekday; j = 0
    // gives offset -22, ((-115 % 7) + 7) % 7 = 4, so source day 97.
    const std::int64_t source = 93 + ((offset - 93) % 7 + 7) % 7;
    EXPECT_EQ(scheduled(d, 5, day), old.schedule[3 + 500 + source]) << j;
  }
}

TEST_F(ShiftUploadTest, BadRowsChangeNothing) {
  struct Case {
    const char* what;
    std::function<void(UploadSheetDef&)> edit;
    int code;
    UploadProblem problem;
    const char* cell;
  };
  const std::vector<Case> cases = {
      {"id 0", [](UploadSheetDef& s) { s.number(5, 0, 0); }, kErrBadCell, UploadProblem::kUserId, "A6"},
      {"id too large", [](UploadSheetDef& s) { s.number(5, 0, 100000000); }, kErrBadCell, UploadProblem::kUserId, "A6"},
      {"id text", [](UploadSheetDef& s) { s.text(5, 0, u"Bob"); }, kErrBadCell, UploadProblem::kUserId, "A6"},
      {"id twice",
       [](UploadSheetDef& s) {
         s.number(5, 0, 22);
         // The same ID as number and as text still counts as one; the second occurrence, in A10,
         // is the one reported.
         s.text(9, 0, u"22");
       },
       kErrDuplicateId, UploadProblem::kDuplicateId, "A10"},
      {"shift 27",
       [](UploadSheetDef& s) {
         s.number(5, 0, 22);
         // Shift numbers run from 1 to 26; K6 is the eighth uploaded day.
         s.number(5, 10, 27);
       },
       kErrBadCell, UploadProblem::kShiftNumber, "K6"},
      {"shift 0",
       [](UploadSheetDef& s) {
         s.number(5, 0, 22);
         s.number(5, 33, 0);
       },
       kErrBadCell, UploadProblem::kShiftNumber, "AH6"},
      {"shift text",
       [](UploadSheetDef& s) {
         s.number(5, 0, 22);
         s.text(5, 4, u"day");
       },
       kErrBadCell, UploadProblem::kShiftNumber, "E6"},
      {"2001 employees",
       [](UploadSheetDef& s) {
         // Rows 6 to 2006 give 2001 employees, and the failure names the row of the 2001st.
         for (int i = 0; i < 2001; ++i) s.number(5 + i, 0, 1000 + i);
       },
       kErrTooManyEmployees, UploadProblem::kTooManyEmployees, "A2006"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TabroDeviceData d = scheduleClock();
    const auto before = d.schedule;
    UploadSheetDef s = shiftSheet(0);
    c.edit(s);
    EXPECT_EQ(upload(d, s), c.code);
    EXPECT_EQ(session.lastUploadFailure().problem, c.problem);
    EXPECT_EQ(cellName(session.lastUploadFailure().location), c.cell);
    // Every refused case leaves the schedule byte for byte as before.
    EXPECT_EQ(d.schedule, before);
  }
  // 2000 employees are fine, and a shift given as text counts.
  TabroDeviceData d = scheduleClock();
  UploadSheetDef s = shiftSheet(0);
  // With slot 5's user in the last row that makes exactly 2000 employees.
  for (int i = 0; i < 1999; ++i) s.number(5 + i, 0, 1000 + i);
  s.number(2004, 0, 33);
  // Shift 7 as text on the start day, which is kToday, is stored as 6.
  s.text(2004, 3, u"7");
  ASSERT_EQ(upload(d, s), 0);
  EXPECT_EQ(scheduled(d, 5, kToday), 6);
}

// --- what spreadsheet programs write: formulas, errors, rich labels ---------------

TEST_F(UploadTest, FormulaResultsErrorsAndRichLabelsReachTheReader) {
  using engine_testing::RecordBytes;
  RecordBytes g;
  // BOF with BIFF8 version 0x0600; kind 5 opens the workbook globals and 0x10 a worksheet.
  auto bof = [](unsigned kind) {
    RecordBytes b;
    b.u16(0x0600), b.u16(kind), b.u16(0), b.u16(0), b.u32(0), b.u32(0x0600);
    return b.bytes;
  };
  g.record(0x0809, bof(5));
  RecordBytes bound;
  bound.u32(0), bound.u8(0), bound.u8(0), bound.u8(1), bound.u8(0), bound.u8('S');
  // Offset of the BOUNDSHEET's 32-bit stream position, just past the 4-byte record header, patched
  // once the sheet's BOF position is known.
  const std::size_t at = g.bytes.size() + 4;
  g.record(0x0085, bound.bytes);
  g.record(0x000A, {});
  const auto position = static_cast<std::uint32_t>(g.bytes.size());
  std::memcpy(g.bytes.data() + at, &position, 4);
  g.record(0x0809, bof(0x10));
  auto head = [](int row, int column) {
    RecordBytes b;
    // Row, column and XF index 15, the common head of the cell records below.
    b.u16(row), b.u16(column), b.u16(15);
    return b;
  };
  {  // A1: the marker as the cached string of a formula, its STRING split by a CONTINUE
    RecordBytes f = head(0, 0);
    // A result whose first byte is 0 and bytes 6-7 are 0xFFFF marks a string result that follows
    // in a STRING record.
    f.u8(0), f.u8(0), f.u8(0), f.u8(0), f.u8(0), f.u8(0), f.u16(0xFFFF), f.u16(0), f.u32(0), f.u16(0);
    g.record(0x0006, f.bytes);
    g.record(0x04BC, {0, 0, 0, 0, 0, 0, 0, 0});  // a shared formula in between
    RecordBytes s;
    // The STRING declares 16 characters but holds 10 compressed ones; the CONTINUE supplies the
    // other 6 as UTF-16 after its flag byte 1.
    s.u16(16), s.u8(0);
    for (char c : std::string("dravo_tabr")) s.u8(c);
    g.record(0x0207, s.bytes);
    RecordBytes c;
    c.u8(1);
    for (char c16 : std::string("o-v1.0")) c.u16(c16);
    g.record(0x003C, c.bytes);
  }
  {  // B6: 7:30 as the cached number of a formula
    RecordBytes f = head(5, 1);
    const double v = 7.5 / 24;
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    // The double is written as its low and high 32-bit halves, little-endian, as the formula's
    // cached result.
    f.u32(static_cast<std::uint32_t>(bits)), f.u32(static_cast<std::uint32_t>(bits >> 32));
    f.u16(0), f.u32(0), f.u16(0);
    g.record(0x0006, f.bytes);
  }
  {  // C6: 17:00 as a rich label (RSTRING with one run)
    RecordBytes r = head(5, 2);
    r.u16(5), r.u8(0);
    for (char c : std::string("17:00")) r.u8(c);
    // One formatting run: the run count, then its first character and font.
    r.u16(1), r.u16(0), r.u16(1);
    g.record(0x00D6, r.bytes);
  }
  {  // D6: an error value in a time cell
    RecordBytes e = head(5, 3);
    // Error code 0x07 with the flag byte 1 that marks an error rather than a boolean.
    e.u8(0x07), e.u8(1);
    g.record(0x0205, e.bytes);
  }
  g.record(0x000A, {});
  // Wraps the hand-made stream as the Workbook stream of a compound file.
  const auto cfb = engine_testing::buildCfb({{u"Workbook", false, g.bytes}});
  fs.put(u"work_file", cfb.bytes.data(), cfb.bytes.size());
  TabroDeviceData d = settingsClock();
  session.bind(d);
  EXPECT_EQ(uploadAttendSetting(session, fs, engine_testing::runDates()), kErrBadCell);
  // Failing only at D6 shows that A1, B6 and C6 were all read.
  EXPECT_EQ(cellName(session.lastUploadFailure().location), "D6");  // the marker was read; B6 and C6 were times
}

}  // namespace
}  // namespace engine
