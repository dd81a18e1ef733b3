// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/fetch_progress.h"

#include "base/format.h"
#include "base/texts.h"

namespace operations {

namespace {

// Compares against the English setting only, so every other interface language gets the Chinese
// texts below.
bool english() { return base::uiLanguage() == base::kLangEnglish; }

// The pattern of each table's text: {0} done, {1} total.
const char16_t* countPattern(FetchTable table) {
  const bool en = english();
  // Each pattern puts {0} (done) before {1} (total) in both languages, which is the argument order
  // fetchCountText passes to base::Format.
  switch (table) {
    case FetchTable::kUsers: return en ? u"{0} of {1} user records" : u"已读取用户记录 {0} / {1} 条";
    case FetchTable::kUserNames: return en ? u"{0} of {1} user names" : u"已读取用户姓名 {0} / {1} 条";
    case FetchTable::kFingerprintIndex:
      return en ? u"{0} of {1} fingerprint index entries" : u"已读取指纹索引 {0} / {1} 条";
    case FetchTable::kFingerprints: return en ? u"{0} of {1} fingerprint templates" : u"已读取指纹模板 {0} / {1} 个";
    case FetchTable::kFaceIndex: return en ? u"{0} of {1} face index entries" : u"已读取人脸索引 {0} / {1} 条";
    case FetchTable::kFaces: return en ? u"{0} of {1} face templates" : u"已读取人脸模板 {0} / {1} 个";
    case FetchTable::kSchedule: return en ? u"{0} of {1} shift schedule rows" : u"已读取排班表 {0} / {1} 行";
    case FetchTable::kAttendanceLog:
      return en ? u"{0} of {1} attendance records" : u"已读取考勤记录 {0} / {1} 条";
    case FetchTable::kManagementLog:
      return en ? u"{0} of {1} management records" : u"已读取管理记录 {0} / {1} 条";
  }
  // Reached only for a value outside the listed enumerators; the bare "done / total" still gives
  // the user a number.
  return u"{0} / {1}";
}

}  // namespace

// Builds the digits right to left; the do-while makes 0 come out as "0" instead of an empty
// string.
std::u16string groupedCount(std::uint64_t value) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  // Inserts commas from the right so earlier positions stay valid: 1234567 gives "1234567", then a
  // comma at 4 gives "1234,567", then at 1 gives "1,234,567", and the loop stops at 1.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, u',');
  return digits;
}

std::u16string fetchCountText(const std::u16string& clock, FetchTable table, std::uint64_t done,
                              std::uint64_t total) {
  return clockStepText(clock, base::Format(countPattern(table), groupedCount(done), groupedCount(total)));
}

std::u16string clockStepText(const std::u16string& clock, std::u16string_view step) {
  // Chinese uses the full-width colon with no space after it; English uses ": ".
  return clock + (english() ? u": " : u"：") + std::u16string(step);
}

}  // namespace operations
