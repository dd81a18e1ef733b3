// SPDX-License-Identifier: GPL-3.0-or-later
// The attendance report workbook: the shift record, the summary with one
// row of period totals per employee, and the attendance forms, three
// employees to a sheet, each summary ID linked to its employee's form.
//
// Sheet names: "排班记录表", "考勤汇总表", then per form sheet the user IDs
// of its employees joined by commas. User IDs have at most 27 bits (nine
// digits) and the log pass lists each once, so three joined IDs are at most
// 29 characters of digits and commas: always a valid, unique sheet name.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

// The report's sheet blocks are all found under this operation; the sheet kind given to
// findSheetBlocks chooses among them.
constexpr Operation kOperation = Operation::kAttendReport;
// The further kinds of sheet: the summary, then the form sheets with one,
// two and three forms.
constexpr int kSummarySheet = 1;
// Indexed by the number of forms minus one, so a last sheet with one or two employees uses the
// template with exactly that many forms.
constexpr int kFormSheets[] = {2, 3, 4};
constexpr std::uint32_t kFormsPerSheet = 3;
// The first employee row in both the shift record and the summary; rows 2 and 3 of the shift
// record hold the day numbers and weekdays.
constexpr std::uint16_t kFirstRow = 4;
// Form k starts at column 15k, so the third form on a sheet spans columns 30 to 44.
constexpr std::uint16_t kFormColumns = 15;
// The daily table of each form starts here, one row per day of the period.
constexpr std::uint16_t kFirstDayRow = 12;
// The record type passed to appendRecord for each hyperlink that writeSheetLink builds.
constexpr std::uint16_t kHlink = 0x01B8;

// 2000-01-01 (day 1) was a Saturday; 0 is Sunday, as the weekday strings.
std::uint32_t weekday(std::uint32_t day) { return (day + 5) % 7; }

// Widens each byte to one char16_t. It only suits ASCII text such as digits, commas and snprintf
// output.
std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// "%2d/%2d": two characters each, a blank for a leading zero.
std::u16string daysText(int standard, int actual) {
  // For values of up to two digits the text has five characters; 22 and 5 give "22/ 5".
  char text[16];
  std::snprintf(text, sizeof text, "%2d/%2d", standard, actual);
  return ascii(text);
}

// Converts minutes to fractional hours for the hour-styled cells, so 90 gives 1.5.
double hours(int minutes) { return minutes / 60.0; }

// A punch of a workday: its time, with "+" or "-" when it lies on the
// next or the previous calendar day.
std::u16string punchText(int t) {
  // Folds any minute count into 0..1439, negative ones included. -30 gives 1410, shown "23:30-";
  // 1500 gives 60, shown "01:00+".
  const int m = (t % 1440 + 1440) % 1440;
  std::u16string text = hourMinuteText(m / 60, m % 60);
  if (t < 0) text += u"-";
  else if (t >= 1440) text += u"+";
  return text;
}

// The creation line of each form: the run's date in the clock's date format, then the run's time.
std::u16string creationText(const RunDates& made, std::uint32_t format) {
  return u"制表时间：" + dateText(made.today.year, made.today.month, made.today.day, format) + u" " +
         timeText(made.hour, made.minute, made.second);
}

// A hyperlink from one cell to A1 of a sheet of the same workbook.
void writeSheetLink(RecordStream& out, std::uint16_t row, std::uint16_t column, const std::u16string& sheet) {
  static const std::uint8_t kStdLinkClsid[16] = {0xD0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                                 0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
  const std::u16string location = u"'" + sheet + u"'!A1";
  // Record layout: 8 bytes of cell range (first and last row, first and last column), the 16-byte
  // table, then 4-byte version, flags and character count, then the location as UTF-16. For the
  // location "'1,2,3'!A1" this is 36 + 2 × 11 = 58 bytes.
  std::vector<std::uint8_t> d(8 + 16 + 4 + 4 + 4 + 2 * (location.size() + 1), 0);
  cd::putU16(d.data(), row);
  cd::putU16(d.data() + 2, row);
  cd::putU16(d.data() + 4, column);
  cd::putU16(d.data() + 6, column);
  std::copy(std::begin(kStdLinkClsid), std::end(kStdLinkClsid), d.begin() + 8);
  cd::putU32(d.data() + 24, 2);     // stream version
  cd::putU32(d.data() + 28, 0x08);  // a location inside the workbook only
  // The count includes a terminating zero. The vector was zero-filled, so its last two bytes
  // already are that character.
  cd::putU32(d.data() + 32, static_cast<std::uint32_t>(location.size() + 1));
  for (std::size_t i = 0; i < location.size(); ++i) cd::putU16(d.data() + 36 + 2 * i, location[i]);
  out.appendRecord(kHlink, d.data(), static_cast<std::uint32_t>(d.size()));
}

class AttendReportWriter : public SheetWriter {
 public:
  explicit AttendReportWriter(LogPass& pass) : session_(pass.session()), pass_(pass) {}

  // Two fixed sheets plus one form sheet per three employees, rounded up. Seven employees give 2 +
  // 3 = 5 sheets; none give 2.
  std::uint32_t sheetCount() override {
    const std::uint32_t n = pass_.employeeCount();
    return 2 + (n + kFormsPerSheet - 1) / kFormsPerSheet;
  }

  std::u16string sheetName(std::uint32_t sheet) override {
    if (sheet == 0) return u"排班记录表";
    if (sheet == 1) return u"考勤汇总表";
    return formSheetName(sheet - 2);
  }

  // Each call builds its own LogResults over the shared log pass, so every sheet loads its
  // employees afresh.
  void write(RecordStream& out, std::uint32_t sheet) override {
    // The results live no longer than the sheet: they walk the log pass,
    // whose engine memory is gone once the operation ends.
    const RunDates& dates = session_.dates();
    stats::LogResults results(pass_, session_.clock().views().settings, periodFirstDay(dates), periodDays(dates));
    if (sheet == 0) writeShiftRecord(out, results);
    else if (sheet == 1) writeSummary(out, results);
    else writeForms(out, results, sheet - 2);
  }

 private:
  // Joins the IDs of employees 3f to 3f+2 with commas; IDs 17, 203 and 9 give "17,203,9".
  // sheetName and the summary's links both call this, so each link names an existing sheet.
  std::u16string formSheetName(std::uint32_t formSheet) const {
    std::string name;
    const std::uint32_t first = formSheet * kFormsPerSheet;
    for (std::uint32_t i = first; i < first + kFormsPerSheet && i < pass_.employeeCount(); ++i) {
      LogEmployee e;
      if (!pass_.employee(i, e)) break;
      if (!name.empty()) name += ",";
      name += std::to_string(e.userId);
    }
    return ascii(name);
  }

  std::u16string period() const {
    return periodText(periodFirstDay(session_.dates()), static_cast<int>(periodDays(session_.dates())),
                      cd::settings::dateFormat(session_.clock().views().settings));
  }

  // Columns 3 to 33 carry one day each: the day of the month in row 2 and its weekday string in
  // row 3. Each employee row then carries one shift number per day.
  void writeShiftRecord(RecordStream& out, stats::LogResults& results) {
    const SheetBlocks* blocks = findSheetBlocks(kOperation);
    const std::uint32_t firstDay = periodFirstDay(session_.dates());
    const std::uint32_t days = periodDays(session_.dates());
    const std::uint32_t n = results.employeeCount();
    const std::uint32_t start = out.position();
    appendBlock(out, blocks->blocks[0]);
    writeTextCell(out, 1, 0, xf::kPlain, period());
    for (std::uint16_t d = 0; d < 31; ++d) {
      const auto column = static_cast<std::uint16_t>(3 + d);
      if (d < days) {
        writeIntegerCell(out, 2, column, xf::kHeader, clockDay(firstDay + d).day);
        writeSstCell(out, 3, column, xf::kHeader, weekday(firstDay + d));
      } else {
        writeBlankCell(out, 2, column, xf::kHeader);
        writeBlankCell(out, 3, column, xf::kHeader);
      }
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      if (session_.checkCanceled()) return;
      LogEmployee e;
      if (!pass_.employee(i, e)) return;
      const auto row = static_cast<std::uint16_t>(kFirstRow + i);
      writeIntegerCell(out, row, 0, xf::kText, static_cast<std::int32_t>(e.userId));
      reports::writeShortText(out, row, 1, xf::kText, e.name);
      reports::writeShortText(out, row, 2, xf::kText, e.department);
      for (std::uint16_t d = 0; d < 31; ++d) {
        const auto column = static_cast<std::uint16_t>(3 + d);
        // Days past the period count as kNoShift. Shifts up to kLeaveShift are shown one-based;
        // any other value leaves the cell blank.
        const std::uint8_t shift = d < days ? e.shift(firstDay + d) : stats::kNoShift;
        if (shift <= stats::kLeaveShift) writeIntegerCell(out, row, column, xf::kText, shift + 1);
        else writeBlankCell(out, row, column, xf::kText);
      }
    }
    if (session_.failed()) return;
    // The last row is that of the last employee. With none, it is row 3, the weekday header row.
    reports::patchLastRow(out, start, *blocks, n > 0 ? kFirstRow + n - 1 : kFirstRow - 1);
    appendBlock(out, blocks->suffix());
  }

  void writeSummary(RecordStream& out, stats::LogResults& results) {
    const SheetBlocks* blocks = findSheetBlocks(kOperation, kSummarySheet);
    const std::uint32_t n = results.employeeCount();
    const std::uint32_t start = out.position();
    appendBlock(out, blocks->blocks[0]);
    writeTextCell(out, 1, 0, xf::kPlain, period());
    for (std::uint32_t i = 0; i < n; ++i) {
      // Progress runs from 60 to 70 across the employees. With n = 4 the steps are 62, 65, 67 and
      // 70; n is nonzero inside the loop.
      if (!session_.reportProgress(static_cast<int>(60 + 10 * (i + 1) / n))) return;
      if (session_.checkCanceled() || !results.load(i)) return;
      const LogEmployee& e = results.employee();
      const stats::Totals& t = results.period().totals();
      const auto row = static_cast<std::uint16_t>(kFirstRow + i);
      writeIntegerCell(out, row, 0, xf::kText, static_cast<std::int32_t>(e.userId));
      reports::writeShortText(out, row, 1, xf::kText, e.name);
      reports::writeShortText(out, row, 2, xf::kText, e.department);
      writeNumberCell(out, row, 3, xf::kHours, hours(t.standardMinutes));
      writeNumberCell(out, row, 4, xf::kHours, hours(t.actualMinutes));
      writeIntegerCell(out, row, 5, xf::kText, t.lateCount);
      writeIntegerCell(out, row, 6, xf::kText, t.lateMinutes);
      writeIntegerCell(out, row, 7, xf::kText, t.earlyCount);
      writeIntegerCell(out, row, 8, xf::kText, t.earlyMinutes);
      writeNumberCell(out, row, 9, xf::kHours, hours(t.normalOvertime));
      writeNumberCell(out, row, 10, xf::kHours, hours(t.specialOvertime));
      writeTextCell(out, row, 11, xf::kText, daysText(t.standardDays, t.actualDays));
      writeIntegerCell(out, row, 12, xf::kText, t.tripDays);
      writeIntegerCell(out, row, 13, xf::kText, t.absenceDays);
      writeIntegerCell(out, row, 14, xf::kText, t.leaveDays);
      // Styled blanks in columns 15 to 23 let the row's formatting run to the table's edge.
      for (std::uint16_t c = 15; c <= 23; ++c) writeBlankCell(out, row, c, xf::kText);
    }
    if (session_.failed()) return;
    reports::patchLastRow(out, start, *blocks, n > 0 ? kFirstRow + n - 1 : kFirstRow - 1);
    // The links are appended after the suffix, once every row exists. Employee i links to form
    // sheet i / 3, so employee 4 goes to the sheet named by formSheetName(1).
    appendBlock(out, blocks->suffix());
    // Each ID opens the sheet with the employee's form.
    for (std::uint32_t i = 0; i < n; ++i)
      writeSheetLink(out, static_cast<std::uint16_t>(kFirstRow + i), 0, formSheetName(i / kFormsPerSheet));
  }

  void writeForms(RecordStream& out, stats::LogResults& results, std::uint32_t formSheet) {
    const std::uint32_t first = formSheet * kFormsPerSheet;
    // The employees left for this sheet, at most three. With seven employees, form sheet 2 starts
    // at 6 and holds one form.
    const std::uint32_t forms = std::min(kFormsPerSheet, results.employeeCount() - first);
    const SheetBlocks* blocks = findSheetBlocks(kOperation, kFormSheets[forms - 1]);
    const std::uint32_t start = out.position();
    appendBlock(out, blocks->blocks[0]);
    const std::uint32_t format = cd::settings::dateFormat(session_.clock().views().settings);
    const std::u16string created = creationText(session_.dates(), format);
    const std::u16string periodLine = u"考勤日期：" + period();
    // Records go row by row; each row is written for every form before the next.
    struct Form {
      LogEmployee employee;
      stats::Totals totals;
      std::vector<stats::DayResult> days;
    };
    // Cells must go out row by row across all forms, but LogResults holds one employee at a time.
    // Each form's employee, totals and days are therefore copied before any cell is written.
    std::vector<Form> loaded;
    for (std::uint32_t k = 0; k < forms; ++k) {
      if (session_.checkCanceled() || !results.load(first + k)) return;
      Form f{results.employee(), results.period().totals(), {}};
      for (std::uint32_t d = 0; d < results.period().dayCount(); ++d) f.days.push_back(results.period().day(d));
      loaded.push_back(std::move(f));
    }
    // The sheet column of a form's column offset: form 2, offset 6 is column 36.
    auto col = [](std::uint32_t k, int offset) { return static_cast<std::uint16_t>(kFormColumns * k + offset); };
    for (std::uint32_t k = 0; k < forms; ++k) writeTextCell(out, 1, col(k, 6), xf::kPlain, periodLine);
    for (std::uint32_t k = 0; k < forms; ++k) writeTextCell(out, 2, col(k, 6), xf::kPlain, created);
    for (std::uint32_t k = 0; k < forms; ++k) {
      const LogEmployee& e = loaded[k].employee;
      writeIntegerCell(out, 3, col(k, 2), xf::kText, static_cast<std::int32_t>(e.userId));
      writeBlankCell(out, 3, col(k, 3), xf::kText);
      reports::writeShortText(out, 3, col(k, 6), xf::kText, e.name);
      writeBlankCell(out, 3, col(k, 7), xf::kText);
      writeBlankCell(out, 3, col(k, 8), xf::kText);
      reports::writeShortText(out, 3, col(k, 11), xf::kText, e.department);
      writeBlankCell(out, 3, col(k, 12), xf::kText);
      writeBlankCell(out, 3, col(k, 13), xf::kText);
    }
    // Row 6 of each form carries the period totals. Blanks fill the columns that merged cells of
    // the template span.
    for (std::uint32_t k = 0; k < forms; ++k) {
      const stats::Totals& t = loaded[k].totals;
      writeTextCell(out, 6, col(k, 0), xf::kText, daysText(t.standardDays, t.actualDays));
      writeBlankCell(out, 6, col(k, 1), xf::kText);
      writeIntegerCell(out, 6, col(k, 2), xf::kText, t.tripDays);
      writeIntegerCell(out, 6, col(k, 3), xf::kText, t.absenceDays);
      writeIntegerCell(out, 6, col(k, 4), xf::kText, t.leaveDays);
      writeNumberCell(out, 6, col(k, 5), xf::kHours, hours(t.normalOvertime));
      writeBlankCell(out, 6, col(k, 6), xf::kHours);
      writeNumberCell(out, 6, col(k, 7), xf::kHours, hours(t.specialOvertime));
      writeIntegerCell(out, 6, col(k, 8), xf::kText, t.lateCount);
      writeBlankCell(out, 6, col(k, 9), xf::kText);
      writeIntegerCell(out, 6, col(k, 10), xf::kText, t.lateMinutes);
      writeIntegerCell(out, 6, col(k, 11), xf::kText, t.earlyCount);
      writeBlankCell(out, 6, col(k, 12), xf::kText);
      writeIntegerCell(out, 6, col(k, 13), xf::kText, t.earlyMinutes);
    }
    // The daily table: date, weekday and the six slots, each slot's
    // cell spanning the columns its header spans.
    static const int kSlotColumns[stats::kSlotCount] = {4, 5, 7, 8, 10, 12};
    const std::uint32_t days = periodDays(session_.dates());
    // Day d of every form shares one sheet row, written form by form before the next day.
    for (std::uint32_t d = 0; d < days; ++d) {
      const auto row = static_cast<std::uint16_t>(kFirstDayRow + d);
      for (std::uint32_t k = 0; k < forms; ++k) {
        const stats::DayResult& r = loaded[k].days[d];
        // The date as a spreadsheet day serial in date style, then its weekday string in column 2.
        writeNumberCell(out, row, col(k, 0), xf::kDate, spreadsheetDaySerial(r.day));
        writeBlankCell(out, row, col(k, 1), xf::kDate);
        writeSstCell(out, row, col(k, 2), xf::kText, weekday(r.day));
        writeBlankCell(out, row, col(k, 3), xf::kText);
        for (int s = 0; s < stats::kSlotCount; ++s) {
          const int at = kSlotColumns[s];
          const int t = r.slots[s];
          // A slot holding kEmpty stays blank. Any other value is a minute count from punchText,
          // which may lie before or after the calendar day.
          if (t == stats::kEmpty) writeBlankCell(out, row, col(k, at), xf::kText);
          else writeTextCell(out, row, col(k, at), xf::kText, punchText(t));
          // Blanks run up to the next slot's column, or to column 14 for the last slot. The slot
          // at column 5 adds a blank at 6; the slot at 12 adds one at 13.
          const int next = s + 1 < stats::kSlotCount ? kSlotColumns[s + 1] : 14;
          for (int c = at + 1; c < next; ++c) writeBlankCell(out, row, col(k, c), xf::kText);
        }
      }
    }
    if (session_.failed()) return;
    // The last row is that of the last day; a 31-day period ends at row 42.
    reports::patchLastRow(out, start, *blocks, kFirstDayRow + days - 1);
    appendBlock(out, blocks->suffix());
  }

  Session& session_;
  LogPass& pass_;
};

}  // namespace

int downloadAttendReport(Session& session, EmbeddedFileSystem& fs, const RunDates& dates) {
  if (!validReportPeriod(dates.period)) return kErrNoPeriod;
  LogPass pass(session, periodFirstDay(dates), periodDays(dates));
  AttendReportWriter writer(pass);
  return reports::downloadWithLog(session, fs, kOperation, writer, pass, dates);
}

}  // namespace engine
