// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/text_forms.h"

#include <gtest/gtest.h>

#include "config/organization.h"

namespace {

using config::parseCommPassword;
using config::parseUniqueId;

// The table pins the unique-id text form: eight hex digits, a minus, eight hex digits, in either
// case. Any other length, separator position or sign, a blank, a non-hex letter or a full-width
// digit yields nullopt, and so does the empty string.
TEST(UniqueId, ParsesExactlyTheSeventeenCharacterForm) {
  struct Case {
    std::u16string text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {u"0123456789ABCDEF", std::nullopt},  // 16 characters, no minus
      {u"01234567-89ABCDEF", 0x0123456789ABCDEFull},
      {u"01234567-89abcdef", 0x0123456789ABCDEFull},
      {u"fFfFfFfF-FfFfFfFf", 0xFFFFFFFFFFFFFFFFull},
      {u"00000000-00000000", 0},
      {u"01234567-89ABCDEF0", std::nullopt},
      {u"0123456-789ABCDEF", std::nullopt},
      {u"012345678-9ABCDEF", std::nullopt},
      {u"01234567+89ABCDEF", std::nullopt},
      {u"01234567-89ABCDEG", std::nullopt},
      {u" 1234567-89ABCDEF", std::nullopt},
      {u"0123456\uFF17-89ABCDEF", std::nullopt},  // a full-width digit
      {u"", std::nullopt},
  };
  // Each UTF-16 unit is narrowed to char only to label a failing case; the label is readable for
  // the ASCII texts, while the non-ASCII cases print mangled.
  for (const auto& c : cases) EXPECT_EQ(parseUniqueId(c.text), c.value) << std::string(c.text.begin(), c.text.end());
}

TEST(UniqueId, FormatsUpperCaseWithLeadingZeros) {
  EXPECT_EQ(config::formatUniqueId(0x0123456789ABCDEFull), u"01234567-89ABCDEF");
  // Each half is padded to eight digits, so 0xAB formats as "00000000-000000AB".
  EXPECT_EQ(config::formatUniqueId(0xABull), u"00000000-000000AB");
  // The round trip shows parsing takes lower case while formatting always writes upper case.
  EXPECT_EQ(config::formatUniqueId(*parseUniqueId(u"deadbeef-0000cafe")), u"DEADBEEF-0000CAFE");
}

TEST(CommPassword, AcceptsUpToEightDigitsBetweenBlanks) {
  struct Case {
    std::u16string text;
    std::optional<std::uint32_t> value;
  };
  // Empty or blank-only text counts as 0, and spaces and tabs around the digits are trimmed. A
  // newline is not trimmed, and inner blanks, signs, letters and a ninth digit are all rejected.
  const Case cases[] = {
      {u"", 0},           {u" \t ", 0},         {u"1234", 1234},      {u" \t42\t ", 42},
      {u"99999999", 99999999}, {u"00000001", 1}, {u"123456789", std::nullopt}, {u"12a", std::nullopt},
      {u"1 2", std::nullopt},  {u"-1", std::nullopt}, {u"\n1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCommPassword(c.text), c.value) << std::string(c.text.begin(), c.text.end());
  // Zero shows as empty text; any other value shows as eight asterisks whatever its length.
  EXPECT_EQ(config::displayCommPassword(0), u"");
  EXPECT_EQ(config::displayCommPassword(7), u"********");
}

TEST(GroupId, AcceptsWhatTheStoreKeeps) {
  struct Case {
    std::u16string text;
    std::optional<std::int32_t> value;
  };
  // Any plain decimal that fits int32 is accepted, including leading zeros. 2147483648 is one past
  // the int32 maximum and is rejected, as are signs, blanks and trailing junk.
  const Case cases[] = {
      {u"0", 0},
      {u"32767", 32767},
      {u"32768", 32768},  // larger than the program draws, but a store may hold it
      {u"2147483647", 2147483647},
      {u"2147483648", std::nullopt},
      {u"99999999999999999999", std::nullopt},
      {u"007", 7},
      {u"", std::nullopt},
      {u"-1", std::nullopt},
      {u"+1", std::nullopt},
      {u" 1", std::nullopt},
      {u"1 ", std::nullopt},
      {u"1x", std::nullopt},
      {u"\uFF11", std::nullopt},  // a full-width digit
  };
  for (const auto& c : cases)
    EXPECT_EQ(config::parseGroupId(c.text), c.value) << std::string(c.text.begin(), c.text.end());
}

TEST(DeviceId, RangeAndDefault) {
  EXPECT_EQ(config::parseDeviceId(u"1"), 1);
  EXPECT_EQ(config::parseDeviceId(u"255"), 255);
  // Only 1 to 255 are device ids; "1000" also checks that more than three digits fail.
  for (const char16_t* bad : {u"0", u"256", u"", u"-1", u"1x", u"1000"})
    EXPECT_EQ(config::parseDeviceId(bad), std::nullopt);

  struct Case {
    std::vector<std::int32_t> ids;
    std::int32_t expected;
  };
  // The expectations fit this rule: start from the lowest id in use and move up to the first free
  // one, falling back to 1 when the list is empty or the search passes 255. Thus {3, 7} gives 4,
  // {5, 1, 6} gives 2 and {254, 255} gives 1.
  const Case cases[] = {{{1, 2, 4}, 3}, {{1}, 2}, {{}, 1}, {{255}, 1}, {{3, 7}, 4}, {{254, 255}, 1}, {{5, 1, 6}, 2}};
  for (const auto& c : cases) {
    config::Configuration cfg;
    // Unique ids are taken from the running size, so devices differ from one another while the
    // device ids stay as the case lists them.
    for (std::int32_t id : c.ids) cfg.devices.push_back({u"c", static_cast<std::uint64_t>(cfg.devices.size()), -1, id, 0});
    EXPECT_EQ(config::defaultDeviceId(cfg), c.expected) << ::testing::PrintToString(c.ids);
  }
}

}  // namespace
