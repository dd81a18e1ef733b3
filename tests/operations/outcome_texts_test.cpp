// SPDX-License-Identifier: GPL-3.0-or-later
// What the user is told around a job on the clocks: the question before a
// write and the lines per clock after it, in both languages.
#include <gtest/gtest.h>

#include "base/texts.h"
#include "operations/outcome_texts.h"

namespace {

using operations::SkipReason;

// Only the name and unique id are set; every other field keeps its default.
config::ClockRecord clock(const char16_t* name, std::uint64_t id) {
  config::ClockRecord c;
  c.name = name;
  c.unique_id = id;
  return c;
}

// TearDown puts the language back to English, so a test that switches to Chinese cannot change the
// texts seen by later tests.
class OutcomeTexts : public ::testing::Test {
 protected:
  void TearDown() override { base::setUiLanguage(base::kLangEnglish); }
  const config::ClockRecord front = clock(u"Front door", 0x00006400'00000001ULL);
  const config::ClockRecord gate = clock(u"Gate", 0x00006400'00000002ULL);
};

// With two clocks the question gives their count, the node and each name joined by ", "; with one
// clock it names only that clock and leaves the node out; each planned line is appended after a
// newline.
TEST_F(OutcomeTexts, TheWriteQuestionNamesFileNodeAndEveryClock) {
  base::setUiLanguage(base::kLangEnglish);
  struct Case {
    std::vector<config::ClockRecord> clocks;
    std::vector<std::u16string> planned;
    std::u16string expected;
  } cases[] = {
      {{front, gate}, {}, u"Write AttendSetting.xls to 2 clocks of Office: Front door, Gate?"},
      {{front}, {}, u"Write AttendSetting.xls to the clock Front door?"},
      {{front, gate}, {u"Machine 1: 2 updated"}, u"Write AttendSetting.xls to 2 clocks of Office: Front door, Gate?\nMachine 1: 2 updated"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(operations::writeQuestion(u"AttendSetting.xls", u"Office", c.clocks, c.planned), c.expected);
  base::setUiLanguage(base::kLangChineseSimplified);
  // The Chinese form joins names with "、" and ends with a full-width question mark; planned lines
  // are left to their default here.
  EXPECT_EQ(operations::writeQuestion(u"考勤设置表.xls", u"办公室", {front, gate}),
            u"将 考勤设置表.xls 写入“办公室”的 2 台考勤机：Front door、Gate？");
}

TEST_F(OutcomeTexts, SkippedAndWrittenLinesGiveEachClockItsReason) {
  base::setUiLanguage(base::kLangEnglish);
  // An empty skipped list yields no lines at all, not even the heading.
  EXPECT_TRUE(operations::skippedLines({}).empty());
  const std::vector<operations::SkippedClock> skipped{{gate, SkipReason::kWrongPassword}};
  EXPECT_EQ(operations::skippedLines(skipped),
            (std::vector<std::u16string>{u"These clocks were skipped:",
                                         u"Gate (00006400-00000002): wrong communication password"}));
  // The flags pair with the clocks in order; Gate's false flag takes its reason from the skipped
  // entry for the same clock, so the line reads "skipped, wrong communication password".
  EXPECT_EQ(operations::writtenLines({front, gate}, {true, false}, skipped),
            (std::vector<std::u16string>{u"Front door (00006400-00000001): written",
                                         u"Gate (00006400-00000002): skipped, wrong communication password"}));
  EXPECT_EQ(operations::timeSetLines({{front, true, SkipReason::kNone}, {gate, false, SkipReason::kOffline}}),
            (std::vector<std::u16string>{u"Front door (00006400-00000001): time set",
                                         u"Gate (00006400-00000002): skipped, not reachable (offline)"}));
}

// One punch takes the singular; a path adds "to <path>" and a closing period, while an empty path
// omits both.
TEST_F(OutcomeTexts, AnExportSaysHowManyPunchesAndWhere) {
  struct Case {
    std::uint16_t language;
    std::size_t punches;
    const char* file;
    std::u16string expected;
  } cases[] = {
      {base::kLangEnglish, 12, "", u"12 punches exported"},
      {base::kLangEnglish, 1, "", u"1 punch exported"},
      {base::kLangEnglish, 12, "/tmp/p.csv", u"12 punches exported to /tmp/p.csv."},
      {base::kLangEnglish, 1, "/tmp/p.csv", u"1 punch exported to /tmp/p.csv."},
      {base::kLangChineseSimplified, 12, "", u"已导出 12 条打卡记录"},
      {base::kLangChineseSimplified, 12, "/tmp/p.csv", u"已导出 12 条打卡记录到 /tmp/p.csv。"},
  };
  // The language is set per case; TearDown restores English afterwards.
  for (const auto& c : cases) {
    base::setUiLanguage(c.language);
    EXPECT_EQ(operations::punchesExported(c.punches, c.file), c.expected);
  }
}

// A default Node names the company; a Group node is looked up by its group number (7 here) and a
// Clock node by unique id, giving the clock's name.
TEST_F(OutcomeTexts, TheNodeIsNamedAsTheTreeNamesIt) {
  config::Configuration cfg;
  cfg.company_name = u"Acme";
  cfg.groups.push_back({u"Office", u"", 7});
  cfg.devices.push_back(front);
  operations::Node node;
  EXPECT_EQ(operations::nodeName(cfg, node), u"Acme");
  node.kind = operations::Node::Group;
  node.group = 7;
  EXPECT_EQ(operations::nodeName(cfg, node), u"Office");
  node.kind = operations::Node::Clock;
  node.clock = front.unique_id;
  EXPECT_EQ(operations::nodeName(cfg, node), u"Front door");
}

}  // namespace
