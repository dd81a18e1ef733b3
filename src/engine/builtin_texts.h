// SPDX-License-Identifier: GPL-3.0-or-later
// The clock's built-in text table as far as the engine uses it: the captions
// and progress messages of its operations. The engine always speaks
// Simplified Chinese, whatever the user-interface language is.
#pragma once

#include <cstdint>

namespace engine {

namespace msg {
constexpr std::uint32_t kSyncEnrollInfo = 17;
constexpr std::uint32_t kAttendReportDownload = 18;
constexpr std::uint32_t kAbnormalReportDownload = 20;
constexpr std::uint32_t kShiftSettingUpload = 21;
constexpr std::uint32_t kShiftSettingDownload = 22;
constexpr std::uint32_t kAttendRecordDownload = 23;
constexpr std::uint32_t kAttendSettingUpload = 26;
constexpr std::uint32_t kAttendSettingDownload = 27;
constexpr std::uint32_t kManagementLogDownload = 56;
constexpr std::uint32_t kDownloading = 403;
constexpr std::uint32_t kUploading = 404;
constexpr std::uint32_t kSynchronizing = 405;
}  // namespace msg

constexpr int kTextLanguageEnglish = 0;
constexpr int kTextLanguageChineseSimplified = 1;

// The Simplified Chinese text of a message; an empty string for a message
// the table does not carry.
const char16_t* text(std::uint32_t message);
// The same message in another language of the table (English or Simplified
// Chinese); empty when the table has no such entry.
const char16_t* text(std::uint32_t message, int language);
// The message in the user-interface language (base::uiLanguage): what the
// progress shows. The workbooks keep the clock's Chinese texts.
const char16_t* uiText(std::uint32_t message);

}  // namespace engine
