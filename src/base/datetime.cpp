// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/datetime.h"

#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/exceptions.h"
#include "base/texts.h"
#include "base/utf.h"

namespace base {

namespace {

// The user's locale for LC_TIME, falling back to "C" when the environment
// names one that is not installed.
class TimeLocale {
 public:
  TimeLocale() {
    handle_ = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (handle_ == static_cast<locale_t>(0)) handle_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (handle_ == static_cast<locale_t>(0)) throw Win32Exception(static_cast<std::uint32_t>(errno));
  }
  ~TimeLocale() { freelocale(handle_); }
  TimeLocale(const TimeLocale&) = delete;
  TimeLocale& operator=(const TimeLocale&) = delete;
  locale_t get() const { return handle_; }

 private:
  locale_t handle_;
};

std::u16string formatWith(const std::string& format, const std::tm& value, locale_t locale) {
  if (format.empty()) return {};
  char buffer[256];
  const std::size_t n = strftime_l(buffer, sizeof buffer, format.c_str(), &value, locale);
  if (n == 0) throw Win32Exception(static_cast<std::uint32_t>(errno != 0 ? errno : ERANGE));
  return fromUtf8(std::string(buffer, n));
}

// Whether the LC_TIME locale speaks the user-interface language: a Chinese
// window in an English (or C) locale would show "12/13/26".
bool localeMatchesLanguage() {
  const char* name = setlocale(LC_TIME, nullptr);
  std::string env;
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"})
    if (const char* value = getenv(variable); value != nullptr && *value != '\0') {
      env = value;
      break;
    }
  if (env.empty() && name != nullptr) env = name;
  const bool chineseLocale = env.rfind("zh", 0) == 0;
  return chineseLocale == (uiLanguage() == kLangChineseSimplified);
}

}  // namespace

std::u16string formatShortDate(const std::tm& date) {
  TimeLocale locale;
  if (!localeMatchesLanguage())
    return formatWith(uiLanguage() == kLangChineseSimplified ? "%Y/%m/%d" : "%m/%d/%Y", date, locale.get());
  return formatWith(nl_langinfo_l(D_FMT, locale.get()), date, locale.get());
}

}  // namespace base
