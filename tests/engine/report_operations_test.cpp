// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/report_operations.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/errors.h"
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
using engine_testing::XlrdBook;
using engine_testing::XlrdCell;

// Each helper builds the cell as readWithXlrd reports it: numbers as float text ending in ".0",
// and times of day as a date cell with unpadded fields, so timeOfDay(367) gives "0-0-0 6:7:0".
XlrdCell number(long long n) { return {kXlNumber, std::to_string(n) + ".0"}; }
XlrdCell text(const std::string& s) { return {kXlText, s}; }
XlrdCell blank() { return {kXlBlank, "''"}; }  // repr of an empty text
XlrdCell timeOfDay(int minutes) { return {kXlDate, "0-0-0 " + std::to_string(minutes / 60) + ":" + std::to_string(minutes % 60) + ":0"}; }

// A clock filled to its limits: every shift, state switch and bell set in
// a different way, and a full management-log ring of 10001 records with
// every operation code.
struct FullClock {
  // The clock's raw data, cleared and then filled by the constructor; the tests bind it to the
  // session.
  TabroDeviceData data;

  FullClock() {
    data.clear();
    std::uint8_t* s = data.settings.data();
    cd::putU32(s + cd::settings::kMachineNumber, 7);
    cd::putU32(s + cd::settings::kDateFormat, 1);
    for (int i = 0; i < 24; ++i) {
      // Segment k of shift i: check-in at 6 + k*4 hours and i minutes,
      // check-out 3 hours later; every third shift lacks a check-out in
      // its second segment, every fifth has no overtime segment.
      for (int k = 0; k < 3; ++k) {
        // Shift 5, segment 1: check-in 605 minutes (10:05), check-out 785 (13:05). Shift 0 both
        // lacks the segment 1 check-out and has no segment 2.
        const int in = (6 + 4 * k) * 60 + i;
        int out = in + 180;
        if (k == 1 && i % 3 == 0) out = -1;
        const bool none = k == 2 && i % 5 == 0;
        cd::settings::setSegmentWord(s, i, k, none ? 0 : cd::segment::encode(in, out));
      }
      // Enabled unless i % 7 == 0; the sheet shows hour i and minute 59 - i, and a state text from
      // i % 7, so only states 1 to 6 appear.
      cd::settings::StateSwitch sw{i % 7 != 0, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(59 - i), static_cast<std::uint8_t>(i % 7)};
      cd::putU32(s + cd::settings::kStateSwitches + 4 * i, cd::settings::encodeStateSwitch(sw));
      const std::uint8_t lengths[] = {3, 5, 10, 15, 20, 30, 45, 60, 25};
      // Hour 23 - i, minute 2i, output i % 3, a length chosen by i % 9, and a weekday bit mask i *
      // 5 & 0x7F with one bit per column from Sunday to Saturday.
      cd::settings::setBell(s, i, {static_cast<std::uint8_t>(23 - i), static_cast<std::uint8_t>(i * 2), static_cast<std::uint8_t>(i % 3),
                                   0, lengths[i % 9], static_cast<std::uint8_t>(i * 5 & 0x7F)});
    }
    // The whole ring capacity is filled, so every record slot holds a record.
    data.managementLog.assign(cd::kManagementLogCapacity * cd::kManagementLogRecordSize, 0);
    for (std::uint32_t i = 0; i < cd::kManagementLogCapacity; ++i) {
      std::uint8_t* r = data.managementLog.data() + i * cd::kManagementLogRecordSize;
      cd::putU32(r, time(i));
      cd::putU32(r + 4, manager(i) | (parameter(i) << 27));
      cd::putU32(r + 8, target(i) | (operation(i) << 27));
    }
  }
  // Seconds from day 1 of the clock's day numbering; the year argument 15 + i % 3 shows up in the
  // sheet as 2015 to 2017. For i = 1 this is day (16, 2, 2) at 1:01:07.
  static std::uint32_t time(std::uint32_t i) {
    const std::uint32_t day = cd::dayNumber(15 + i % 3, 1 + i % 12, 1 + i % 28);
    return (day - 1) * 86400 + (i % 24) * 3600 + (i % 60) * 60 + (i * 7) % 60;
  }
  // Every 7th record names the RS485 manager, other multiples of 5 have manager 0, which shows as
  // a blank cell; i = 35 takes the RS485 branch first.
  static std::uint32_t manager(std::uint32_t i) { return i % 7 == 0 ? cd::kRs485ManagerId : (i % 5 == 0 ? 0 : 99999999 - i); }
  static std::uint32_t parameter(std::uint32_t i) { return i % 32; }
  static std::uint32_t target(std::uint32_t i) { return i % 3 == 0 ? 0 : i * 10 + 1; }
  // i % 32 makes all 32 operation codes appear across the ring.
  static std::uint32_t operation(std::uint32_t i) { return i % 32; }
};

// Indexed by operation code; the fourth column of each log row must show this text.
const char* const kOperationTexts[32] = {
    "系统设置",      "员工登记-指纹",   "员工登记-密码", "员工登记-卡",     "管理员登记-指纹", "管理员登记-密码", "管理员登记-卡",
    "删除-指纹",     "删除-密码",       "删除-卡",       "删除全部记录",    "系统设置",        "时间设置",        "记录设置",
    "通信设置",      "考勤设置",        "登记",          "删除",            "员工信息表同步",  "考勤设置表上传",  "考勤设置表下载",
    "员工排班表上传", "员工排班表下载", "考勤报表下载",  "异常考勤统计表下载", "人脸注册",    "人脸删除",        "系统设置",
    "系统设置",      "系统设置",        "系统设置",      "系统设置"};

class ReportTest : public engine_testing::EngineTest {
 protected:
  // Saves the work file under the temporary directory and reads it back with xlrd.
  XlrdBook saved(const std::string& name) {
    const auto path = dir.path() / name;
    std::ofstream out(path, std::ios::binary);
    EXPECT_TRUE(fs.saveToStream(u"work_file", out));
    out.close();
    return engine_testing::readWithXlrd(path);
  }
  // Maps each stream name in the compound file, as olefile reports it, to its size.
  std::map<std::string, std::size_t> streams(const std::string& name) { return engine_testing::readWithOlefile(dir.path() / name); }
  // The first record of the workbook stream: type, length, version, kind, build, year.
  std::string firstBof(const std::string& name) {
    return engine_testing::runPython(
        "import olefile, sys, struct\n"
        "d = olefile.OleFileIO(sys.argv[1]).openstream('Workbook').read()\n"
        "print(*struct.unpack('<HHHHHH', d[:12]))\n",
        dir.path() / name);
  }
  void expectNoLeftovers() {
    // rfind with position 0 is a prefix test: no page file named xlspage… may survive a download.
    for (const auto& n : fs.names()) EXPECT_EQ(n.rfind(u"xlspage", 0), std::u16string::npos);
  }
  FullClock clock;
  testing_support::TempDir dir;
};

TEST_F(ReportTest, AttendanceSettingsCellByCell) {
  session.bind(clock.data);
  ASSERT_EQ(downloadAttendSetting(session, fs, engine_testing::runDates()), 0);
  expectNoLeftovers();
  const XlrdBook book = saved("AttendSetting.xls");
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].name, "考勤设置表");
  const auto& cells = book.sheets[0].cells;
  // A missing cell becomes a type-0 "(none)" marker, so a failed check prints what was absent
  // instead of throwing from at().
  auto at = [&](int r, int c) {
    const auto it = cells.find({r, c});
    return it == cells.end() ? XlrdCell{0, "(none)"} : it->second;
  };
  const char* const states[] = {"", "上午上班", "上午下班", "下午上班", "下午下班", "加班签到", "加班签退"};
  const char* const lengths[] = {"3秒", "5秒", "10秒", "15秒", "20秒", "30秒", "45秒", "1分", ""};
  const char* const outputs[] = {"内部", "外部", "内/外"};
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    // The 24 shifts fill rows 5 to 28; rows 0 to 4 are headings.
    const int row = 5 + i;
    EXPECT_EQ(at(row, 0), number(i + 1));
    for (int k = 0; k < 3; ++k) {
      const int in = (6 + 4 * k) * 60 + i;
      const bool none = k == 2 && i % 5 == 0;
      EXPECT_EQ(at(row, 1 + 2 * k), none ? blank() : timeOfDay(in));
      EXPECT_EQ(at(row, 2 + 2 * k), none || (k == 1 && i % 3 == 0) ? blank() : timeOfDay(in + 180));
    }
    EXPECT_EQ(at(row, 7), number(i + 1));
    EXPECT_EQ(at(row, 8), i % 7 != 0 ? timeOfDay(i * 60 + 59 - i) : blank());
    EXPECT_EQ(at(row, 9), i % 7 != 0 ? text(states[i % 7]) : blank());
    EXPECT_EQ(at(row, 10), number(i + 1));
    EXPECT_EQ(at(row, 11), timeOfDay((23 - i) * 60 + 2 * i));
    EXPECT_EQ(at(row, 12), i % 9 == 8 ? blank() : text(lengths[i % 9]));  // 25 seconds has no text
    EXPECT_EQ(at(row, 13), text(outputs[i % 3]));
    // Bit d of the mask puts a tick in column 14 + d; for i = 3 the mask is 15, so Sunday to
    // Wednesday are ticked.
    for (int d = 0; d < 7; ++d) EXPECT_EQ(at(row, 14 + d), ((i * 5 & 0x7F) >> d & 1) != 0 ? text("√") : blank()) << d;
  }
  EXPECT_EQ(at(0, 0), text("dravo_tabro-v1.0"));
  EXPECT_EQ(at(0, 1), text("       考 勤 设 置 表"));
  EXPECT_EQ(at(2, 0), text("1. 考 勤 班 次"));
  EXPECT_EQ(at(2, 7), text("2.状态自动移位时间"));
  EXPECT_EQ(at(2, 10), text("3. 响 铃 时 段"));
  EXPECT_EQ(at(3, 8), text("时间\n(hh:mm)"));
  EXPECT_EQ(at(4, 14), text("日"));
  EXPECT_EQ(at(4, 20), text("六"));
  // Two fixed rows follow the 24 shifts, and row 30 is the last.
  EXPECT_EQ(at(29, 0), number(25));
  EXPECT_EQ(at(29, 1), text("出    差"));
  EXPECT_EQ(at(30, 0), number(26));
  EXPECT_EQ(at(30, 1), text("请    假"));
  EXPECT_EQ(cells.rbegin()->first.first, 30);

  const auto s = streams("AttendSetting.xls");
  EXPECT_EQ(s.size(), 4u);
  EXPECT_EQ(s.count("/Workbook"), 1u);
  EXPECT_EQ(s.count("/\\x05SummaryInformation"), 1u);
  // The six numbers printed for the first record must match exactly.
  EXPECT_EQ(firstBof("AttendSetting.xls"), "2057 16 1536 5 7519 1997\n");
}

TEST_F(ReportTest, ManagementLogOfAFullRingCellByCell) {
  session.bind(clock.data);
  ASSERT_EQ(downloadManagementLog(session, fs), 0);
  expectNoLeftovers();
  const XlrdBook book = saved("ManagementLog.xls");
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].name, "7");
  const auto& cells = book.sheets[0].cells;
  auto at = [&](int r, int c) {
    const auto it = cells.find({r, c});
    return it == cells.end() ? XlrdCell{0, "(none)"} : it->second;
  };
  // Log rows start at row 4, one per ring record in ring order.
  for (std::uint32_t i = 0; i < cd::kManagementLogCapacity; ++i) {
    const int row = 4 + static_cast<int>(i);
    const std::uint32_t op = FullClock::operation(i);
    const std::uint32_t manager = FullClock::manager(i);
    const std::uint32_t target = FullClock::target(i);
    // Expected cells per column: sequence, machine number, manager, operation text, target, a
    // parameter shown only for operations 1, 4 and 7, and the record's date and time.
    const XlrdCell expected[7] = {
        number(i + 1),
        number(7),
        manager == cd::kRs485ManagerId ? text("RS485") : (manager == 0 ? blank() : number(manager)),
        text(kOperationTexts[op]),
        target == 0 ? blank() : number(target),
        op == 1 || op == 4 || op == 7 ? number(FullClock::parameter(i)) : blank(),
        {kXlDate, std::to_string(2015 + i % 3) + "-" + std::to_string(1 + i % 12) + "-" + std::to_string(1 + i % 28) + " " +
                      std::to_string(i % 24) + ":" + std::to_string(i % 60) + ":" + std::to_string(i * 7 % 60)},
    };
    for (int c = 0; c < 7; ++c) {
      const XlrdCell got = at(row, c);
      // The test stops at the first mismatch, so a broken column gives one failure and not one for
      // each of the 10001 records.
      if (!(got == expected[c])) {
        ADD_FAILURE() << "record " << i << " column " << c << ": " << got << " instead of " << expected[c];
        return;
      }
    }
  }
  EXPECT_EQ(at(0, 0), text("           管 理 记 录                "));
  EXPECT_EQ(at(2, 3), text("管理操作类型"));
  // 10001 records end at row 4 + 10000.
  EXPECT_EQ(cells.rbegin()->first.first, 4 + 10000);
  EXPECT_EQ(streams("ManagementLog.xls").size(), 4u);
}

// With no log records the sheet ends at heading row 3.
TEST_F(ReportTest, AnEmptyLogGivesTheHeadingOnly) {
  clock.data.managementLog.clear();
  session.bind(clock.data);
  ASSERT_EQ(downloadManagementLog(session, fs), 0);
  const XlrdBook book = saved("empty.xls");
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].cells.rbegin()->first.first, 3);
}

// A three-byte work file is written first so the checks can see that a failing download leaves it
// untouched.
TEST_F(ReportTest, FailuresLeaveAnEarlierWorkFileAndNoPageFiles) {
  const std::uint8_t earlier[] = {1, 2, 3};
  fs.put(u"work_file", earlier, sizeof earlier);
  // Nothing bound: no data to report on.
  EXPECT_EQ(downloadAttendSetting(session, fs, engine_testing::runDates()), kErrCannotOpen);
  EXPECT_EQ(fs.contents(u"work_file"), std::vector<std::uint8_t>(earlier, earlier + 3));
  expectNoLeftovers();
  // Canceled half way through the log rows.
  session.bind(clock.data);
  // Cancellation is requested after 5000 progress steps, inside the log rows; the download must
  // then give kErrCanceled, keep the old work file, delete its page files and unbind the session.
  ui.cancelAfter(5000);
  EXPECT_EQ(downloadManagementLog(session, fs), kErrCanceled);
  EXPECT_EQ(fs.contents(u"work_file"), std::vector<std::uint8_t>(earlier, earlier + 3));
  expectNoLeftovers();
  EXPECT_FALSE(session.isBound());
}

// The first status carries the operation's caption and message at 0 percent, the last reaches 100,
// and none goes down.
TEST_F(ReportTest, ProgressRunsFromZeroToHundredWithTheOperationsTexts) {
  session.bind(clock.data);
  ASSERT_EQ(downloadAttendSetting(session, fs, engine_testing::runDates()), 0);
  ASSERT_FALSE(ui.statuses.empty());
  EXPECT_EQ(ui.statuses.front().caption, u"考勤设置表下载");
  EXPECT_EQ(ui.statuses.front().message, u"下载中...");
  EXPECT_EQ(ui.statuses.front().percent, 0);
  EXPECT_EQ(ui.statuses.back().percent, 100);
  for (std::size_t i = 1; i < ui.statuses.size(); ++i) EXPECT_GE(ui.statuses[i].percent, ui.statuses[i - 1].percent);
}

}  // namespace
}  // namespace engine
