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

bool isDirectiveAt(const std::string& f, std::size_t i) { return i + 1 < f.size() && f[i] == '%'; }

}  // namespace

// Removes the seconds from a strftime time pattern: "%H:%M:%S" -> "%H:%M",
// "%I:%M:%S %p" -> "%I:%M %p", "%H时%M分%S秒" -> "%H时%M分".
std::string detail::timePatternWithoutSeconds(std::string f) {
  for (std::size_t pos; (pos = f.find("%T")) != std::string::npos;) f.replace(pos, 2, "%H:%M:%S");
  for (std::size_t pos; (pos = f.find("%r")) != std::string::npos;) f.replace(pos, 2, "%I:%M:%S %p");
  std::size_t pos = f.find("%S");
  if (pos == std::string::npos) return f;
  if (pos > 0 && (f[pos - 1] == ':' || f[pos - 1] == '.')) {
    f.erase(pos - 1, 3);  // the separator before the seconds goes with them
  } else {
    std::size_t end = pos + 2;
    while (end < f.size() && !isDirectiveAt(f, end) && f[end] != ' ') ++end;  // a unit suffix such as "秒"
    f.erase(pos, end - pos);
  }
  return f;
}

namespace {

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

std::u16string formatTimeNoSeconds(const std::tm& time) {
  TimeLocale locale;
  if (!localeMatchesLanguage()) return formatWith("%H:%M", time, locale.get());
  return formatWith(detail::timePatternWithoutSeconds(nl_langinfo_l(T_FMT, locale.get())), time, locale.get());
}

}  // namespace base
