// SPDX-License-Identifier: GPL-3.0-or-later
// The attendance record and the abnormal attendance workbooks, read back
// with xlrd and compared cell for cell with the attendance computation run
// on the same clock data.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/dates.h"
#include "engine/errors.h"
#include "engine/report_operations.h"
#include "engine/stats/attendance.h"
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
using engine_testing::utf8;
using engine_testing::XlrdBook;
using engine_testing::XlrdCell;
using Cells = std::map<std::pair<int, int>, XlrdCell>;

// Converts a clock time to minutes since midnight, so hm(13, 0) is 780; segment words and expected
// slot values are all in these minutes.
constexpr int hm(int h, int m) { return h * 60 + m; }
// Day numbers count from 1, so day d starts at (d - 1) * 86400 seconds; for example at(1, 8, 10)
// is 28800 + 600 = 29400.
std::uint32_t at(std::uint32_t day, int h, int m, int s = 0) { return (day - 1) * 86400 + h * 3600 + m * 60 + s; }

// xlrd reports every number as a float, so the expected text gets ".0" appended: number(10) is
// compared as "10.0".
XlrdCell number(long long n) { return {kXlNumber, std::to_string(n) + ".0"}; }
XlrdCell text(const std::string& s) { return {kXlText, s}; }
// An empty cell is compared by its value text "''", not by an empty string.
XlrdCell blank() { return {kXlBlank, "''"}; }
// The parts are not zero-padded, so hm(8, 10) = 490 is expected as "0-0-0 8:10:0"; callers pass
// only minutes below 1440.
XlrdCell timeOfDay(int minutes) { return {kXlDate, "0-0-0 " + std::to_string(minutes / 60) + ":" + std::to_string(minutes % 60) + ":0"}; }
// The year, month and day come from clockDay, so the expected date follows the engine's own
// calendar conversion, at midnight.
XlrdCell date(std::uint32_t day) {
  const ClockTime t = clockDay(day);
  return {kXlDate, std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " 0:0:0"};
}
// Splits minutes into hours and minutes and formats them with the engine's hourMinuteText. A value
// of 1440 or more would give an hour past 23, so abnormalReport wraps such values before calling
// it.
std::string hhmm(int minutes) { return utf8(hourMinuteText(minutes / 60, minutes % 60)); }
// An employee with no name or department is expected as a blank cell, not as an empty text cell.
XlrdCell shortText(const std::u16string& s) { return s.empty() ? blank() : text(utf8(s)); }

// Year 26 is shown as 2026 in the report headings checked below.
const std::uint32_t kNov1 = cd::dayNumber(26, 11, 1);  // a Sunday

// A clock with three shifts, a per-person schedule from 2026-10-01 and a
// log of generated punches around November 2026.
struct Clock {
  TabroDeviceData data;
  Clock() {
    // The data is cleared first so that every user slot, log record and schedule byte the tests do
    // not set starts out zeroed.
    data.clear();
    data.logCapacity = 300000;
    std::uint8_t* s = data.settings.data();
    cd::putU32(s + cd::settings::kDateFormat, 1);  // yyyy-mm-dd
    // Shift 0 is office hours, 08:00 to 12:00 and 13:00 to 17:00, in segments 0 and 1.
    cd::settings::setSegmentWord(s, 0, 0, cd::segment::encode(hm(8, 0), hm(12, 0)));
    cd::settings::setSegmentWord(s, 0, 1, cd::segment::encode(hm(13, 0), hm(17, 0)));
    // Shift 1 is a single segment from 22:00 that ends at 06:00 on the next day.
    cd::settings::setSegmentWord(s, 1, 0, cd::segment::encode(hm(22, 0), hm(6, 0)));
    cd::settings::setSegmentWord(s, 2, 0, cd::segment::encode(hm(8, 0), hm(12, 0)));
    // Shift 2 joins its two work segments at 12:00 and puts overtime from 17:00 to 19:00 in
    // segment 2.
    cd::settings::setSegmentWord(s, 2, 1, cd::segment::encode(hm(12, 0), hm(17, 0)));
    cd::settings::setSegmentWord(s, 2, 2, cd::segment::encode(hm(17, 0), hm(19, 0)));
    // The first three schedule bytes give the start date as year, month and day (26, 10, 1). The
    // per-person shifts follow from index 3, 100 days per user slot.
    data.schedule[0] = 26;
    data.schedule[1] = 10;
    data.schedule[2] = 1;
  }
  // Writes the ID at the start of the slot. The name bit is set only when a name or a department
  // is given, so a user given neither has no name record, and Expected leaves both fields empty.
  void user(std::size_t slot, std::uint32_t id, std::u16string_view name, std::u16string_view department) {
    cd::putU32(data.users.data() + slot * cd::kUserSlotSize, id);
    if (name.empty() && department.empty()) return;
    cd::putU32(data.users.data() + slot * cd::kUserSlotSize + 4, cd::user::kNameBit);
    cd::putText(data.userAttributes.data() + slot * cd::kUserNameSize + cd::user_name::kName, 4, name);
    cd::putText(data.userAttributes.data() + slot * cd::kUserNameSize + cd::user_name::kDepartment, 4, department);
  }
  // Weekdays get the shift, weekends stay blank (days off).
  void weekdays(std::size_t slot, std::uint8_t shift) {
    // The loop covers the 100 schedule days of one slot from the start date, at index 3 + 100 *
    // slot + d; weekdays 0 and 6 get kNoShift.
    const std::uint32_t base = cd::dayNumber(26, 10, 1);
    for (std::uint32_t d = 0; d < 100; ++d) {
      const unsigned w = cd::weekday(base + d);
      data.schedule[3 + 100 * slot + d] = w == 0 || w == 6 ? cd::kNoShift : shift;
    }
  }
  // Each log record is 8 bytes: the time, then the user ID. Records are appended in call order,
  // unsorted; Expected sorts them itself.
  void punch(std::uint32_t id, std::uint32_t time) {
    std::uint8_t r[8];
    cd::putU32(r, time);
    cd::putU32(r + 4, id);
    data.attendanceLog.insert(data.attendanceLog.end(), r, r + 8);
  }
};

// The results the reports should show, computed from the bound clock data
// without the engine's log pass: the users in ID order, each with the
// punches of the widened period.
struct Expected {
  // One report row source: the ID, the name and department from the user's clock, and the computed
  // period that owns its punches.
  struct Employee {
    std::uint32_t id;
    std::u16string name, department;
    std::unique_ptr<stats::EmployeePeriod> period;
  };
  std::vector<Employee> employees;
  stats::ShiftTable shifts;

  // The shift table comes from the last clock's settings. Punches are taken from the whole log of
  // every clock, from the start of day first - 1 up to the end of day first + days. For first =
  // kNov1 and 7 days, that covers October 31 to November 8.
  Expected(const std::vector<const TabroDeviceData*>& clocks, std::uint32_t first, std::uint32_t days)
      : shifts(clocks.back()->settings.data()) {
    std::map<std::uint32_t, std::vector<std::uint32_t>> punches;
    // Only the first clock that holds an ID gives that user's name and schedule. Punches are still
    // merged from every clock.
    std::map<std::uint32_t, std::pair<std::size_t, std::size_t>> where;  // user ID -> (clock, slot), the first clock wins
    for (std::size_t k = 0; k < clocks.size(); ++k) {
      const TabroDeviceData& c = *clocks[k];
      for (std::size_t slot = 0; slot < cd::kUserCapacity; ++slot) {
        const std::uint32_t id = cd::getU32(c.users.data() + slot * cd::kUserSlotSize);
        // A user slot holding kFreeUserId is empty and is skipped.
        if (id != cd::kFreeUserId && !where.count(id)) where[id] = {k, slot};
      }
      for (std::size_t i = 0; i + 8 <= c.attendanceLog.size(); i += 8) {
        const std::uint32_t t = cd::getU32(c.attendanceLog.data() + i);
        // Only the low 27 bits of the log's ID word are used as the user ID.
        if (t >= (first - 2) * 86400ull && t < (first + days) * 86400ull)
          punches[cd::getU32(c.attendanceLog.data() + i + 4) & 0x7FFFFFF].push_back(t);
      }
    }
    // Iterating the map visits users in ascending ID order. The reports are expected to show that
    // order, whatever the slot order.
    for (const auto& [id, place] : where) {
      const TabroDeviceData& c = *clocks[place.first];
      Employee e{id, {}, {}, nullptr};
      // The name and department are read only when the user record's name bit is set; otherwise
      // both stay empty.
      if ((cd::getU32(c.users.data() + place.second * cd::kUserSlotSize + 4) & cd::user::kNameBit) != 0) {
        const std::uint8_t* names = c.userAttributes.data() + place.second * cd::kUserNameSize;
        e.name = cd::user_name::name(names);
        e.department = cd::user_name::department(names);
      }
      // The schedule of the clock the employee comes from.
      std::vector<std::uint8_t> schedule;
      // The binding is used only to read userShift. bind takes a non-const reference, hence the
      // const_cast.
      ClockBinding binding;
      binding.bind(const_cast<TabroDeviceData&>(c));
      // The vector covers the days from first - 2 to first + days + 1 inclusive, days + 4 entries.
      // Only the days from first - 1 below first + 99 ask the binding; the rest get kNoShift.
      for (std::uint32_t day = first - 2; day <= first + days + 1; ++day)
        schedule.push_back(day >= first - 1 && day < first + 99 ? binding.userShift(static_cast<std::uint32_t>(place.second), day) : cd::kNoShift);
      // A day maps to index day + 2 - first; day = first reads index 2. The first test guards the
      // unsigned subtraction, and days outside the vector give kNoShift.
      e.period = std::make_unique<stats::EmployeePeriod>(shifts, first, days, [schedule, first](std::uint32_t day) {
        return day + 2 >= first && day + 2 - first < schedule.size() ? schedule[day + 2 - first] : cd::kNoShift;
      });
      // operator[] creates an empty list for a user with no punches, so such a user still gets a
      // finished period.
      auto& list = punches[id];
      std::sort(list.begin(), list.end());
      // Identical times are dropped, such as one punch held in the logs of two clocks. The punches
      // are added in ascending order, and finish runs only after all of them are in.
      list.erase(std::unique(list.begin(), list.end()), list.end());
      for (std::uint32_t t : list) e.period->addPunch(t);
      e.period->finish();
      employees.push_back(std::move(e));
    }
  }

  // Each employee block is a header row, then a row of 31 day numbers (blank past the period),
  // then (most + 1) / 2 punch rows. Each punch-row cell holds two punches split by a newline; an
  // odd last punch is padded with five spaces. A day with 20 punches needs 10 rows, so the next
  // block starts 12 rows further down.
  Cells attendRecord(std::uint32_t first, std::uint32_t days) const {
    Cells cells;
    int row = 4;
    for (const Employee& e : employees) {
      cells[{row, 0}] = text("工号：");
      cells[{row, 1}] = blank();
      cells[{row, 3}] = text(std::to_string(e.id));
      cells[{row, 10}] = text("姓名：");
      cells[{row, 11}] = shortText(e.name);
      cells[{row, 17}] = text("部门：");
      cells[{row, 18}] = shortText(e.department);
      // most is the largest count of calendar punches on any day of the period; for example 3
      // gives 2 punch rows.
      std::size_t most = 0;
      for (std::uint32_t d = 0; d < 31; ++d) {
        cells[{row + 1, static_cast<int>(d)}] = d < days ? number(clockDay(first + d).day) : blank();
        if (d < days) most = std::max(most, e.period->calendarPunches(d).size());
      }
      for (std::size_t k = 0; k < (most + 1) / 2; ++k)
        for (std::uint32_t d = 0; d < 31; ++d) {
          const auto* list = d < days ? &e.period->calendarPunches(d) : nullptr;
          XlrdCell cell = blank();
          if (list != nullptr && 2 * k < list->size())
            cell = text(hhmm((*list)[2 * k]) + "\n" + (2 * k + 1 < list->size() ? hhmm((*list)[2 * k + 1]) : "     "));
          cells[{row + 2 + static_cast<int>(k), static_cast<int>(d)}] = cell;
        }
      row += 2 + static_cast<int>((most + 1) / 2);
    }
    // The closing row of 31 blanks is expected only when there is at least one employee. An empty
    // clock leaves the record with its heading only.
    if (!employees.empty())
      for (int c = 0; c < 31; ++c) cells[{row, c}] = blank();
    return cells;
  }

  // Gives one row per abnormal day, in employee order and then day order. It also returns the
  // number of days that were late or early (counted once even when both) and the number of absent
  // days.
  Cells abnormalReport(int& lateOrEarly, int& absences) const {
    Cells cells;
    int row = 4;
    lateOrEarly = absences = 0;
    for (const Employee& e : employees)
      for (std::uint32_t d = 0; d < e.period->dayCount(); ++d) {
        const stats::DayResult& r = e.period->day(d);
        if (!r.abnormal()) continue;
        lateOrEarly += r.lateMinutes + r.earlyMinutes > 0 ? 1 : 0;
        absences += r.absent ? 1 : 0;
        cells[{row, 0}] = number(e.id);
        cells[{row, 1}] = shortText(e.name);
        cells[{row, 2}] = shortText(e.department);
        cells[{row, 3}] = date(r.day);
        // Only the four work slots (0 to 3) are shown; the overtime slots 4 and 5 are not.
        for (int slot = 0; slot < 4; ++slot) {
          const int t = r.slots[slot];
          XlrdCell cell = blank();
          // Slot minutes outside 0..1439 are wrapped into the day and marked "-" when before
          // midnight or "+" when on the next day. For example, 1780 (29:40) becomes (1780 + 1440)
          // % 1440 = 340, which is "05:40+". A required slot with no punch gets the fixed marker
          // text.
          if (t != stats::kEmpty) cell = t >= 0 && t < 1440 ? timeOfDay(t) : text(hhmm((t + 1440) % 1440) + (t < 0 ? "-" : "+"));
          else if ((r.required >> slot & 1) != 0) cell = text("无");
          cells[{row, 4 + slot}] = cell;
        }
        cells[{row, 8}] = number(r.lateMinutes);
        cells[{row, 9}] = number(r.earlyMinutes);
        cells[{row, 10}] = number(r.lateMinutes + r.earlyMinutes);
        cells[{row, 11}] = blank();
        ++row;
      }
    return cells;
  }
};

class AttendanceReportTest : public engine_testing::EngineTest {
 protected:
  // Writes the engine's work_file from the fixture's file store to a temporary .xls file, then
  // reads it back through xlrd.
  XlrdBook saved(const std::string& name) {
    const auto path = dir.path() / name;
    std::ofstream out(path, std::ios::binary);
    EXPECT_TRUE(fs.saveToStream(u"work_file", out));
    out.close();
    return engine_testing::readWithXlrd(path);
  }
  // Rows from the first data row on, as xlrd saw them.
  static Cells dataCells(const XlrdBook& book) {
    Cells out;
    for (const auto& [key, cell] : book.sheets.at(0).cells)
      if (key.first >= 4) out[key] = cell;
    return out;
  }
  // Reports only the first expected cell that is missing or differs, then stops. The size
  // comparison then catches any extra cells the workbook has beyond the expected ones.
  static void expectSame(const Cells& got, const Cells& want) {
    for (const auto& [key, cell] : want) {
      const auto it = got.find(key);
      if (it == got.end() || !(it->second == cell)) {
        ADD_FAILURE() << "row " << key.first << " column " << key.second << ": "
                      << (it == got.end() ? std::string("(none)") : it->second.value) << " instead of " << cell.value;
        return;
      }
    }
    EXPECT_EQ(got.size(), want.size());
  }
  testing_support::TempDir dir;
};

// Three employees over November: office hours with a lunch break, a night
// shift every day, and a joined day with overtime straight after it.
Clock november() {
  Clock c;
  c.user(0, 30, u"Carl", u"Ops");
  c.user(1, 10, u"Anna", u"Ops");
  c.user(2, 20, u"", u"");
  c.weekdays(0, 0);
  // Slot 1 gets the night shift on all 100 days, weekends included.
  for (std::uint32_t d = 0; d < 100; ++d) c.data.schedule[3 + 100 + d] = 1;
  c.weekdays(2, 2);
  std::mt19937 random(7);
  // Gives a whole number from -spread to +spread; spread 15 draws 0..30 and subtracts 15.
  auto jitter = [&](int spread) { return static_cast<int>(random() % (2 * spread + 1)) - spread; };
  // Punches start three days before November and run past its end, so the widened window and
  // night-shift mornings have data on both sides of the period.
  for (std::uint32_t day = kNov1 - 3; day < kNov1 + 33; ++day) {
    const unsigned w = cd::weekday(day);
    // On about five of every six weekdays, ID 30 punches near each of the four office boundaries,
    // each with a chance of 7 in 8. ID 20 sometimes checks in near 07:50 and always checks out
    // within 150 minutes of 17:00.
    if (w != 0 && w != 6 && random() % 6 != 0) {
      for (int base : {hm(8, 0), hm(12, 0), hm(13, 0), hm(17, 0)})
        if (random() % 8 != 0) {
          const int m = base + jitter(15);
          c.punch(30, at(day, m / 60, m % 60, static_cast<int>(random() % 60)));
        }
      if (random() % 3 == 0) c.punch(20, at(day, 7, 50 + jitter(5)));
      const int out = hm(17, 0) + jitter(150);
      c.punch(20, at(day, out / 60, out % 60));
    }
    // ID 10 checks in near 21:50 and out near 06:05, each on about four days in five and
    // independently, so some nights lack a punch.
    if (random() % 5 != 0) c.punch(10, at(day, 21, 50 + jitter(9)));
    if (random() % 5 != 0) c.punch(10, at(day, 6, 5 + jitter(9)));
  }
  // A busy day at the door: 23 punches.
  for (int k = 0; k < 23; ++k) c.punch(30, at(kNov1 + 10, 10, k));
  return c;
}

TEST_F(AttendanceReportTest, AttendanceRecordCellByCell) {
  Clock clock = november();
  const RunDates dates = engine_testing::runDates(kNov1, 30);
  session.bind(clock.data);
  ASSERT_EQ(downloadAttendRecord(session, fs, dates), 0);
  const XlrdBook book = saved("AttendRecord.xls");
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].name, "员工刷卡记录表");
  const Cells& cells = book.sheets[0].cells;
  EXPECT_EQ(cells.at({0, 0}), text("员 工 刷 卡 记 录 表"));
  EXPECT_EQ(cells.at({2, 25}), text("考勤日期：2026-11-01～2026-11-30"));
  const std::string created = cells.at({3, 25}).value;
  EXPECT_EQ(created.rfind("制表时间：20", 0), 0u) << created;
  // The creation stamp must be the prefix followed by 19 characters, the length of a full date and
  // time.
  EXPECT_EQ(created.size(), std::string("制表时间：").size() + 19) << created;  // yyyy-mm-dd hh:mm:ss

  // The expected cells are recomputed from the same clock data without going through the engine's
  // log pass.
  const Expected expected({&clock.data}, kNov1, 30);
  ASSERT_EQ(expected.employees.size(), 3u);
  expectSame(dataCells(book), expected.attendRecord(kNov1, 30));
  // Spot checks of what the computation gave: ID order, and the busy day
  // kept to 20 punches in 10 rows.
  EXPECT_EQ(cells.at({4, 3}), text("10"));
  // employees[2] is ID 30, Carl, because the employees are in ID order.
  EXPECT_EQ(expected.employees[2].period->calendarPunches(10).size(), 20u);
}

TEST_F(AttendanceReportTest, AbnormalReportCellByCell) {
  Clock clock = november();
  // Hand-made days for Anna (night shift) and Carl (office hours).
  const std::uint32_t tue = kNov1 + 2;
  // Clearing the generated log leaves only the hand-made punches below, so every other work day is
  // absent.
  clock.data.attendanceLog.clear();
  clock.punch(30, at(tue, 8, 10));
  clock.punch(30, at(tue, 12, 0));
  clock.punch(30, at(tue, 13, 0));
  clock.punch(30, at(tue, 16, 50));
  clock.punch(10, at(tue, 21, 55));
  clock.punch(10, at(tue + 1, 5, 40));
  // The seven days run from Sunday, November 1, to Saturday.
  const RunDates dates = engine_testing::runDates(kNov1, 7);
  session.bind(clock.data);
  ASSERT_EQ(downloadAbnormalReport(session, fs, dates), 0);
  const XlrdBook book = saved("AbnormalReport.xls");
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].name, "异常考勤统计表");
  const Cells& cells = book.sheets[0].cells;
  EXPECT_EQ(cells.at({0, 4}), text("异常考勤统计表"));
  EXPECT_EQ(cells.at({1, 0}), text("迟到/早退总次数："));
  EXPECT_EQ(cells.at({1, 4}), text("旷工总次数："));

  const Expected expected({&clock.data}, kNov1, 7);
  int lateOrEarly = 0, absences = 0;
  expectSame(dataCells(book), expected.abnormalReport(lateOrEarly, absences));
  // The header totals must equal the counts recomputed from the day results.
  EXPECT_EQ(cells.at({1, 2}), number(lateOrEarly));
  EXPECT_EQ(cells.at({1, 6}), number(absences));
  // Anna works every night: absent on six of them, early on Tuesday (05:40+).
  // Carl: Monday, Wednesday to Friday absent, Tuesday late 10 and early 10.
  // The third employee: absent Monday to Friday.
  EXPECT_EQ(lateOrEarly, 2);
  EXPECT_EQ(absences, 6 + 4 + 5);
  const std::vector<XlrdCell> anna = {number(10), text("Anna"), text("Ops"), date(tue), timeOfDay(hm(21, 55)), text("05:40+"), blank(),
                                      blank(), number(0), number(20), number(20), blank()};
  const std::vector<XlrdCell> carl = {number(30), text("Carl"), text("Ops"), date(tue), timeOfDay(hm(8, 10)), timeOfDay(hm(12, 0)),
                                      timeOfDay(hm(13, 0)), timeOfDay(hm(16, 50)), number(10), number(10), number(20), blank()};
  // Scans the data rows while column 0 has a cell, and gives -1 when no row matches both the ID
  // and the date.
  auto rowOf = [&](const XlrdCell& id, const XlrdCell& day) {
    for (int r = 4; cells.count({r, 0}); ++r)
      if (cells.at({r, 0}) == id && cells.at({r, 3}) == day) return r;
    return -1;
  };
  for (const auto* want : {&anna, &carl}) {
    const int r = rowOf((*want)[0], (*want)[3]);
    ASSERT_GE(r, 0);
    for (int c = 0; c < 12; ++c) EXPECT_EQ(cells.at({r, c}), (*want)[c]) << c;
  }
  // ID 20 works shift 2, whose joined segments need only slots 0 and 3, so only those two show the
  // marker.
  const int absent = rowOf(number(20), date(tue));
  ASSERT_GE(absent, 0);
  for (int c = 4; c < 8; ++c) EXPECT_EQ(cells.at({absent, c}), c == 4 || c == 7 ? text("无") : blank()) << c;  // joined: no noon punches
}

// The attendance report over November's first week with a fourth employee
// who travels, takes leave and works on a day off and on a rest day.
TEST_F(AttendanceReportTest, AttendanceReportSheetsCellByCell) {
  Clock clock = november();
  clock.user(3, 40, u"Dora", u"Lab");
  // base is the schedule start, so 3 + 300 + (day - base) is slot 3's entry for that day.
  const std::uint32_t base = cd::dayNumber(26, 10, 1);
  clock.weekdays(3, 0);
  const std::uint32_t mon = kNov1 + 1, tue = kNov1 + 2, wed = kNov1 + 3, thu = kNov1 + 4;
  clock.data.schedule[3 + 300 + (tue - base)] = stats::kTripShift;
  clock.data.schedule[3 + 300 + (wed - base)] = stats::kLeaveShift;
  clock.data.schedule[3 + 300 + (thu - base)] = 3;  // shift 4 has no times: a rest day
  clock.punch(40, at(mon, 7, 58));
  clock.punch(40, at(mon, 12, 1));
  clock.punch(40, at(mon, 13, 20));
  clock.punch(40, at(mon, 18, 0));
  clock.punch(40, at(kNov1, 9, 0));  // Sunday, a day off
  clock.punch(40, at(kNov1, 11, 30));
  clock.punch(40, at(thu, 10, 0));
  clock.punch(40, at(thu, 12, 0));
  const RunDates dates = engine_testing::runDates(kNov1, 7);
  session.bind(clock.data);
  ASSERT_EQ(downloadAttendReport(session, fs, dates), 0);
  const XlrdBook book = saved("AttendReport.xls");
  ASSERT_EQ(book.error, "");
  std::vector<std::string> names;
  for (const auto& sheet : book.sheets) names.push_back(sheet.name);
  // Four employees: one sheet with three forms, one with the fourth.
  ASSERT_EQ(names, (std::vector<std::string>{"排班记录表", "考勤汇总表", "10,20,30", "40"}));

  const Expected expected({&clock.data}, kNov1, 7);
  ASSERT_EQ(expected.employees.size(), 4u);
  // Formats the hours in shortest form and adds ".0" to a whole number: 150 minutes gives "2.5"
  // and 120 gives "2.0".
  auto hoursCell = [](int minutes) {  // as Python's repr writes the number
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, minutes / 60.0).ptr;
    std::string v(buffer, end);
    if (v.find('.') == std::string::npos) v += ".0";
    return XlrdCell{kXlNumber, v};
  };
  // Both numbers are padded to width 2, so (2, 1) gives " 2/ 1".
  auto daysCell = [](int standard, int actual) {
    char t[16];
    std::snprintf(t, sizeof t, "%2d/%2d", standard, actual);
    return text(t);
  };

  // The summary: the period totals of the computation, cell for cell.
  const Cells& summary = book.sheets[1].cells;
  EXPECT_EQ(summary.at({0, 0}), text("考 勤 汇 总 表"));
  EXPECT_EQ(summary.at({1, 0}), text("2026-11-01～2026-11-07"));
  Cells want;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& e = expected.employees[i];
    const stats::Totals& t = e.period->totals();
    const int row = 4 + static_cast<int>(i);
    // Fifteen columns carry values; columns 15 to 23 are expected blank for every employee.
    const std::vector<XlrdCell> cells = {number(e.id), shortText(e.name), shortText(e.department), hoursCell(t.standardMinutes),
                                         hoursCell(t.actualMinutes), number(t.lateCount), number(t.lateMinutes),
                                         number(t.earlyCount), number(t.earlyMinutes), hoursCell(t.normalOvertime),
                                         hoursCell(t.specialOvertime), daysCell(t.standardDays, t.actualDays), number(t.tripDays),
                                         number(t.absenceDays), number(t.leaveDays)};
    for (std::size_t c = 0; c < cells.size(); ++c) want[{row, static_cast<int>(c)}] = cells[c];
    for (int c = 15; c <= 23; ++c) want[{row, c}] = blank();
  }
  Cells got;
  for (const auto& [key, cell] : summary)
    if (key.first >= 4) got[key] = cell;
  expectSame(got, want);
  // Dora's week as the computation sees it: Monday worked (20 minutes
  // late after lunch, an hour past the end), Tuesday travelling,
  // Wednesday on leave, Thursday a rest day with two hours of special
  // overtime, Friday absent; Sunday's 2.5 hours are special overtime too.
  const stats::Totals& dora = expected.employees[3].period->totals();
  EXPECT_EQ(dora.tripDays, 1);
  EXPECT_EQ(dora.leaveDays, 1);
  EXPECT_EQ(dora.standardDays, 2);
  EXPECT_EQ(dora.actualDays, 1);
  EXPECT_EQ(dora.absenceDays, 1);
  EXPECT_EQ(dora.lateMinutes, 20);
  EXPECT_EQ(dora.specialOvertime, 150 + 120);
  // Row 7 is the fourth employee, ID 40.
  EXPECT_EQ(summary.at({7, 11}), text(" 2/ 1"));

  // Every ID links to A1 of the sheet holding the employee's form.
  const std::string links = engine_testing::runPython(
      "import sys, xlrd\n"
      "b = xlrd.open_workbook(sys.argv[1], formatting_info=True)\n"
      "s = b.sheet_by_index(1)\n"
      "for h in s.hyperlink_list: print(h.frowx, h.fcolx, h.type, h.textmark)\n",
      dir.path() / "AttendReport.xls");
  // Each of the rows 4 to 7 links from column 0 to A1 of the sheet that holds that employee's
  // form.
  EXPECT_EQ(links, "4 0 workbook '10,20,30'!A1\n5 0 workbook '10,20,30'!A1\n6 0 workbook '10,20,30'!A1\n7 0 workbook '40'!A1\n");

  // The shift record: day numbers, weekdays and each day's shift + 1.
  const Cells& shifts = book.sheets[0].cells;
  EXPECT_EQ(shifts.at({2, 3}), number(1));
  EXPECT_EQ(shifts.at({3, 3}), text("日"));
  EXPECT_EQ(shifts.at({3, 4}), text("一"));
  EXPECT_EQ(shifts.at({2, 10}), blank());
  EXPECT_EQ(shifts.at({7, 0}), number(40));
  const std::vector<XlrdCell> doraShifts = {blank(), number(1), number(25), number(26), number(4), number(1), blank()};
  for (int d = 0; d < 7; ++d) EXPECT_EQ(shifts.at({7, 3 + d}), doraShifts[d]) << d;
  // Row 4 is ID 10, and column 5 is the third day, Tuesday; shift 1 is shown as 2.
  EXPECT_EQ(shifts.at({4, 5}), number(2));  // Anna's night shift

  // The forms: totals in row 6 and one row per day from row 12.
  const Cells& forms = book.sheets[2].cells;
  EXPECT_EQ(forms.at({0, 15}), text("员 工 考 勤 表"));
  EXPECT_EQ(forms.at({3, 2}), number(10));
  EXPECT_EQ(forms.at({3, 17}), number(20));
  EXPECT_EQ(forms.at({3, 32}), number(30));
  const Cells& last = book.sheets[3].cells;
  EXPECT_EQ(last.at({3, 2}), number(40));
  EXPECT_EQ(last.at({3, 6}), text("Dora"));
  EXPECT_EQ(last.at({6, 0}), daysCell(2, 1));
  EXPECT_EQ(last.at({6, 2}), number(1));
  EXPECT_EQ(last.at({6, 3}), number(1));
  EXPECT_EQ(last.at({6, 4}), number(1));
  // 270 is Sunday's 150 minutes plus Thursday's 120 of special overtime.
  EXPECT_EQ(last.at({6, 7}), hoursCell(270));
  EXPECT_EQ(last.at({6, 10}), number(20));
  EXPECT_EQ(last.at({13, 0}), date(mon));
  EXPECT_EQ(last.at({13, 2}), text("一"));
  const std::vector<std::pair<int, std::string>> monday = {{4, "07:58"}, {5, "12:01"}, {7, "13:20"}, {8, "18:00"}};
  for (const auto& [column, value] : monday) EXPECT_EQ(last.at({13, column}), text(value)) << column;
  // The days fill rows 12 to 18, Sunday to Saturday, so row 19 must not exist.
  EXPECT_FALSE(last.count({19, 0}));  // seven days only
  // Anna's night shift: the morning punch lies on the next calendar day.
  bool marked = false;
  for (const auto& [key, cell] : forms)
    if (key.first >= 12 && key.second < 14 && cell.value.size() == 6 && cell.value.back() == '+') marked = true;
  EXPECT_TRUE(marked);
}

TEST_F(AttendanceReportTest, AnEmployeeOnTwoClocksGetsOneBlockWithThePunchesOfBoth) {
  Clock a, b;
  a.user(0, 10, u"Anna", u"Ops");
  a.weekdays(0, 0);
  b.user(4, 10, u"Ann2", u"Lab");  // the earlier clock's record stays
  b.user(5, 11, u"Ben", u"Lab");
  b.weekdays(4, 0);
  b.weekdays(5, 0);
  const std::uint32_t mon = kNov1 + 1;
  a.punch(10, at(mon, 7, 58));
  b.punch(10, at(mon, 17, 3));
  b.punch(11, at(mon, 8, 0));
  const RunDates dates = engine_testing::runDates(kNov1, 31);  // 1 November to 1 December: 31 days
  // Binding each clock in turn and downloading twice must merge both into one record; Expected
  // reads the clocks in the same order.
  session.bind(a.data);
  ASSERT_EQ(downloadAttendRecord(session, fs, dates), 0);
  session.bind(b.data);
  ASSERT_EQ(downloadAttendRecord(session, fs, dates), 0);
  const XlrdBook book = saved("two.xls");
  ASSERT_EQ(book.error, "");
  const Expected expected({&a.data, &b.data}, kNov1, 31);
  expectSame(dataCells(book), expected.attendRecord(kNov1, 31));
  const Cells& cells = book.sheets[0].cells;
  EXPECT_EQ(cells.at({4, 11}), text("Anna"));
  // Row 5 holds the first block's day numbers; column 30 is its 31st day.
  EXPECT_EQ(cells.at({5, 30}), number(1));  // the 31st day is 1 December
  // One cell holds both punches: 07:58 from clock a and 17:03 from clock b.
  EXPECT_EQ(cells.at({6, 1}), text("07:58\n17:03"));
  // With two punches, the first block has one punch row, so the second block, ID 11, starts at row
  // 7.
  EXPECT_EQ(cells.at({7, 3}), text("11"));
}

TEST_F(AttendanceReportTest, EmptyClocksAndUnknownDepartments) {
  // No users: the attendance record is its heading only.
  Clock empty;
  const RunDates dates = engine_testing::runDates(kNov1, 1);
  session.bind(empty.data);
  ASSERT_EQ(downloadAttendRecord(session, fs, dates), 0);
  XlrdBook book = saved("empty.xls");
  ASSERT_EQ(book.error, "");
  // The last cell in row order lies in row 3, so no employee block and no closing blank row was
  // written.
  EXPECT_EQ(book.sheets[0].cells.rbegin()->first.first, 3);
  EXPECT_EQ(book.sheets[0].cells.at({2, 25}), text("考勤日期：2026-11-01～2026-11-01"));

  // Department schedule: an unknown department has no shift, so no day is
  // abnormal; a known one with an empty log is absent on its work days.
  Clock byDepartment;
  // Schedule mode 1 takes shifts from the department table: shift 0 on weekdays 1 to 5 for the one
  // named department.
  cd::putU32(byDepartment.data.settings.data() + cd::settings::kScheduleMode, 1);
  cd::putText(byDepartment.data.settings.data() + cd::settings::kDepartmentNames, 4, u"Ops");
  for (std::size_t w = 0; w < 7; ++w)
    byDepartment.data.settings[cd::settings::kDepartmentShifts + w] = w == 0 || w == 6 ? cd::kNoShift : 0;
  byDepartment.user(0, 1, u"Ann", u"Ops");
  byDepartment.user(1, 2, u"Bo", u"Sales");
  const RunDates week = engine_testing::runDates(kNov1, 7);
  session.bind(byDepartment.data);
  ASSERT_EQ(downloadAbnormalReport(session, fs, week), 0);
  book = saved("department.xls");
  ASSERT_EQ(book.error, "");
  const Cells& cells = book.sheets[0].cells;
  // The absence total is 5, Ann's Monday to Friday.
  EXPECT_EQ(cells.at({1, 6}), number(5));
  for (int r = 4; r < 9; ++r) EXPECT_EQ(cells.at({r, 0}), number(1)) << r;
  // Only Ann's five absent days appear; Bo's department is not in the table, so Bo has no abnormal
  // day.
  EXPECT_EQ(cells.count({9, 0}), 0u);
}

// A run takes only its own period: one without a period of 1 to 31 days of
// the clocks' calendar fails instead of reusing the one run before it.
TEST_F(AttendanceReportTest, ARunWithoutItsOwnPeriodFails) {
  Clock clock = november();
  session.bind(clock.data);
  ASSERT_EQ(downloadAttendRecord(session, fs, engine_testing::runDates(kNov1, 7)), 0);
  const RunDates wrong[] = {engine_testing::runDates(kNov1, 0), engine_testing::runDates(kNov1, 32),
                            engine_testing::runDates(36525, 7)};  // 2099-12-31 and on
  for (const RunDates& dates : wrong) {
    for (auto* report : {downloadAttendRecord, downloadAttendReport, downloadAbnormalReport, downloadShiftSetting}) {
      // The session is bound again before each call, so only the period differs from the
      // successful run before.
      session.bind(clock.data);
      EXPECT_EQ(report(session, fs, dates), kErrNoPeriod) << dates.period.firstDay << " " << dates.period.days;
    }
  }
}

TEST_F(AttendanceReportTest, CancellationKeepsTheEarlierWorkFile) {
  Clock clock = november();
  const std::uint8_t earlier[] = {1, 2, 3};
  // A known earlier work file must survive the cancelled run byte for byte.
  fs.put(u"work_file", earlier, sizeof earlier);
  const RunDates dates = engine_testing::runDates(kNov1, 30);
  session.bind(clock.data);
  // The fixture's ui is set to cancel after a count of 3, so the run stops partway.
  ui.cancelAfter(3);
  EXPECT_EQ(downloadAbnormalReport(session, fs, dates), kErrCanceled);
  EXPECT_EQ(fs.contents(u"work_file"), std::vector<std::uint8_t>(earlier, earlier + 3));
  // No file whose name starts with "xlspage" may be left behind by the cancelled run.
  for (const auto& n : fs.names()) EXPECT_EQ(n.rfind(u"xlspage", 0), std::u16string::npos);
}

}  // namespace
}  // namespace engine
