// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/texts.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <string>

namespace base {

namespace {

// One row of the table: a text number and its text in each offered language.
struct TextRow {
  std::uint32_t id;
  const char16_t* english;
  const char16_t* chinese;
};

// The table is data, kept in one reviewable file.
constexpr TextRow kTexts[] = {
#define TEXT(id, en, zh) {id, en, zh},
#include "base/texts_table.inc"
#undef TEXT
};

// Runs at compile time and requires each number to be strictly above the one before it, which
// keeps numbers unique and lets loadText search with lower_bound.
constexpr bool sortedById() {
  for (std::size_t i = 1; i < std::size(kTexts); ++i)
    if (kTexts[i - 1].id >= kTexts[i].id) return false;
  return true;
}
static_assert(sortedById(), "texts_table.inc must list numbers in ascending order");

// Atomic so that reads on other threads see the value stored at start-up; setUiLanguage stores
// only languages that isLanguageOffered accepts.
std::atomic<std::uint16_t> g_language{kLangChineseSimplified};

}  // namespace

void setUiLanguage(std::uint16_t language) {
  g_language.store(isLanguageOffered(language) ? language : kLangChineseSimplified);
}

// An unset variable and an unrecognized name both give 0, which falls back to Simplified Chinese.
void setUiLanguageFromEnvironment() {
  const char* name = std::getenv("VODUDE2R_LANG");
  const std::uint16_t language = name != nullptr ? languageFromName(name) : 0;
  setUiLanguage(language != 0 ? language : kLangChineseSimplified);
}

std::uint16_t uiLanguage() { return g_language.load(); }

bool isLanguageOffered(std::uint16_t language) {
  return language == kLangEnglish || language == kLangChineseSimplified;
}

// Lower-cases up to the first '.' or '@', so "en_US.UTF-8" becomes "en_us" and matches the "en_"
// prefix, while "zh_TW" matches nothing and gives 0.
std::uint16_t languageFromName(std::string_view name) {
  std::string lower;
  for (char c : name) {
    if (c == '.' || c == '@') break;  // drop the encoding and modifier of a locale name
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (lower == "1033" || lower == "en" || lower.starts_with("en_") || lower.starts_with("en-")) return kLangEnglish;
  if (lower == "2052" || lower == "zh" || lower == "zh_cn" || lower == "zh-cn" || lower == "zh_hans" ||
      lower == "zh-hans" || lower == "zh_sg")
    return kLangChineseSimplified;
  return 0;
}

// Finds the first row whose number is not below id; a row with another number means the id has no
// text. Any language but the two offered gives an empty text.
std::u16string loadText(std::uint32_t id, std::uint16_t language) {
  auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), id,
                             [](const TextRow& row, std::uint32_t key) { return row.id < key; });
  if (it == std::end(kTexts) || it->id != id) return {};
  switch (language) {
    case kLangEnglish:
      return it->english;
    case kLangChineseSimplified:
      return it->chinese;
    default:
      return {};
  }
}

std::u16string loadText(std::uint32_t id) { return loadText(id, uiLanguage()); }

}  // namespace base
