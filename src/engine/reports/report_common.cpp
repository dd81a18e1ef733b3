// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/reports/report_common.h"

#include <vector>

#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/dates.h"
#include "engine/errors.h"
#include "engine/formats/compound_file.h"
#include "engine/host/engine_host.h"

namespace engine::reports {

namespace {

// The body that Session::runOperation runs for every download. It opens the template as a compound
// document, runs the record pass with the sheet writer and then finalizes. logPass and
// enrollStream select the attendance-log and employee variants.
class DownloadBody : public OperationBody {
 public:
  DownloadBody(Session& session, Operation operation, SheetWriter& writer, StreamPass* logPass = nullptr,
               const std::vector<std::uint8_t>* enrollStream = nullptr)
      : session_(session), operation_(operation), writer_(writer), logPass_(logPass), enrollStream_(enrollStream) {}
  // Nothing is written when the template is missing, when no clock is bound outside the employee
  // variant, or when openDocument returns nothing.
  void run(EmbeddedFileSystem& fs) override {
    const CompressedTemplate* t = findTemplate(operation_);
    // A report over a clock needs one bound; the employee workbook is given
    // its rows instead.
    if (t == nullptr || (enrollStream_ == nullptr && session_.clock().views().settings == nullptr)) {
      session_.setError(kErrCannotOpen);  // no template or no clock data to report on
      return;
    }
    // job holds source by address, so source stays in scope for the whole open, pass and finalize.
    TemplateSource source(*t);
    DocumentJob job;
    job.reportType = operationNumber(operation_);
    job.streamOfInterest = u"/Workbook";
    job.mainKind = BufferKind::kOrdinary;
    job.templateSource = &source;
    if (logPass_ != nullptr) {
      const RunDates& dates = session_.dates();
      // The period's last day is first + days - 1, so a 31-day period from clock day 100 ends on
      // day 130. Both days are turned into calendar dates for the summary information.
      const ClockTime first = clockDay(periodFirstDay(dates));
      const ClockTime last = clockDay(periodFirstDay(dates) + periodDays(dates) - 1);
      job.period = ReportPeriod{first.year, first.month, first.day, last.year, last.month, last.day};
      job.logPass = logPass_;
    }
    if (enrollStream_ != nullptr) {
      job.enrollContent = enrollStream_->data();
      job.enrollLength = static_cast<std::uint32_t>(enrollStream_->size());
    }
    // With no document the body returns at once, leaving the error cell as the open left it.
    auto document = openDocument(session_, fs, nullptr, job);
    if (!document) return;
    RecordJob records;
    records.sheets = &writer_;
    // The record pass copies the template's globals and calls the writer for each sheet.
    // finalizeDocument follows unconditionally, whether or not the writer set an error.
    recordPass(*document, records);
    finalizeDocument(*document);
  }

 private:
  Session& session_;
  Operation operation_;
  SheetWriter& writer_;
  StreamPass* logPass_;
  const std::vector<std::uint8_t>* enrollStream_;
};

}  // namespace

int download(Session& session, EmbeddedFileSystem& fs, Operation operation, SheetWriter& writer, const RunDates& dates) {
  DownloadBody body(session, operation, writer);
  return session.runOperation(fs, operationInfo(operation), body, dates);
}

int downloadWithLog(Session& session, EmbeddedFileSystem& fs, Operation operation, SheetWriter& writer,
                    StreamPass& logPass, const RunDates& dates) {
  DownloadBody body(session, operation, writer, &logPass);
  return session.runOperation(fs, operationInfo(operation), body, dates);
}

// No dates are passed here, so Session::dates() reads as all zero while this run lasts.
int downloadWithEnrollStream(Session& session, EmbeddedFileSystem& fs, Operation operation, SheetWriter& writer,
                             const std::vector<std::uint8_t>& enrollStream) {
  DownloadBody body(session, operation, writer, nullptr, &enrollStream);
  return session.runOperation(fs, operationInfo(operation), body);
}

// A 16-byte ROW record. It holds the row at 0, first column 0 at 2, lastColumn + 1 as the end at
// 4, the height at 6, flags at 12 and the style at 14; lastColumn 33 stores 34.
void writeRowHeight(RecordStream& out, std::uint16_t row, std::uint16_t lastColumn, std::uint16_t height) {
  std::uint8_t r[16] = {};
  clockdata::putU16(r, row);
  clockdata::putU16(r + 4, static_cast<std::uint16_t>(lastColumn + 1));
  clockdata::putU16(r + 6, height);
  clockdata::putU16(r + 12, 0x0140);  // custom height
  clockdata::putU16(r + 14, 0x000F);  // default cell style
  out.appendRecord(0x0208, r, sizeof r);
}

// A 0xFFFF first character gives a blank whatever follows. Otherwise at most 4 characters are
// taken, or fewer when a 0 comes first.
void writeShortText(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf, const char16_t (&field)[4]) {
  std::u16string text;
  if (field[0] != 0xFFFF)
    for (char16_t c : field) {
      if (c == 0) break;
      text.push_back(c);
    }
  if (text.empty()) writeBlankCell(out, row, column, xf);
  else writeTextCell(out, row, column, xf, text);
}

// The stored end row is lastRow + 1, so lastRow 104 writes 105 into the 4 bytes 8 past blockStart
// + dimensionsOffset.
void patchLastRow(RecordStream& out, std::uint32_t blockStart, const SheetBlocks& blocks, std::uint32_t lastRow) {
  std::uint8_t rows[4];
  clockdata::putU32(rows, lastRow + 1);
  out.patch(blockStart + blocks.dimensionsOffset + 8, rows, 4);
}

// position is read before appending, so the patch lands in the copy of block 0 just written.
void appendFirstBlock(RecordStream& out, const SheetBlocks& blocks, std::uint32_t lastRow) {
  const std::uint32_t at = out.position();
  appendBlock(out, blocks.blocks[0]);
  std::uint8_t rows[4];
  clockdata::putU32(rows, lastRow + 1);
  out.patch(at + blocks.dimensionsOffset + 8, rows, 4);
}

}  // namespace engine::reports
