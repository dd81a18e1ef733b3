/*
 * Builds the attendance-settings and management-log downloads from stored workbook templates.
 * download wraps a SheetWriter in a DownloadBody and hands it to runOperation. The body looks up
 * the template for the report type, opens it as a document, gives the writer to the record pass
 * and then finalizes the document. Each writer copies its sheet's fixed template blocks and writes
 * generated cells between them, reading the clock data through clockViews(). The body stops with
 * kErrCannotOpen before opening anything when there is no template or no settings data.
 */
#include "engine/report_operations.h"

#include <string>

#include "clockdata/tabro_device_data.h"
#include "engine/biff_records.h"
#include "engine/clock_data.h"
#include "engine/compound_file.h"
#include "engine/dates.h"
#include "engine/engine_host.h"
#include "engine/errors.h"
#include "engine/template_store.h"
#include "engine/template_styles.h"

namespace engine {

namespace cd = clockdata;

namespace {

// Builds a download from its template: the record pass copies the globals
// and calls the sheet writer, then the compound file is finalized.
class DownloadBody : public OperationBody {
 public:
  DownloadBody(int reportType, SheetWriter& writer) : reportType_(reportType), writer_(writer) {}
  void run(EmbeddedFileSystem& fs) override {
    const CompressedTemplate* t = findTemplate(reportType_);
    if (t == nullptr || clockViews().settings == nullptr) {
      setError(kErrCannotOpen);  // no template or no clock data to report on
      return;
    }
    TemplateSource source(*t);
    DocumentJob job;
    job.reportType = reportType_;
    job.streamOfInterest = u"/Workbook";
    job.mainKind = BufferKind::kOrdinary;
    job.templateSource = &source;
    auto document = openDocument(fs, nullptr, job);
    if (!document) return;
    RecordJob records;
    records.sheets = &writer_;
    recordPass(*document, records);
    finalizeDocument(*document);
  }

 private:
  int reportType_;
  SheetWriter& writer_;
};

int download(EmbeddedFileSystem& fs, int reportType, SheetWriter& writer) {
  DownloadBody body(reportType, writer);
  // operationInfo's result is dereferenced unchecked, so reportType must be one it knows.
  return runOperation(fs, *operationInfo(reportType), body);
}

void appendBlock(RecordStream& out, const FixedBlock& block) { out.appendBytes(block.bytes, block.length); }

// Writes block 0 with its DIMENSIONS covering rows up to lastRow.
void appendFirstBlock(RecordStream& out, const SheetBlocks& blocks, std::uint32_t lastRow) {
  // The position is taken before appending, so the patch offset counts from the start of block 0
  // itself.
  const std::uint32_t at = out.position();
  appendBlock(out, blocks.blocks[0]);
  std::uint8_t rows[4];
  // The DIMENSIONS row limit holds one past the last used row, so a lastRow of 3 is written as 4.
  cd::putU32(rows, lastRow + 1);
  out.patch(at + blocks.dimensionsOffset + 8, rows, 4);
}

// --- attendance settings -------------------------------------------------------

constexpr std::uint32_t kStateStrings[7] = {0, 9, 11, 34, 35, 36, 37};
// Shared-string indexes keyed by the clock's state and output codes; writeSst turns index 0 into a
// blank cell, so state 0 stays empty.
constexpr std::uint32_t kOutputStrings[3] = {18, 12, 13};
constexpr std::uint32_t kWeekdayMark = 10;
struct BellLength {
  std::uint8_t seconds;
  std::uint32_t sst;
};
// A bell length missing from this table, such as 4 seconds, matches no entry and is written as a
// blank.
constexpr BellLength kBellLengths[] = {{3, 25}, {5, 26}, {10, 38}, {15, 39}, {20, 40}, {30, 41}, {45, 42}, {60, 43}};
constexpr std::uint16_t kFirstSettingRow = 5;

void writeTime(RecordStream& out, std::uint16_t row, std::uint16_t column, bool present, int minutes) {
  if (present) writeRkCell(out, row, column, xf::kSettingTime, rkTimeOfDay(minutes));
  else writeBlankCell(out, row, column, xf::kSettingTime);
}

void writeSst(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint32_t sst) {
  if (sst != 0) writeSstCell(out, row, column, xf::kSettingText, sst);
  else writeBlankCell(out, row, column, xf::kSettingText);
}

class AttendSettingWriter : public SheetWriter {
 public:
  std::u16string sheetName(std::uint32_t) override { return u"考勤设置表"; }
  void write(RecordStream& out, std::uint32_t) override {
    // Sheet blocks 4 belong to report type 4; block 1 follows the section heading written at row
    // 2, column 7.
    const SheetBlocks* blocks = findSheetBlocks(4);
    const std::uint8_t* s = clockViews().settings;
    appendBlock(out, blocks->blocks[0]);
    writeTextCell(out, 2, 7, xf::kSection, u"2.状态自动移位时间");
    appendBlock(out, blocks->blocks[1]);
    for (std::uint16_t i = 0; i < cd::settings::kShiftCount; ++i) {
      // Progress advances by 4 per shift; a false return ends the sheet without its closing
      // blocks.
      if (!reportProgress(4 * i)) return;
      // Shift i goes to row 5 + i, and each segment takes two columns from column 1, check-in then
      // check-out, so segment 1 uses columns 3 and 4.
      const auto row = static_cast<std::uint16_t>(kFirstSettingRow + i);
      writeIntegerCell(out, row, 0, xf::kSettingNumber, i + 1);
      for (std::uint16_t segment = 0; segment < cd::settings::kSegmentsPerShift; ++segment) {
        const std::uint32_t w = cd::settings::segmentWord(s, i, segment);
        writeTime(out, row, static_cast<std::uint16_t>(1 + 2 * segment), cd::segment::hasCheckIn(w), cd::segment::checkInMinutes(w));
        writeTime(out, row, static_cast<std::uint16_t>(2 + 2 * segment), cd::segment::hasCheckOut(w), cd::segment::checkOutMinutes(w));
      }
      writeIntegerCell(out, row, 7, xf::kSettingNumber, i + 1);
      const cd::settings::StateSwitch state = cd::settings::stateSwitch(s, i);
      // The switch time is shown only when it is marked present and is a real time of day; an hour
      // of 24 or a minute of 60 gives a blank.
      writeTime(out, row, 8, state.present && state.hour < 24 && state.minute < 60, state.hour * 60 + state.minute);
      // State codes above 6 and output codes above 2 fall outside their tables and give blank
      // cells.
      writeSst(out, row, 9, state.state <= 6 ? kStateStrings[state.state] : 0);
      writeIntegerCell(out, row, 10, xf::kSettingNumber, i + 1);
      const cd::settings::Bell bell = cd::settings::bell(s, i);
      writeTime(out, row, 11, bell.hour < 24 && bell.minute < 60, bell.hour * 60 + bell.minute);
      std::uint32_t length = 0;
      for (const BellLength& l : kBellLengths)
        if (l.seconds == bell.seconds) length = l.sst;
      writeSst(out, row, 12, length);
      writeSst(out, row, 13, bell.output <= 2 ? kOutputStrings[bell.output] : 0);
      // Bit day of the weekday mask fills column 14 + day, so a mask of 0b101 marks columns 14 and
      // 16.
      for (std::uint16_t day = 0; day < 7; ++day)
        writeSst(out, row, static_cast<std::uint16_t>(14 + day), (bell.weekdays >> day & 1) != 0 ? kWeekdayMark : 0);
    }
    // The closing blocks are appended only when the run has not failed.
    if (failed()) return;
    appendBlock(out, blocks->blocks[2]);
    appendBlock(out, blocks->suffix());
  }
};

// --- management log --------------------------------------------------------------

constexpr std::uint32_t kOperationStrings[25] = {17, 7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 34};
constexpr std::uint32_t kRs485String = 30;
constexpr std::uint32_t kOtherOperationString = 17;
constexpr std::uint16_t kFirstLogRow = 4;
// The cap keeps every row index within 16 bits: the last row is 4 + 65531 - 1 = 65534.
constexpr std::uint32_t kMaxLogRows = 0xFFFF - kFirstLogRow;

class ManagementLogWriter : public SheetWriter {
 public:
  std::u16string sheetName(std::uint32_t) override {
    // The sheet takes the clock's machine number in decimal; the ASCII digits widen one to one
    // into UTF-16.
    const std::string digits = std::to_string(cd::settings::machineNumber(clockViews().settings));
    return std::u16string(digits.begin(), digits.end());
  }
  void write(RecordStream& out, std::uint32_t) override {
    const SheetBlocks* blocks = findSheetBlocks(8);
    const TableView& log = clockViews().managementLog;
    const std::uint32_t total = std::min(log.records, kMaxLogRows);
    const auto machine = static_cast<std::int32_t>(cd::settings::machineNumber(clockViews().settings));
    // An empty log sets the last row to 3, one above the first log row, so DIMENSIONS covers only
    // the heading.
    appendFirstBlock(out, *blocks, total > 0 ? kFirstLogRow + total - 1 : kFirstLogRow - 1);
    for (std::uint32_t i = 0; i < total; ++i) {
      // The 64-bit product keeps 100 * i from overflowing on long logs.
      if (!reportProgress(static_cast<int>(100ull * i / total))) return;
      const std::uint8_t* r = log.record(i);
      const auto row = static_cast<std::uint16_t>(kFirstLogRow + i);
      const bool last = i + 1 == total;
      // The last row takes its own style, and the others alternate, starting with the odd style at
      // i = 0.
      const std::uint16_t cell = last ? xf::kLogLast : (i % 2 == 0 ? xf::kLogOdd : xf::kLogEven);
      const std::uint16_t time = last ? xf::kLogLastTime : (i % 2 == 0 ? xf::kLogOddTime : xf::kLogEvenTime);
      writeIntegerCell(out, row, 0, cell, static_cast<std::int32_t>(i + 1));
      writeIntegerCell(out, row, 1, cell, machine);
      const std::uint32_t manager = cd::management::managerId(r);
      // The RS485 manager ID shows a shared string, ID 0 shows a blank, and any other ID shows the
      // number.
      if (manager == cd::kRs485ManagerId) writeSstCell(out, row, 2, cell, kRs485String);
      else if (manager == 0) writeBlankCell(out, row, 2, cell);
      else writeIntegerCell(out, row, 2, cell, static_cast<std::int32_t>(manager));
      const unsigned operation = cd::management::operation(r);
      // Operations 25 and 26 are written as inline text, 0 to 24 use the table, and anything
      // higher uses the fallback string.
      if (operation == 25) writeTextCell(out, row, 3, cell, u"人脸注册");
      else if (operation == 26) writeTextCell(out, row, 3, cell, u"人脸删除");
      else writeSstCell(out, row, 3, cell, operation <= 24 ? kOperationStrings[operation] : kOtherOperationString);
      const std::uint32_t target = cd::management::targetId(r);
      if (target == 0) writeBlankCell(out, row, 4, cell);
      else writeIntegerCell(out, row, 4, cell, static_cast<std::int32_t>(target));
      // Only operations 1, 4 and 7 fill the parameter column.
      if (operation == 1 || operation == 4 || operation == 7)
        writeIntegerCell(out, row, 5, cell, static_cast<std::int32_t>(cd::management::parameter(r)));
      else writeBlankCell(out, row, 5, cell);
      writeNumberCell(out, row, 6, time, spreadsheetSerial(cd::management::time(r)));
    }
    if (failed()) return;
    appendBlock(out, blocks->suffix());
  }
};

}  // namespace

int downloadAttendSetting(EmbeddedFileSystem& fs) {
  AttendSettingWriter writer;
  return download(fs, 4, writer);
}

int downloadManagementLog(EmbeddedFileSystem& fs) {
  ManagementLogWriter writer;
  return download(fs, 8, writer);
}

}  // namespace engine
