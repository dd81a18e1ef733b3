// SPDX-License-Identifier: GPL-3.0-or-later
// The BIFF8 record layer: the output record stream and its cell writers,
// the shared-string index, and the record pass over a workbook stream.
//
// The record pass reads the document's "/Workbook" content record by record.
// Downloads copy the globals (stamping the BOF with the engine's build and
// year), drop the template's sheet, write one BOUNDSHEET per generated sheet
// before the globals' EOF and then let the sheet writer write each sheet,
// filling the sheet's stream position into its BOUNDSHEET. Uploads deliver
// every cell of every worksheet to a cell handler. Records longer than 8224
// data bytes are written as the record with its first 8224 bytes followed by
// CONTINUE records, so stream positions are final as soon as they are taken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/formats/compound_file.h"

namespace engine {

namespace biff {
constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kIndex = 0x020B;
constexpr std::uint16_t kDimensions = 0x0200;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kRkOld = 0x007E;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kMulBlank = 0x00BE;
constexpr std::uint16_t kBlank = 0x0201;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kString = 0x0207;
constexpr std::uint16_t kRString = 0x00D6;
constexpr std::uint16_t kShrFmla = 0x04BC;
constexpr std::uint16_t kArray = 0x0221;
constexpr std::uint16_t kTable = 0x0236;
constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kBiff5 = 0x0500;
constexpr std::uint16_t kGlobals = 0x0005;
constexpr std::uint16_t kWorksheet = 0x0010;
constexpr std::uint16_t kEngineBuild = 7519;
constexpr std::uint16_t kEngineYear = 1997;
constexpr std::uint32_t kMaxRecordData = 8224;
constexpr std::uint32_t kMaxLabelBytes = 173;
}  // namespace biff

// Appends records to a content buffer that becomes the "/Workbook" stream.
class RecordStream {
 public:
  explicit RecordStream(ContentBuffer& buffer) : buffer_(buffer) {}
  std::uint32_t position() const { return buffer_.length; }
  // The session whose paged store holds the stream.
  Session& session() const { return *buffer_.session; }
  void appendBytes(const void* bytes, std::uint32_t length);
  void appendRepeated(std::uint8_t value, std::uint32_t count);
  void appendU16(std::uint16_t value);
  // Room for `more` bytes in one step: a long stream whose size is known is
  // then not grown by doubling, which copies it and leaves the old copies
  // taking up the buffer region. Ignored past the region's size.
  void reserve(std::uint32_t more);
  // type, length, data; data past 8224 bytes continues in CONTINUE records.
  void appendRecord(std::uint16_t type, const void* data, std::uint32_t length);
  // Overwrites bytes already written.
  void patch(std::uint32_t position, const void* bytes, std::uint32_t length);

 private:
  ContentBuffer& buffer_;
};

enum CellKind : int {
  kCellLabelSst = 0,  // value: SST index
  kCellLabel = 1,     // value: const char16_t*; extra: count | flags << 16 (0 8-bit, 1 UTF-16)
  kCellRk = 2,        // value: integer (written value * 4 + 2), or with extra != 0 an RK value
  kCellNumber = 3,    // value: const double*
  kCellBlank = 4,
  kCellMulBlank = 5,  // value: count; extra: const std::uint16_t* cell styles
};

// Bytes written (record length + 4), or -1 for an unknown kind or a label
// over 173 bytes of characters (nothing is written then).
int writeCell(RecordStream& out, int kind, std::uint16_t row, std::uint16_t column, std::uint16_t xf, std::uintptr_t value,
              std::uintptr_t extra);

// Typed forms of writeCell.
int writeSstCell(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf, std::uint32_t index);
// 8-bit characters when every character allows it, else UTF-16.
int writeTextCell(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf, std::u16string_view text);
int writeIntegerCell(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf, std::int32_t value);
int writeRkCell(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf, std::uint32_t rk);
int writeNumberCell(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf, double value);
int writeBlankCell(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf);

// The RK form of a time of day: the day fraction as a double of which only
// the upper 32 bits are kept.
std::uint32_t rkTimeOfDay(int minutes);
double rkToDouble(std::uint32_t rk);

// The shared strings of the workbook being read, decoded to UTF-16 in engine
// memory (CONTINUE boundaries and 8-bit / UTF-16 runs resolved).
class SharedStrings {
 public:
  std::uint32_t count() const { return count_; }
  // Empty for an index the table does not hold.
  std::u16string text(std::uint32_t index) const;

 private:
  friend class RecordPass;
  void add(const char16_t* chars, std::uint32_t length);
  ContentBuffer chars_;
  ContentBuffer offsets_;  // start of each string, then the end
  std::uint32_t count_ = 0;
};

struct CellValue {
  enum Kind : int { kNumber = 1, kText = 3, kBlank = 4 };
  Kind kind;
  double number = 0;
  std::u16string_view text;
};

// Cells arrive sheet by sheet, in the order the workbook stores them. A
// formula's cached result is delivered as the cell's value (a string result
// once its STRING record is read); a boolean is the number 0 or 1, an error
// value the text of the error ("#DIV/0!").
class CellHandler {
 public:
  virtual ~CellHandler() = default;
  // Around the cells of each worksheet, sheets numbered from 0 in workbook order.
  virtual void beginSheet(std::uint32_t) {}
  virtual void endSheet() {}
  virtual void cell(std::uint16_t row, std::uint16_t column, const CellValue& value) = 0;
};

class SheetWriter {
 public:
  virtual ~SheetWriter() = default;
  virtual std::uint32_t sheetCount() { return 1; }
  virtual std::u16string sheetName(std::uint32_t sheet) = 0;
  // Writes the sheet from its BOF up to (not including) its EOF; failures go
  // to the error cell of the stream's session.
  virtual void write(RecordStream& out, std::uint32_t sheet) = 0;
};

struct RecordJob {
  CellHandler* cells = nullptr;     // uploads
  SheetWriter* sheets = nullptr;    // downloads
  SharedStrings strings;            // filled by the pass
};

// Runs the pass over the document's main stream. For a download the new
// stream becomes the main entry's content, ready for finalizeDocument.
void recordPass(Document& document, RecordJob& job);

}  // namespace engine
