// SPDX-License-Identifier: GPL-3.0-or-later
// The attendance record workbook: per employee a block with the punches of
// every day of the period, two punches to a cell.
#include <string>

#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/dates.h"
#include "engine/errors.h"
#include "engine/formats/biff_records.h"
#include "engine/host/engine_host.h"
#include "engine/log_pass.h"
#include "engine/report_operations.h"
#include "engine/reports/report_common.h"
#include "engine/stats/log_results.h"
#include "engine/template_styles.h"

namespace engine {

namespace cd = clockdata;
using reports::appendBlock;

namespace {

// Each label constant is passed to writeSstCell as the string for a label cell in every employee
// block: the ID label in column 0, the name label in column 10 and the department label in column
// 17.
constexpr std::uint32_t kDepartmentLabel = 36;
constexpr std::uint32_t kNameLabel = 38;
constexpr std::uint32_t kIdLabel = 39;
// Rows above this hold the template's first block, with the period text in row 2 and the creation
// time in row 3; the first employee block starts here.
constexpr std::uint16_t kFirstBlockRow = 4;
// Every block is 31 columns wide, whatever the period's length. Day columns past the period's last
// day get styled blanks.
constexpr std::uint16_t kDayColumns = 31;
constexpr std::uint16_t kLastColumn = kDayColumns - 1;
// Row heights are in twips (1/20 point). 540 twips is 27 points, which leaves room for the two
// lines of each punch cell.
constexpr std::uint16_t kPunchRowHeight = 540;  // two lines

// Splits minutes since midnight into hours and minutes; 515 becomes hourMinuteText(8, 35).
std::u16string punchText(std::int16_t minutes) { return hourMinuteText(minutes / 60, minutes % 60); }

class AttendRecordWriter : public SheetWriter {
 public:
  explicit AttendRecordWriter(LogPass& pass) : session_(pass.session()), pass_(pass) {}
  std::u16string sheetName(std::uint32_t) override { return u"员工刷卡记录表"; }
  // The header block and period cells come first, then one block per employee, then a closing row.
  // Then the template's last row is patched and the suffix appended. On cancellation or a failed
  // load, the method returns before the suffix is written.
  void write(RecordStream& out, std::uint32_t) override {
    const SheetBlocks* blocks = findSheetBlocks(Operation::kAttendRecord);
    const std::uint8_t* settings = session_.clock().views().settings;
    const std::uint32_t format = cd::settings::dateFormat(settings);
    const std::uint32_t firstDay = periodFirstDay(session_.dates());
    const std::uint32_t days = periodDays(session_.dates());
    const std::uint32_t start = out.position();
    appendBlock(out, blocks->blocks[0]);
    writeTextCell(out, 2, 25, xf::kPlain, u"考勤日期：" + periodText(firstDay, static_cast<int>(days), format));
    const RunDates& made = session_.dates();
    writeTextCell(out, 3, 25, xf::kPlain,
                  u"制表时间：" + dateText(made.today.year, made.today.month, made.today.day, format) + u" " +
                      timeText(made.hour, made.minute, made.second));

    // LogResults holds one employee at a time. writeEmployee reads whichever employee the last
    // load(i) brought in, so every call must follow a successful load.
    stats::LogResults results(pass_, settings, firstDay, days);
    std::uint32_t row = kFirstBlockRow;
    for (std::uint32_t i = 0; i < results.employeeCount(); ++i) {
      if (session_.checkCanceled() || !results.load(i)) return;
      row = writeEmployee(out, results, row);
    }
    // Closes the table with a row of kRecordClose blanks under the last block. This is written
    // only when there was at least one block, and row then points past it.
    if (results.employeeCount() > 0) {
      for (std::uint16_t c = 0; c <= kLastColumn; ++c) writeBlankCell(out, static_cast<std::uint16_t>(row), c, xf::kRecordClose);
      ++row;
    }
    if (session_.failed()) return;
    // Patches the last row to row - 1, the last row actually written. With no employees this is
    // kFirstBlockRow - 1 = 3.
    reports::patchLastRow(out, start, *blocks, row - 1);
    appendBlock(out, blocks->suffix());
  }

 private:
  // Block layout: row top holds the ID, name and department labels and values; row top + 1 holds
  // the day of the month per column; then come the punch rows. Returns the row where the next
  // block starts.
  std::uint32_t writeEmployee(RecordStream& out, const stats::LogResults& results, std::uint32_t top) {
    const LogEmployee& e = results.employee();
    const stats::EmployeePeriod& period = results.period();
    const auto row = static_cast<std::uint16_t>(top);
    writeSstCell(out, row, 0, xf::kRecordLabel, kIdLabel);
    writeBlankCell(out, row, 1, xf::kRecordLabel);
    const std::string id = std::to_string(e.userId);
    writeTextCell(out, row, 3, xf::kPlain, std::u16string(id.begin(), id.end()));
    writeSstCell(out, row, 10, xf::kRecordLabel, kNameLabel);
    reports::writeShortText(out, row, 11, xf::kPlain, e.name);
    writeSstCell(out, row, 17, xf::kRecordLabel, kDepartmentLabel);
    reports::writeShortText(out, row, 18, xf::kPlain, e.department);

    // most is the largest punch count on any day of the period. It decides how many punch rows the
    // whole block gets.
    std::size_t most = 0;
    for (std::uint16_t d = 0; d < kDayColumns; ++d) {
      if (d < period.dayCount()) {
        writeIntegerCell(out, static_cast<std::uint16_t>(row + 1), d, xf::kRecordDay, clockDay(period.day(d).day).day);
        most = std::max(most, period.calendarPunches(d).size());
      } else {
        writeBlankCell(out, static_cast<std::uint16_t>(row + 1), d, xf::kRecordDay);
      }
    }
    // Two punches share a cell, so this rounds up: most 5 gives 3 rows. A period with no punches
    // gives 0 rows, and the block is only two rows tall.
    const auto punchRows = static_cast<std::uint16_t>((most + 1) / 2);
    for (std::uint16_t k = 0; k < punchRows; ++k) {
      const auto r = static_cast<std::uint16_t>(row + 2 + k);
      reports::writeRowHeight(out, r, kLastColumn, kPunchRowHeight);
      for (std::uint16_t d = 0; d < kDayColumns; ++d) {
        const std::size_t n = d < period.dayCount() ? period.calendarPunches(d).size() : 0;
        // Row k of day d shows punches 2k and 2k+1. With n = 3, row 0 shows punches 0 and 1, row 1
        // shows punch 2 over a five-space second line, and row 2 is blank.
        if (2u * k >= n) {
          writeBlankCell(out, r, d, xf::kRecordPunch);
          continue;
        }
        const auto& punches = period.calendarPunches(d);
        const std::u16string second = 2u * k + 1 < n ? punchText(punches[2 * k + 1]) : u"     ";
        writeTextCell(out, r, d, xf::kRecordPunch, punchText(punches[2 * k]) + u"\n" + second);
      }
    }
    // Two header rows plus the punch rows. With top 4 and 3 punch rows, the next block starts at
    // row 9.
    return top + 2 + punchRows;
  }

  Session& session_;
  LogPass& pass_;
};

}  // namespace

// An invalid period returns kErrNoPeriod before any log pass is built. Otherwise the pass covers
// the period's days, and downloadWithLog drives the writer with it.
int downloadAttendRecord(Session& session, EmbeddedFileSystem& fs, const RunDates& dates) {
  if (!validReportPeriod(dates.period)) return kErrNoPeriod;
  LogPass pass(session, periodFirstDay(dates), periodDays(dates));
  AttendRecordWriter writer(pass);
  return reports::downloadWithLog(session, fs, Operation::kAttendRecord, writer, pass, dates);
}

}  // namespace engine
