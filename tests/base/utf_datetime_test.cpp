// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <clocale>

#include "base/texts.h"

#include <cstdlib>

#include "base/datetime.h"
#include "base/utf.h"

namespace {

TEST(Utf, RoundTripAndReplacement) {
  const std::u16string mixed = u"a\u00e9\u8003\U0001F600z";
  EXPECT_EQ(base::toUtf8(mixed), "a\xc3\xa9\xe8\x80\x83\xf0\x9f\x98\x80z");
  EXPECT_EQ(base::fromUtf8(base::toUtf8(mixed)), mixed);
  EXPECT_EQ(base::toUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xef\xbf\xbdx");
  EXPECT_EQ(base::fromUtf8("a\xff" "b"), u"a\uFFFDb");
  EXPECT_EQ(base::fromUtf8("\xe8\x80"), u"\uFFFD");          // truncated sequence
  EXPECT_EQ(base::fromUtf8("\xc0\xaf"), u"\uFFFD");          // overlong
  EXPECT_EQ(base::fromUtf8("\xe8\x80x"), u"\uFFFDx");        // resumes at the byte that broke it
}

TEST(DateTime, CLocaleTexts) {
  setenv("LC_ALL", "C", 1);
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 4;
  t.tm_sec = 33;
  base::setUiLanguage(base::kLangEnglish);
  EXPECT_EQ(base::formatShortDate(t), u"12/05/26");
  // A Chinese window in a locale of another language writes dates the
  // Chinese way rather than the locale's.
  base::setUiLanguage(base::kLangChineseSimplified);
  EXPECT_EQ(base::formatShortDate(t), u"2026/12/05");
  setenv("LC_ALL", "zh_CN.UTF-8", 1);  // its own locale, where installed, has the last word
  if (setlocale(LC_TIME, "zh_CN.UTF-8") != nullptr) {
    setlocale(LC_TIME, "C");
    EXPECT_NE(base::formatShortDate(t).find(u"2026"), std::u16string::npos);
  }
  setenv("LC_ALL", "en_US.UTF-8", 1);
  base::setUiLanguage(base::kLangEnglish);
  EXPECT_NE(base::formatShortDate(t).find(u"12"), std::u16string::npos);
  unsetenv("LC_ALL");
}

}  // namespace
