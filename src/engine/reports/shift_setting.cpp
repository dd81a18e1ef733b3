// SPDX-License-Identifier: GPL-3.0-or-later
// The shift workbook: the start date, the day and weekday of each of the 31
// days as formulas that follow the start date when the user changes it, and
// one row per employee with the shift of each day, ready to be edited and
// uploaded again.
#include <cstring>
#include <string>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/dates.h"
#include "engine/errors.h"
#include "engine/formats/biff_records.h"
#include "engine/host/engine_host.h"
#include "engine/report_operations.h"
#include "engine/reports/report_common.h"
#include "engine/template_styles.h"

namespace engine {

namespace cd = clockdata;
using reports::appendBlock;
using reports::appendFirstBlock;

namespace {

// The start-date cell D3 (zero-based row 2, column 3), which every day and weekday formula
// references.
constexpr std::uint16_t kStartRow = 2;
constexpr std::uint16_t kStartColumn = 3;
constexpr std::uint16_t kRemarkColumn = 7;
constexpr std::uint32_t kRemarkString = 0;
// Rows are zero-based: day numbers on row 3, weekday names on row 4, employees from row 5.
constexpr std::uint16_t kDayRow = 3;
constexpr std::uint16_t kWeekdayRow = 4;
constexpr std::uint16_t kFirstEmployeeRow = 5;
constexpr std::uint16_t kFirstDayColumn = 3;
constexpr std::uint16_t kDays = 31;
// Three leading columns (id, name, department) plus 31 days give 34 columns, numbered 0 to 33.
constexpr std::uint16_t kColumns = kFirstDayColumn + kDays;
// The rows offered for typing in when the clock lists no employees.
constexpr std::uint16_t kBlankRows = 100;
// More employees than this fail the download with kErrTooManyEmployees.
constexpr std::uint32_t kMaxEmployees = 2000;

// Indexed from Sunday, which matches WEEKDAY's default of 1 for Sunday to 7 for Saturday; MID uses
// that number as a one-based position.
const char16_t kWeekdayNames[] = u"日一二三四五六";

// Formula tokens (reverse Polish, BIFF8).
constexpr std::uint8_t kPtgAdd = 0x03;
constexpr std::uint8_t kPtgStr = 0x17;
constexpr std::uint8_t kPtgInt = 0x1E;
constexpr std::uint8_t kPtgFuncValue = 0x41;
// The variable-argument function token carries its argument count explicitly; the fixed one takes
// it from the function.
constexpr std::uint8_t kPtgFuncVarValue = 0x42;
constexpr std::uint8_t kPtgRefValue = 0x44;
constexpr std::uint16_t kFuncMid = 31;
constexpr std::uint16_t kFuncDay = 67;
constexpr std::uint16_t kFuncWeekday = 70;

// Collects a formula's token bytes, little-endian, in evaluation order.
class Tokens {
 public:
  std::vector<std::uint8_t> bytes;
  void u8(unsigned v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
  void u16(unsigned v) { u8(v & 0xFF), u8(v >> 8); }
  // $D$3 + offset
  void startPlus(unsigned offset) {
    u8(kPtgRefValue), u16(kStartRow), u16(kStartColumn);  // both absolute
    // An offset of 5 gives $D$3 + 5, the sixth day of the sheet.
    u8(kPtgInt), u16(offset);
    u8(kPtgAdd);
  }
};

// A FORMULA record with its cached result: a number, or (text != nullptr) a
// string that follows in a STRING record.
void writeFormula(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf, const Tokens& tokens,
                  double number, const std::u16string* text) {
  // The 22 fixed bytes hold row, column, style, the 8-byte result at 6, flags at 14, zeros at 16
  // and the token length at 20; the tokens follow.
  std::vector<std::uint8_t> r(22 + tokens.bytes.size(), 0);
  auto put16 = [&r](std::size_t at, unsigned v) {
    r[at] = static_cast<std::uint8_t>(v);
    r[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put16(0, row);
  put16(2, column);
  put16(4, xf);
  if (text != nullptr) {
    r[6] = 0;  // string result
    // A string result is marked by 0 at byte 6 and 0xFFFF in the result's last two bytes, so the 8
    // bytes do not read as a number; the text follows in a STRING record.
    put16(12, 0xFFFF);
  } else {
    std::memcpy(r.data() + 6, &number, 8);
  }
  put16(14, 0x0002);  // calculate on load
  put16(20, static_cast<unsigned>(tokens.bytes.size()));
  std::copy(tokens.bytes.begin(), tokens.bytes.end(), r.begin() + 22);
  out.appendRecord(biff::kFormula, r.data(), static_cast<std::uint32_t>(r.size()));
  if (text == nullptr) return;
  // The STRING body is a 16-bit length, a flag byte of 1 for uncompressed UTF-16, then two bytes
  // per character, low byte first. A one-character name takes 5 bytes.
  std::vector<std::uint8_t> s(3 + 2 * text->size());
  s[0] = static_cast<std::uint8_t>(text->size());
  s[1] = static_cast<std::uint8_t>(text->size() >> 8);
  s[2] = 1;
  for (std::size_t i = 0; i < text->size(); ++i) {
    s[3 + 2 * i] = static_cast<std::uint8_t>((*text)[i]);
    s[4 + 2 * i] = static_cast<std::uint8_t>((*text)[i] >> 8);
  }
  out.appendRecord(biff::kString, s.data(), static_cast<std::uint32_t>(s.size()));
}

// This overload serves the clock's name records: the field is decoded by cd::getText over
// user_name::kLength and always styled kText.
void writeShortText(RecordStream& out, std::uint16_t row, std::uint16_t column, const std::uint8_t* field) {
  const std::u16string text = cd::getText(field, cd::user_name::kLength);
  if (text.empty()) writeBlankCell(out, row, column, xf::kText);
  else writeTextCell(out, row, column, xf::kText, text);
}

class ShiftSettingWriter : public SheetWriter {
 public:
  explicit ShiftSettingWriter(Session& session) : session_(session) {}
  // There is a single sheet, so write ignores its sheet number.
  std::u16string sheetName(std::uint32_t) override { return u"员工排班表"; }
  void write(RecordStream& out, std::uint32_t) override {
    const SheetBlocks* blocks = findSheetBlocks(Operation::kShiftSettingDownload);
    const std::uint32_t start = periodFirstDay(session_.dates());
    // Sized to the clock's capacity so listEmployees has a slot for every employee it can return.
    std::vector<std::uint16_t> slots(cd::kUserCapacity);
    const std::uint32_t n = session_.clock().listEmployees(slots.data());
    // The check comes before appendFirstBlock, so this path writes nothing at all.
    if (n > kMaxEmployees) return session_.setError(kErrTooManyEmployees);
    const std::uint32_t rows = n > 0 ? n : kBlankRows;
    // The DIMENSIONS cover either the employee rows or the blank rows; with no employees that is
    // rows 5 to 104.
    appendFirstBlock(out, *blocks, kFirstEmployeeRow + rows - 1);
    writeNumberCell(out, kStartRow, kStartColumn, xf::kShiftStart, spreadsheetDaySerial(start));
    // The rest of its merged area, so the border goes all round.
    writeBlankCell(out, kStartRow, kStartColumn + 1, xf::kShiftStart);
    writeBlankCell(out, kStartRow, kStartColumn + 2, xf::kShiftStart);
    writeSstCell(out, kStartRow, kRemarkColumn, xf::kRemark, kRemarkString);
    // The fixed blocks 1 and 2 sit between the start row, the day row and the weekday row. Each is
    // appended after the cells of the row before it and before the next row's cells.
    appendBlock(out, blocks->blocks[1]);
    for (std::uint16_t d = 0; d < kDays; ++d) {
      Tokens day;
      // For d = 0 the cell holds DAY($D$3 + 0). Its cached result is the day of month of clock day
      // start + d.
      day.startPlus(d);
      day.u8(kPtgFuncValue), day.u16(kFuncDay);
      writeFormula(out, kDayRow, static_cast<std::uint16_t>(kFirstDayColumn + d), xf::kHeader, day,
                   clockDay(start + d).day, nullptr);
    }
    appendBlock(out, blocks->blocks[2]);
    for (std::uint16_t d = 0; d < kDays; ++d) {
      // MID("日一二三四五六", WEEKDAY($D$3 + d), 1)
      Tokens weekday;
      // The string goes first, then WEEKDAY of $D$3 + d with one argument, then the constant 1.
      // MID takes its three arguments in that order.
      weekday.u8(kPtgStr), weekday.u8(7), weekday.u8(1);
      for (int k = 0; k < 7; ++k) weekday.u16(kWeekdayNames[k]);
      weekday.startPlus(d);
      weekday.u8(kPtgFuncVarValue), weekday.u8(1), weekday.u16(kFuncWeekday);
      weekday.u8(kPtgInt), weekday.u16(1);
      weekday.u8(kPtgFuncValue), weekday.u16(kFuncMid);
      // The cached text indexes kWeekdayNames with cd::weekday of the same clock day.
      const std::u16string name(1, kWeekdayNames[cd::weekday(start + d)]);
      writeFormula(out, kWeekdayRow, static_cast<std::uint16_t>(kFirstDayColumn + d), xf::kHeader, weekday, 0, &name);
    }
    // Blank rows are written only when there are no employees, and the loop stops once the session
    // has failed.
    if (n == 0) {
      for (std::uint16_t k = 0; k < kBlankRows && !session_.failed(); ++k) {
        const std::vector<std::uint16_t> styles(kColumns, xf::kSettingText);
        writeCell(out, kCellMulBlank, static_cast<std::uint16_t>(kFirstEmployeeRow + k), 0, 0, kColumns,
                  reinterpret_cast<std::uintptr_t>(styles.data()));
      }
    }
    const TableView& users = session_.clock().views().users;
    for (std::uint32_t k = 0; k < n; ++k) {
      // Progress runs from 0 to just below 100 over the employees. A false result means cancel or
      // error, and the sheet ends without its suffix.
      if (!session_.reportProgress(static_cast<int>(100ull * k / n))) return;
      const std::uint16_t slot = slots[k];
      const auto row = static_cast<std::uint16_t>(kFirstEmployeeRow + k);
      writeIntegerCell(out, row, 0, xf::kText, static_cast<std::int32_t>(cd::user::id(users.record(slot))));
      const std::uint8_t* names = session_.clock().userNameRecord(slot);
      if (names != nullptr) {
        writeShortText(out, row, 1, names + cd::user_name::kName);
        writeShortText(out, row, 2, names + cd::user_name::kDepartment);
      } else {
        writeBlankCell(out, row, 1, xf::kText);
        writeBlankCell(out, row, 2, xf::kText);
      }
      for (std::uint16_t d = 0; d < kDays; ++d) {
        // Stored shifts 0 to 25 are shown one-based as 1 to 26; any larger value is left blank.
        const std::uint8_t shift = session_.clock().userShift(slot, start + d);
        const auto column = static_cast<std::uint16_t>(kFirstDayColumn + d);
        if (shift <= 25) writeIntegerCell(out, row, column, xf::kSettingText, shift + 1);
        else writeBlankCell(out, row, column, xf::kSettingText);
      }
    }
    // A failed run leaves the sheet without its suffix block.
    if (session_.failed()) return;
    appendBlock(out, blocks->suffix());
  }

 private:
  Session& session_;
};

}  // namespace

int downloadShiftSetting(Session& session, EmbeddedFileSystem& fs, const RunDates& dates) {
  // The period is checked before the operation starts, so kErrNoPeriod returns without running it.
  // The sheet still spans 31 days from the first day, whatever the period's length.
  if (!validReportPeriod(dates.period)) return kErrNoPeriod;
  ShiftSettingWriter writer(session);
  return reports::download(session, fs, Operation::kShiftSettingDownload, writer, dates);
}

}  // namespace engine
