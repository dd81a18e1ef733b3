// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/organization.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "base/texts.h"

namespace {

using config::ClockInput;
using config::Field;

// Returns a source that yields the given ids in turn, starting again from the first after the
// last. The counter sits in a shared_ptr, so copies of the returned function share one position.
config::IdSource sequence(std::vector<std::int32_t> ids) {
  auto next = std::make_shared<std::size_t>(0);
  return [ids, next]() { return ids[(*next)++ % ids.size()]; };
}

TEST(Groups, AddTrimsRefusesBlankAndDrawsAFreeId) {
  config::Configuration cfg;
  std::int32_t id = -1;
  // Surrounding spaces and tabs are trimmed, and success is an empty result with the drawn id
  // written through the last argument.
  ASSERT_FALSE(config::addGroup(cfg, u"  Sales\t", u"d", sequence({7}), &id));
  EXPECT_EQ(id, 7);
  // The first two draws give 7, which Sales already has, so addGroup draws again. 40000 is kept to
  // fifteen bits: 40000 & 0x7FFF = 7232.
  ASSERT_FALSE(config::addGroup(cfg, u"Support", u"", sequence({7, 7, 40000}), &id));
  EXPECT_EQ(id, 40000 & 0x7FFF);
  EXPECT_EQ(cfg.groups[0].name, u"Sales");

  // A name that is blank after trimming is refused with an information icon, and no group is
  // added.
  const auto refused = config::addGroup(cfg, u"   ", u"", sequence({1}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text, 129u);
  EXPECT_EQ(refused->icon, config::Icon::Information);
  EXPECT_EQ(cfg.groups.size(), 2u);
  // editCompany refuses a blank name in the same way, and otherwise stores the trimmed name.
  EXPECT_TRUE(config::editCompany(cfg, u" \t", u"x"));
  EXPECT_FALSE(config::editCompany(cfg, u" Acme ", u"x"));
  EXPECT_EQ(cfg.company_name, u"Acme");
  // An unknown group id throws instead of giving a refusal.
  EXPECT_THROW(config::editGroup(cfg, 12345, u"x", u""), base::Exception);
}

TEST(Groups, RemovingOneKeepsItsClocksWithoutAGroup) {
  config::Configuration cfg;
  cfg.groups = {{u"A", u"", 1}, {u"B", u"", 2}};
  cfg.devices = {{u"c1", 1, 1, 1, 0}, {u"c2", 2, 2, 2, 0}, {u"c3", 3, 1, 3, 0}};
  // The first call removes group 1 and returns true. The second finds nothing and returns false.
  EXPECT_TRUE(config::removeGroup(cfg, 1));
  EXPECT_FALSE(config::removeGroup(cfg, 1));
  ASSERT_EQ(cfg.devices.size(), 3u);
  // The clocks of the removed group stay, with group -1, and buildTree lists them among the
  // ungrouped.
  EXPECT_EQ(cfg.devices[0].group, -1);
  EXPECT_EQ(cfg.devices[1].group, 2);
  EXPECT_EQ(cfg.devices[2].group, -1);
  const config::Tree tree = config::buildTree(cfg);
  ASSERT_EQ(tree.ungrouped.size(), 2u);
  EXPECT_EQ(tree.ungrouped[0]->name, u"c1");
}

// addClock checks the device id (1 to 255) first, then the clock name, the unique ID's form, its
// uniqueness and finally the password. Each case breaks one rule more than the next, so the first
// failing check decides the result. An empty message means only the text and the field are
// compared.
TEST(Clocks, ChecksRunInTheDialogsOrder) {
  config::Configuration cfg;
  cfg.devices = {{u"Front door", 0x0123456789ABCDEFull, -1, 1, 0}};
  struct Case {
    ClockInput input;
    std::uint32_t text;
    Field field;
    std::u16string message;
  };
  base::setUiLanguage(base::kLangEnglish);
  const Case cases[] = {
      // Everything wrong: the device id is checked first.
      {{u"", u"bad", -1, u"0", u"x"}, 0, Field::DeviceId, u"Please enter an integer between 1 and 255."},
      {{u"", u"bad", -1, u"256", u""}, 0, Field::DeviceId, u""},
      {{u"", u"bad", -1, u"5", u"x"}, 122, Field::ClockName, u"Please enter device name."},
      {{u" ", u"bad", -1, u"5", u"x"}, 121, Field::UniqueId, u"'bad' is not a valid unique device ID."},
      {{u"n", u"01234567-89abcdef", -1, u"5", u"x"}, 123, Field::UniqueId,
       u"Unique device ID '01234567-89abcdef' is already present."},
      {{u"n", u"01234567-89ABCDEE", -1, u"5", u"123456789"}, 168, Field::Password, u""},
  };
  for (const auto& c : cases) {
    config::Configuration copy = cfg;
    const auto r = config::addClock(copy, c.input);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, c.text);
    EXPECT_EQ(r->field, c.field);
    if (!c.message.empty()) {
      EXPECT_EQ(r->message(), c.message);
    }
    // A refused add must leave the configuration exactly as it was.
    EXPECT_EQ(copy, cfg);
  }
  base::setUiLanguageFromEnvironment();

  // The name is stored untrimmed, the ID text parses as hex to 0xABCD, and the password " 42 " is
  // stored as 42.
  ASSERT_FALSE(config::addClock(cfg, {u" Back ", u"00000000-0000abcd", 3, u"9", u" 42 "}));
  EXPECT_EQ(cfg.devices[1], (config::ClockRecord{u" Back ", 0xABCD, 3, 9, 42}));

  // Editing ignores the unique ID text and keeps the others' rules.
  ASSERT_FALSE(config::editClock(cfg, 0xABCD, {u"Back", u"whatever", -1, u"10", u""}));
  EXPECT_EQ(cfg.devices[1], (config::ClockRecord{u"Back", 0xABCD, -1, 10, 0}));
  // editClock refuses an empty name with the same text as addClock.
  EXPECT_EQ(config::editClock(cfg, 0xABCD, {u"", u"", -1, u"10", u""})->text, 122u);
  // An unknown unique ID throws.
  EXPECT_THROW(config::editClock(cfg, 5, {u"x", u"", -1, u"1", u""}), base::Exception);
  EXPECT_TRUE(config::removeClock(cfg, 0xABCD));
  EXPECT_FALSE(config::removeClock(cfg, 0xABCD));
}

// Names compare by UTF-16 code unit: "B" (0x42) < "a" (0x61) < "b" (0x62) < U+1F600 (first unit
// 0xD83D) < U+FF21. That gives group ids 2, 3, 1, 4, 5.
TEST(Tree, OrdersByCodeUnitsWithNewerItemsFirstAmongEqualNames) {
  config::Configuration cfg;
  cfg.groups = {{u"b", u"", 1}, {u"B", u"", 2}, {u"a", u"", 3}, {u"\U0001F600", u"", 4}, {u"\uFF21", u"", 5}};
  cfg.devices = {{u"z", 1, -1, 1, 0}, {u"y", 2, 1, 1, 0}, {u"x", 3, 99, 1, 0},
                 {u"x", 4, 1, 1, 0},  {u"x", 5, 1, 1, 0}, {u"A", 6, -1, 1, 0}};
  const config::Tree tree = config::buildTree(cfg);
  std::vector<std::int32_t> groupIds;
  for (const auto& g : tree.groups) groupIds.push_back(g.group->id);
  // A surrogate pair (0xD83D) sorts before U+FF21 by code units.
  EXPECT_EQ(groupIds, (std::vector<std::int32_t>{2, 3, 1, 4, 5}));
  std::vector<std::uint64_t> inB;
  // Group 1 holds y (2), x (4) and x (5). The two x clocks come before y, and of those the later
  // entry in devices (5) comes first.
  for (const auto* c : tree.groups[2].clocks) inB.push_back(c->unique_id);
  EXPECT_EQ(inB, (std::vector<std::uint64_t>{5, 4, 2}));
  std::vector<std::uint64_t> top;
  for (const auto* c : tree.ungrouped) top.push_back(c->unique_id);
  // Clock 3 names group 99, which does not exist, so it is listed with the ungrouped clocks and
  // sorted by name: A, x, z.
  EXPECT_EQ(top, (std::vector<std::uint64_t>{6, 3, 1}));  // group 99 does not exist

  // The first choice is "no group" (-1), followed by the groups in tree order, so five groups give
  // six choices and choices[1] is group 2.
  const auto choices = config::groupChoices(cfg);
  ASSERT_EQ(choices.size(), 6u);
  EXPECT_EQ(choices[0].first, -1);
  EXPECT_EQ(choices[0].second, base::loadText(142));
  EXPECT_EQ(choices[1].first, 2);
}

TEST(ReportFolder, NamedAfterTheNodeUnderTheWorkingFolder) {
  config::Configuration cfg;
  cfg.work_dir = u"/srv/\u4E2D reports";
  // Each folder name is placed under work_dir, which may hold non-ASCII text. A clock's name is
  // "device" plus its ID as sixteen upper-case hex digits, with a dash after the eighth.
  EXPECT_EQ(config::companyReportFolder(cfg), std::filesystem::path("/srv/\u4E2D reports/organization"));
  EXPECT_EQ(config::groupReportFolder(cfg, 42), std::filesystem::path("/srv/\u4E2D reports/group42"));
  EXPECT_EQ(config::clockReportFolder(cfg, 0xAB), std::filesystem::path("/srv/\u4E2D reports/device00000000-000000AB"));
}

}  // namespace
