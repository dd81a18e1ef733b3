// SPDX-License-Identifier: GPL-3.0-or-later
// The report period in the workbooks of the reports over the attendance log:
// their summary information carries the placeholder "2000/XX/XX~2000/XX/XX",
// which the copy replaces by the period the report covers.
#include "engine/formats/compound_file.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/formats/compound_file_internal.h"
#include "engine/operation.h"

namespace engine::compound {

namespace {

// Replaces the first "2000/XX/XX~2000/XX/XX" (8-bit, else UTF-16) by the period.
void patchPeriod(std::vector<std::uint8_t>& bytes, const ReportPeriod& p) {
  static const char kPlaceholder[] = "2000/XX/XX~2000/XX/XX";
  constexpr std::size_t kLength = 21;
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%2d/%2d~%04d/%2d/%2d", p.firstYear, p.firstMonth, p.firstDay, p.lastYear,
                p.lastMonth, p.lastDay);
  if (std::strlen(text) != kLength) return;  // a year outside 0..9999 would change the length
  if (bytes.size() >= kLength) {
    for (std::size_t i = 0; i + kLength <= bytes.size(); ++i)
      if (std::memcmp(bytes.data() + i, kPlaceholder, kLength) == 0) {
        std::memcpy(bytes.data() + i, text, kLength);
        return;
      }
  }
  if (bytes.size() >= 2 * kLength) {
    for (std::size_t i = 0; i + 2 * kLength <= bytes.size(); ++i) {
      std::size_t k = 0;
      while (k < kLength && bytes[i + 2 * k] == static_cast<std::uint8_t>(kPlaceholder[k]) && bytes[i + 2 * k + 1] == 0) ++k;
      if (k == kLength) {
        for (k = 0; k < kLength; ++k) bytes[i + 2 * k] = static_cast<std::uint8_t>(text[k]);
        return;
      }
    }
  }
}

}  // namespace

bool hasPeriodReport(int reportType) {
  return reportType == operationNumber(Operation::kAttendReport) ||
         reportType == operationNumber(Operation::kAbnormalReport) || reportType == operationNumber(Operation::kAttendRecord);
}

void copyWithPeriod(Document& document, DocumentEntry& e, const ReportPeriod& period) {
  ContentBuffer raw;
  raw.session = &document.session();
  raw.kind = BufferKind::kOrdinary;
  if (document.readStream(e.startSector, e.size, nullptr, &raw) != 0) return;
  std::vector<std::uint8_t> bytes(raw.length);
  bufferRead(raw, 0, bytes.data(), raw.length);
  patchPeriod(bytes, period);
  bufferAppend(e.content, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace engine::compound
