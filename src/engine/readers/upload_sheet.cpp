// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/readers/upload_sheet.h"

#include <algorithm>
#include <cmath>

#include "clockdata/tabro_device_data.h"
#include "engine/errors.h"
#include "engine/formats/compound_file.h"
#include "engine/session.h"

namespace engine {

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// The ideographic space U+3000 counts as a blank besides the ASCII ones, so text typed with a wide
// space still parses.
bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x3000; }

// Leading blanks, an optional '+', then decimal digits; -1 without digits.
// Values past eight digits are kept at a bound that every range check
// rejects.
std::int64_t leadingNumber(std::u16string_view text, std::size_t& at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  if (at < text.size() && text[at] == u'+') ++at;
  // A '-' or any other non-digit here gives -1, so a negative text never reads as a number.
  if (at >= text.size() || !isDigit(text[at])) return -1;
  std::int64_t v = 0;
  while (at < text.size() && isDigit(text[at])) {
    // Saturating at 2^40 keeps v * 10 from overflowing on a long run of digits; a 20-digit text
    // reads as 2^40, which every range check turns away.
    v = std::min<std::int64_t>(v * 10 + (text[at] - u'0'), std::int64_t{1} << 40);
    ++at;
  }
  return v;
}

}  // namespace

std::string cellName(std::uint32_t location) {
  const std::uint32_t row = location / 65536;
  std::uint32_t column = location % 65536;
  std::string letters;
  // Columns count in bijective base 26: column 25 gives Z; column 26 gives 'A', then 26/26 - 1 = 0
  // gives another 'A', so AA; column 33 gives H, then A, so 104 * 65536 + 33 reads AH105.
  for (;;) {
    letters.insert(letters.begin(), static_cast<char>('A' + column % 26));
    if (column < 26) break;
    column = column / 26 - 1;
  }
  return letters + std::to_string(row + 1);
}

namespace readers {

void UploadSheet::beginSheet(std::uint32_t) { current_.clear(); }

void UploadSheet::cell(std::uint16_t row, std::uint16_t column, const CellValue& value) {
  if (found_) return;
  current_.push_back(StoredCell{row, column, value.kind, value.number, std::u16string(value.text)});
}

void UploadSheet::endSheet() {
  if (found_) return;
  // The sort is stable, so records for one cell keep their file order and the loop below lets the
  // last one win.
  std::stable_sort(current_.begin(), current_.end(), [](const StoredCell& a, const StoredCell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  // A later record for the same cell replaces the earlier one.
  std::vector<StoredCell> unique;
  unique.reserve(current_.size());
  for (StoredCell& c : current_) {
    if (!unique.empty() && unique.back().row == c.row && unique.back().column == c.column) unique.back() = std::move(c);
    else unique.push_back(std::move(c));
  }
  // After sorting, the front cell has the smallest row and column, so this matches only when A1
  // was recorded, and only as text equal to the marker.
  if (!unique.empty() && unique.front().row == 0 && unique.front().column == 0 &&
      unique.front().kind == CellValue::kText && unique.front().text == kUploadMarker) {
    chosen_ = std::move(unique);
    found_ = true;
  }
  current_.clear();
}

void readUploadSheet(Session& session, EmbeddedFileSystem& fs, Operation operation, UploadSheet& sheet) {
  if (session.failed()) return;
  DocumentJob job;
  job.reportType = operationNumber(operation);
  auto document = openDocument(session, fs, u"work_file", job);
  if (document) {
    RecordJob records;
    records.cells = &sheet;
    recordPass(*document, records);
    // A readable workbook with no marked sheet fails at A1, but only when the pass raised no error
    // itself, so a cancellation keeps its own code.
    if (!session.failed() && !sheet.found()) session.failUpload(kErrNotWorkbook, UploadProblem::kMarker, cellLocation(0, 0));
  }
  // A file that is not a readable workbook at all: most often one saved in
  // another format (.xlsx, .ods) under the old name.
  const int code = session.error();
  // Any of these four codes, the kErrNotWorkbook set just above included, leads to a kFormat note
  // with location 0.
  if (code == kErrNotWorkbook || code == kErrIncomplete || code == kErrCannotOpen || code == kErrSeek)
    session.noteUploadFailure(UploadProblem::kFormat, 0);
}

bool isBlank(const StoredCell& cell) {
  return cell.kind == CellValue::kBlank || (cell.kind == CellValue::kText && cell.text.empty());
}

int cellTime(const StoredCell& cell) {
  long hours = 0, minutes = 0;
  if (cell.kind == CellValue::kNumber) {
    if (!std::isfinite(cell.number) || cell.number < 0 || cell.number >= 1) return -1;
    // Adding half a second before scaling rounds to the nearest second: 0.3541666, a stored 8:30 a
    // hair short, gives h = 8.50014 and so 8:30, not 8:29. Values of 1 or more are rejected above.
    const double h = (cell.number + 0.5 / 86400) * 24;
    hours = static_cast<long>(h);
    minutes = static_cast<long>((h - static_cast<double>(hours)) * 60);
  } else if (cell.kind == CellValue::kText) {
    const std::u16string_view text = cell.text;
    const std::size_t colon = text.find(u':');
    if (colon == std::u16string_view::npos) return -1;
    std::size_t at = 0;
    // The hours must fill everything before the colon: "8:30" and " 8:30" parse, while "8 :30" or
    // "8h:30" stop short of it and give -1.
    const std::int64_t h = leadingNumber(text.substr(0, colon), at);
    if (h < 0 || at != colon) return -1;  // only the hours before the colon
    std::size_t after = colon + 1;
    // Minutes are read from the whole text after the colon, so blanks are skipped and trailing
    // text ignored: "8: 05 am" gives 485.
    const std::int64_t m = leadingNumber(text, after);
    if (m < 0) return -1;
    hours = static_cast<long>(std::min<std::int64_t>(h, 1000));
    minutes = static_cast<long>(std::min<std::int64_t>(m, 1000));
  } else {
    return -1;
  }
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return -1;
  return static_cast<int>(hours * 60 + minutes);
}

std::int64_t cellInteger(const StoredCell& cell) {
  if (cell.kind == CellValue::kNumber) {
    // A number is truncated toward zero, so 12.9 gives 12.
    if (!std::isfinite(cell.number) || cell.number < 0 || cell.number >= 1e12) return -1;
    return static_cast<std::int64_t>(cell.number);
  }
  if (cell.kind == CellValue::kText) {
    std::size_t at = 0;
    return leadingNumber(cell.text, at);
  }
  return -1;
}

std::u16string withoutBlanks(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text)
    if (!isSpace(c)) out.push_back(c);
  return out;
}

bool validShift(const std::uint32_t words[3]) {
  namespace seg = clockdata::segment;
  const bool in0 = seg::hasCheckIn(words[0]), out0 = seg::hasCheckOut(words[0]);
  const bool in1 = seg::hasCheckIn(words[1]), out1 = seg::hasCheckOut(words[1]);
  const bool in2 = seg::hasCheckIn(words[2]), out2 = seg::hasCheckOut(words[2]);
  if (in2 != out2) return false;  // overtime needs both times or neither
  const int first = (in0 ? 1 : 0) | (out0 ? 2 : 0);
  const int second = (in1 ? 1 : 0) | (out1 ? 2 : 0);
  // The nine patterns: one of the work segments empty, or check-in only
  // followed by check-out only, or both complete.
  const bool known = first == 0 || second == 0 || (first == 1 && second == 2) || (first == 3 && second == 3);
  if (!known) return false;
  if (first == 0 && second == 0 && in2) return false;  // a rest day has no overtime
  // The present times are walked in order, check-in then check-out of each segment, the
  // first-level masks being 1 for check-in, 2 for check-out and 3 for both. Each time below the
  // one before counts one wrap past midnight, and start keeps the first time seen.
  int previous = -1, start = -1, wraps = 0;
  for (int s = 0; s < 3; ++s) {
    const bool present[2] = {seg::hasCheckIn(words[s]), seg::hasCheckOut(words[s])};
    const int minutes[2] = {seg::checkInMinutes(words[s]), seg::checkOutMinutes(words[s])};
    for (int b = 0; b < 2; ++b) {
      if (!present[b]) continue;
      if (start < 0) start = minutes[b];
      if (previous >= 0) {
        if (b == 1 && minutes[b] == previous) return false;
        if (minutes[b] < previous) ++wraps;
      }
      previous = minutes[b];
    }
  }
  if (wraps > 1) return false;
  // The span from the first to the last time, with 1440 added per wrap, must stay under a day.
  // 22:00 to 6:00 gives 360 + 1440 - 1320 = 480 and passes, and 8:00 to 7:59 gives 1439 and
  // passes. A shift with no time at all is valid.
  return previous < 0 || previous + 1440 * wraps - start < 1440;
}

}  // namespace readers
}  // namespace engine
