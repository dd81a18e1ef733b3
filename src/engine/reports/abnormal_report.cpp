// SPDX-License-Identifier: GPL-3.0-or-later
// The abnormal attendance workbook: one row per employee and workday that
// was late, left early or lacks a punch the shift requires, with the
// number of such days and of absences in the heading.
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

using reports::appendBlock;

namespace {

constexpr std::uint32_t kMissingPunch = 1;  // SST "无"
constexpr std::uint16_t kFirstRow = 4;
constexpr std::uint16_t kLastColumn = 11;

struct RowStyle {
  std::uint16_t cell, date, time;
};

// The last row's style wins over alternation: with 3 rows, index 0 gets the odd style, 1 the even
// one and 2 the last one.
RowStyle rowStyle(std::uint32_t index, std::uint32_t rows) {
  if (index + 1 == rows) return {xf::kAbnormalLast, xf::kAbnormalLastDate, xf::kAbnormalLastTime};
  if (index % 2 == 0) return {xf::kAbnormalOdd, xf::kAbnormalOddDate, xf::kAbnormalOddTime};
  return {xf::kAbnormalEven, xf::kAbnormalEvenDate, xf::kAbnormalEvenTime};
}

class AbnormalReportWriter : public SheetWriter {
 public:
  explicit AbnormalReportWriter(LogPass& pass) : session_(pass.session()), pass_(pass) {}
  std::u16string sheetName(std::uint32_t) override { return u"异常考勤统计表"; }
  void write(RecordStream& out, std::uint32_t) override {
    const SheetBlocks* blocks = findSheetBlocks(Operation::kAbnormalReport);
    const RunDates& dates = session_.dates();
    // Results cover the run's period and are loaded one employee at a time, so the second walk
    // below loads each employee again.
    stats::LogResults results(pass_, session_.clock().views().settings, periodFirstDay(dates), periodDays(dates));
    // The heading comes first and holds the counts over all rows, so the
    // rows are counted in a first walk.
    std::uint32_t rows = 0, lateOrEarly = 0, absences = 0;
    for (std::uint32_t i = 0; i < results.employeeCount(); ++i) {
      // A cancel or a failed load ends the sheet before anything is written.
      if (session_.checkCanceled() || !results.load(i)) return;
      for (std::uint32_t d = 0; d < results.period().dayCount(); ++d) {
        const stats::DayResult& r = results.period().day(d);
        if (!r.abnormal()) continue;
        ++rows;
        // This counts days with any late or early minutes, not the minutes; a day that is both
        // late and absent adds to both counts.
        if (r.lateMinutes + r.earlyMinutes > 0) ++lateOrEarly;
        if (r.absent) ++absences;
      }
    }
    // start marks block 0 for the patch of its last row at the end.
    const std::uint32_t start = out.position();
    appendBlock(out, blocks->blocks[0]);
    writeIntegerCell(out, 1, 2, xf::kPlain, static_cast<std::int32_t>(lateOrEarly));
    writeIntegerCell(out, 1, 6, xf::kPlain, static_cast<std::int32_t>(absences));
    appendBlock(out, blocks->blocks[1]);

    // written numbers the rows across all employees and reaches rows at the end, since both walks
    // apply the same abnormal() test.
    std::uint32_t written = 0;
    for (std::uint32_t i = 0; i < results.employeeCount(); ++i) {
      if (session_.checkCanceled() || !results.load(i)) return;
      for (std::uint32_t d = 0; d < results.period().dayCount(); ++d) {
        const stats::DayResult& r = results.period().day(d);
        if (!r.abnormal()) continue;
        writeRow(out, results.employee(), r, static_cast<std::uint16_t>(kFirstRow + written), rowStyle(written, rows));
        ++written;
      }
    }
    if (session_.failed()) return;
    // With no abnormal day the last row is 3, the heading's last row.
    reports::patchLastRow(out, start, *blocks, kFirstRow + rows - 1);
    appendBlock(out, blocks->suffix());
  }

 private:
  static void writeRow(RecordStream& out, const LogEmployee& e, const stats::DayResult& r, std::uint16_t row, RowStyle style) {
    writeIntegerCell(out, row, 0, style.cell, static_cast<std::int32_t>(e.userId));
    reports::writeShortText(out, row, 1, style.cell, e.name);
    reports::writeShortText(out, row, 2, style.cell, e.department);
    writeNumberCell(out, row, 3, style.date, spreadsheetDaySerial(r.day));
    for (int slot = stats::kIn1; slot <= stats::kOut2; ++slot) {
      const auto column = static_cast<std::uint16_t>(4 + slot);
      const int t = r.slots[slot];
      if (t == stats::kEmpty) {
        // An empty slot shows the missing mark only when bit slot of required is set; otherwise it
        // stays blank.
        if ((r.required >> slot & 1) != 0) writeSstCell(out, row, column, style.cell, kMissingPunch);
        else writeBlankCell(out, row, column, style.cell);
      } else if (t >= 0 && t < 1440) {
        writeRkCell(out, row, column, style.time, rkTimeOfDay(t));
      } else {
        // A punch of this workday on the calendar day before or after it.
        const int m = (t + 1440) % 1440;
        // (t + 1440) % 1440 folds the punch into the clock day: t = -30 gives 1410, hour 23 minute
        // 30 with '-', and t = 1500 gives 60, hour 1 minute 0 with '+'.
        writeTextCell(out, row, column, style.cell, hourMinuteText(m / 60, m % 60) + (t < 0 ? u"-" : u"+"));
      }
    }
    writeIntegerCell(out, row, 8, style.cell, r.lateMinutes);
    writeIntegerCell(out, row, 9, style.cell, r.earlyMinutes);
    writeIntegerCell(out, row, 10, style.cell, r.lateMinutes + r.earlyMinutes);
    // Column 11 gets an empty cell so that the row style reaches the table's last column.
    writeBlankCell(out, row, kLastColumn, style.cell);
  }

  Session& session_;
  LogPass& pass_;
};

}  // namespace

int downloadAbnormalReport(Session& session, EmbeddedFileSystem& fs, const RunDates& dates) {
  // An invalid period returns kErrNoPeriod before any pass or writer is built.
  if (!validReportPeriod(dates.period)) return kErrNoPeriod;
  LogPass pass(session, periodFirstDay(dates), periodDays(dates));
  AbnormalReportWriter writer(pass);
  // The writer keeps a reference to pass, so pass must outlive the download, which it does within
  // this call.
  return reports::downloadWithLog(session, fs, Operation::kAbnormalReport, writer, pass, dates);
}

}  // namespace engine
