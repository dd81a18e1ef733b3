// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/texts.h"

namespace {

// The UI language is process-wide state, so each test restores Chinese to keep later tests
// independent of order.
class Texts : public ::testing::Test {
 protected:
  void TearDown() override { base::setUiLanguage(base::kLangChineseSimplified); }
};

TEST_F(Texts, LanguageIsChineseByDefaultAndSelectable) {
  EXPECT_EQ(base::uiLanguage(), base::kLangChineseSimplified);
  EXPECT_EQ(base::loadText(102), u"员工刷卡记录表.xls");
  base::setUiLanguage(base::kLangEnglish);
  EXPECT_EQ(base::loadText(102), u"AttendRecord.xls");
  // A language without a complete table is not offered.
  base::setUiLanguage(3076);
  // An unsupported number does not keep the previous choice (English here); it falls back to
  // Chinese.
  EXPECT_EQ(base::uiLanguage(), base::kLangChineseSimplified);
}

// Ids 100, 182 and 61440 have no text in either language, and their lookups return an empty
// string. Placeholders such as "%s" and "{0}" are stored as they are, for the caller to fill in.
TEST_F(Texts, TableContents) {
  struct Case {
    std::uint32_t id;
    std::u16string english;
    std::u16string chinese;
  } cases[] = {
      {101, u"&About %s...", u"关于 %s..."},
      {124, u"Could not connect to time clock \"{0}\"({1}).",
       u"没法连接考勤机 “{0}”({1})。请确保你的机器以开启并连接正常。"},
      {175, u"Configuration Files (*.tpc)|*.tpc|All Files (*.*)|*.*||",
       u"设置信息文件 （*.tpc）|*.tpc|所有文件（*.*）|*.*||"},
      {181, u"Unique ID", u"云码"},
      {57344, u"Tabrox", u"M640 Zelo机考勤管理"},
      {100, u"", u""},
      {182, u"", u""},
      {61440, u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::loadText(c.id, base::kLangEnglish), c.english) << c.id;
    EXPECT_EQ(base::loadText(c.id, base::kLangChineseSimplified), c.chinese) << c.id;
    // Language 1054 has no table, so every id returns empty there, even ids that have text in both
    // supported languages.
    EXPECT_EQ(base::loadText(c.id, 1054), u"") << c.id;
  }
  // Every number from 101 to 181 has a text in both languages.
  for (std::uint32_t id = 101; id <= 181; ++id) {
    EXPECT_FALSE(base::loadText(id, base::kLangEnglish).empty()) << id;
    EXPECT_FALSE(base::loadText(id, base::kLangChineseSimplified).empty()) << id;
  }
}

// A language is recognized from a short code, from a locale name with an encoding suffix, or from
// its decimal number. Unknown and empty names give 0.
TEST_F(Texts, LanguageNames) {
  EXPECT_EQ(base::languageFromName("en"), base::kLangEnglish);
  EXPECT_EQ(base::languageFromName("en_US.UTF-8"), base::kLangEnglish);
  EXPECT_EQ(base::languageFromName("1033"), base::kLangEnglish);
  EXPECT_EQ(base::languageFromName("zh_CN.UTF-8"), base::kLangChineseSimplified);
  EXPECT_EQ(base::languageFromName("2052"), base::kLangChineseSimplified);
  EXPECT_EQ(base::languageFromName("th"), 0);
  EXPECT_EQ(base::languageFromName(""), 0);
}

}  // namespace
