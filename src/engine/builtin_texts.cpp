// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/builtin_texts.h"

#include <iterator>

#include "base/texts.h"

namespace engine {

namespace {

// One row of the table: a message number and its text in each of the two languages the lookup
// knows.
struct Entry {
  std::uint32_t message;
  const char16_t* english;
  const char16_t* chinese;
};

// The trailing blank of message 18 belongs to the clock's text.
constexpr Entry kEntries[] = {
    {msg::kSyncEnrollInfo, u"Synchronize User Info", u"员工信息同步"},
    {msg::kAttendReportDownload, u"Attendance Report Download", u"考勤报表下载 "},
    {msg::kAbnormalReportDownload, u"Abnormal Report Download", u"异常考勤统计表下载"},
    {msg::kShiftSettingUpload, u"ShiftSettingTable Upload", u"员工排班表上传"},
    {msg::kShiftSettingDownload, u"ShiftSettingTable Download", u"员工排班表下载"},
    {msg::kAttendRecordDownload, u"Attendance Record Download", u"员工刷卡记录表下载"},
    {msg::kAttendSettingUpload, u"AttendSetting Upload", u"考勤设置表上传"},
    {msg::kAttendSettingDownload, u"AttendSetting Download", u"考勤设置表下载"},
    {msg::kManagementLogDownload, u"ManagementLog Download", u"管理记录表下载"},
    {msg::kDownloading, u"Downloading...", u"下载中..."},
    {msg::kUploading, u"Uploading...", u"上传中..."},
    {msg::kSynchronizing, u"Synchronizing...", u"员工信息同步中..."},
};

}  // namespace

// Scans the table for the message's entry; a language other than the two constants matches neither
// branch, so the scan runs on and the result is the empty string, as it is for a message the table
// lacks.
const char16_t* text(std::uint32_t message, int language) {
  for (const Entry& e : kEntries)
    if (e.message == message) {
      if (language == kTextLanguageChineseSimplified) return e.chinese;
      if (language == kTextLanguageEnglish) return e.english;
    }
  return u"";
}

// The one-argument form always answers in Simplified Chinese, whatever the interface language.
const char16_t* text(std::uint32_t message) { return text(message, kTextLanguageChineseSimplified); }

const char16_t* uiText(std::uint32_t message) {
  // Only base::kLangEnglish selects English; every other interface language falls back to the
  // Chinese text.
  return text(message, base::uiLanguage() == base::kLangEnglish ? kTextLanguageEnglish : kTextLanguageChineseSimplified);
}

}  // namespace engine
