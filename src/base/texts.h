// SPDX-License-Identifier: GPL-3.0-or-later
// Numbered user-interface texts in the language fixed for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

constexpr std::uint16_t kLangEnglish = 1033;
constexpr std::uint16_t kLangChineseSimplified = 2052;

// The language every loadText call uses. Start-up sets it once, before any
// text is loaded; the default is Simplified Chinese.
void setUiLanguage(std::uint16_t language);
std::uint16_t uiLanguage();

// Fixes the language from VODUDE2R_LANG ("en", "zh_CN", "1033", "2052");
// Simplified Chinese when it is unset or names no offered language.
void setUiLanguageFromEnvironment();

// Whether the string table is complete in that language.
bool isLanguageOffered(std::uint16_t language);

// Maps a language setting ("en", "en_US.UTF-8", "zh_CN", "1033", "2052") to
// an offered language; 0 when it names none.
std::uint16_t languageFromName(std::string_view name);

// The text with that number in the user-interface language; empty when the
// number has no text.
std::u16string loadText(std::uint32_t id);
std::u16string loadText(std::uint32_t id, std::uint16_t language);

// Text numbers the code refers to by name.
namespace text {
constexpr std::uint32_t kAttendRecordFile = 102;
constexpr std::uint32_t kUnexpectedError = 103;
constexpr std::uint32_t kDeviceProblem = 104;
constexpr std::uint32_t kAbnormalReportFile = 105;
constexpr std::uint32_t kAttendReportFile = 106;
constexpr std::uint32_t kEnrollInfoFile = 107;
constexpr std::uint32_t kGettingData = 108;
constexpr std::uint32_t kManagementLogFile = 109;
constexpr std::uint32_t kShiftSettingFile = 110;
constexpr std::uint32_t kAttendSettingFile = 111;
constexpr std::uint32_t kWritingData = 112;
constexpr std::uint32_t kDeviceIncompatible = 179;
constexpr std::uint32_t kAppTitle = 57344;
}  // namespace text

}  // namespace base
