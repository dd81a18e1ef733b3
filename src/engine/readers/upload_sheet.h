// SPDX-License-Identifier: GPL-3.0-or-later
// What the two upload readers share: the sheet collector that picks the
// uploadable sheet out of the workbook, the cell conversions, the failure
// record and the shift check. Internal to the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/formats/biff_records.h"
#include "engine/operation.h"
#include "engine/readers/upload_failure.h"

namespace engine {
class Session;
}

namespace engine::readers {

inline constexpr char16_t kUploadMarker[] = u"dravo_tabro-v1.0";

struct StoredCell {
  std::uint16_t row = 0;
  std::uint16_t column = 0;
  CellValue::Kind kind = CellValue::kBlank;
  double number = 0;
  std::u16string text;
};

// Keeps the cells of the first worksheet whose A1 holds the upload marker,
// sorted by row and column (a later record for the same cell wins). Other
// sheets (a sheet the user added, a chart) are passed over, so a workbook
// whose sheets were re-ordered or extended still reads.
class UploadSheet : public CellHandler {
 public:
  void beginSheet(std::uint32_t) override;
  void endSheet() override;
  void cell(std::uint16_t row, std::uint16_t column, const CellValue& value) override;

  bool found() const { return found_; }
  const std::vector<StoredCell>& cells() const { return chosen_; }

 private:
  std::vector<StoredCell> current_;
  std::vector<StoredCell> chosen_;
  bool found_ = false;
};

// Runs the upload record pass over "work_file" into sheet; the session's
// error cell tells whether it worked. Sets kErrNotWorkbook with a marker
// failure when no sheet holds the marker. The readers record a failing cell
// with Session::failUpload (the first one wins, as the error cell does).
void readUploadSheet(Session& session, EmbeddedFileSystem& fs, Operation operation, UploadSheet& sheet);

// An empty text counts as blank: a spreadsheet program may keep a cleared
// cell as an empty string.
bool isBlank(const StoredCell& cell);

// Minutes of the day, or -1 for a cell that is not a time: a number is a day
// fraction rounded to the second, a text "h:m".
int cellTime(const StoredCell& cell);
// A non-negative integer: a number truncated, a text's leading decimal
// digits; -1 when there is none.
std::int64_t cellInteger(const StoredCell& cell);
// The text without any blanks.
std::u16string withoutBlanks(std::u16string_view text);

inline std::uint32_t cellLocation(std::uint32_t row, std::uint32_t column) { return row * 65536 + column; }

// Whether the three segment words of a shift form a valid shift: a known
// pattern of present times, at most one wrap past midnight, no check-out
// equal to the time before it, and a span below 24 hours.
bool validShift(const std::uint32_t words[3]);

}  // namespace engine::readers
