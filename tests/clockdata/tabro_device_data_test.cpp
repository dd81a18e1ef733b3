// SPDX-License-Identifier: GPL-3.0-or-later
#include "clockdata/tabro_device_data.h"

#include <gtest/gtest.h>



namespace {

using namespace clockdata;

// The wire buffer gets the pattern i * 7 + 1, cut to a byte, so neighbouring bytes differ (i = 1
// gives 8, i = 37 gives 260, stored as 4). The image is filled with 0xEE first, so any image byte
// that fromWire fails to write would show up.
TEST(SettingsImage, WireOrderMovesTheCompanyNameAndKeepsTheRest) {
  std::array<std::uint8_t, kSettingsWireSize> wire;
  for (std::size_t i = 0; i < wire.size(); ++i) wire[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::array<std::uint8_t, kSettingsSize> image;
  image.fill(0xEE);
  settings::fromWire(wire.data(), image.data());

  // Field by field: where each image byte comes from on the wire.
  EXPECT_EQ(getU32(image.data()), 0u);
  // Wire bytes 0 to 11 land four bytes later, at image 4 to 15, just after that leading zero word.
  EXPECT_EQ(image[4], wire[0]);
  EXPECT_EQ(image[15], wire[11]);
  // Wire bytes 12 to 55 are 44 bytes, and they go to the company name field wherever the image
  // puts it. Checking the first and the last byte pins down both ends of the move.
  EXPECT_EQ(image[settings::kCompanyName], wire[12]);
  EXPECT_EQ(image[settings::kCompanyName + 43], wire[55]);
  EXPECT_EQ(image[settings::kStateSwitches], wire[56]);
  EXPECT_EQ(image[settings::kShifts], wire[152]);
  // The last bell byte comes from wire 583, and the department names start at wire 584. So the
  // bells run right up to the names on the wire.
  EXPECT_EQ(image[settings::kBells + 143], wire[583]);
  EXPECT_EQ(image[settings::kDepartmentNames], wire[584]);
  EXPECT_EQ(image[kSettingsSize - 1], wire[823]);

  // The whole array is compared after toWire, so every wire byte must come back from the image,
  // including the moved company name.
  std::array<std::uint8_t, kSettingsWireSize> back{};
  settings::toWire(image.data(), back.data());
  EXPECT_EQ(back, wire);
}

// Each field here is four UTF-16 units in eight bytes.
TEST(TextField, EndsAtZeroOrFieldEndAndTreatsLeadingFfffAsNone) {
  struct Case {
    std::vector<char16_t> units;
    std::u16string expected;
  } cases[] = {
      {{u'A', u'B', 0, u'Z'}, u"AB"},
      {{u'W', u'O', u'R', u'K'}, u"WORK"},  // full field, no terminating zero
      {{0, u'X', u'Y', u'Z'}, u""},
      {{0xFFFF, u'X', 0, 0}, u""},
      {{u'A', 0xFFFF, 0, 0}, u"A\xFFFF"},
  };
  for (const Case& c : cases) {
    std::uint8_t field[8];
    // Each unit is written with putU16 at byte 2 * i, so the field holds exactly the four units of
    // the case.
    for (std::size_t i = 0; i < 4; ++i) putU16(field + 2 * i, c.units[i]);
    EXPECT_EQ(getText(field, 4), c.expected);
  }
  std::uint8_t field[8];
  // "Sales" has five units but the field holds four, so putText keeps "Sale" and writes no
  // terminating zero.
  putText(field, 4, u"Sales");
  EXPECT_EQ(getText(field, 4), u"Sale");
  // The shorter "IT" must be followed by a zero unit at bytes 4 and 5. Without it, getText would
  // read on into the "le" left over from "Sale".
  putText(field, 4, u"IT");
  EXPECT_EQ(getU16(field + 4), 0);
  EXPECT_EQ(getText(field, 4), u"IT");
}

// enrollmentWord packs the even status bits 0, 2, ..., 18 into word bits 0 to 9 (bit 2k goes to
// bit k, so 1 << 18 becomes 1 << 9). It then puts the password, card and face bits at word bits
// 10, 11 and 12. With every even bit up to 18 set (0x55555) plus those three, the result is
// thirteen bits, 0x1FFF.
TEST(UserSlot, EnrollmentWordGathersTheEvenFingerBitsPasswordCardAndFace) {
  struct Case {
    std::uint32_t status, word;
  } cases[] = {
      {0, 0},
      {1u << 0, 1u << 0},
      {1u << 18, 1u << 9},
      {(1u << 1) | (1u << 19) | (1u << 24) | (3u << 25), 0},  // odd bits, name and privilege are not enrolment
      {user::kPasswordBit, 1u << 10},
      {user::kCardBit, 1u << 11},
      {user::kFaceBit, 1u << 12},
      {0x55555u | user::kPasswordBit | user::kCardBit | user::kFaceBit, 0x1FFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(user::enrollmentWord(c.status), c.word) << std::hex << c.status;
  // privilege reads the value at bit 25 and up: 2 << 25 gives 2, and the name bit does not change
  // it.
  EXPECT_EQ(user::privilege(2u << 25 | user::kNameBit), 2u);
}

TEST(Records, FieldsAreReadLittleEndianWithTheirBitRanges) {
  std::uint8_t att[8];
  putU32(att, 0x01020304);
  // The top five bits (0xF8000000, bits 27 to 31) are set on purpose: userId must keep only the
  // low 27 bits, and 12345678 fits in them.
  putU32(att + 4, 0xF8000000u | 12345678u);
  EXPECT_EQ(attendance::time(att), 0x01020304u);
  EXPECT_EQ(attendance::userId(att), 12345678u);

  std::uint8_t mgmt[12];
  putU32(mgmt, 99);
  // In the management record, the word at offset 4 carries the parameter in bits 27 to 31 above
  // the manager id. The word at offset 8 carries the operation in bits 27 to 31 above the target
  // id.
  putU32(mgmt + 4, (7u << 27) | kRs485ManagerId);
  putU32(mgmt + 8, (31u << 27) | 42u);
  EXPECT_EQ(management::managerId(mgmt), kRs485ManagerId);
  EXPECT_EQ(management::parameter(mgmt), 7u);
  EXPECT_EQ(management::targetId(mgmt), 42u);
  EXPECT_EQ(management::operation(mgmt), 31u);

  // encode takes minutes since midnight. 22:05 becomes the present flag at bit 0, hour 22 from bit
  // 1 and minute 5 from bit 6. The check-out flag is 0x1000 (bit 12), with hour 6 from bit 13 and
  // minute 59 from bit 18.
  const std::uint32_t w = segment::encode(22 * 60 + 5, 6 * 60 + 59);
  EXPECT_EQ(w, 1u | (22u << 1) | (5u << 6) | 0x1000u | (6u << 13) | (59u << 18));
  EXPECT_EQ(segment::checkInMinutes(w), 22 * 60 + 5);
  EXPECT_EQ(segment::checkOutMinutes(w), 6 * 60 + 59);
  // A check-out of -1 means none: 480 minutes (08:00) alone gives a word whose check-out flag is
  // clear.
  EXPECT_FALSE(segment::hasCheckOut(segment::encode(480, -1)));

  std::uint8_t s[kSettingsSize] = {};
  // State switch 3 is the fourth 4-byte word after kStateSwitches, at offset 12. Encoding it and
  // reading it back must return every field unchanged.
  putU32(s + settings::kStateSwitches + 4 * 3, settings::encodeStateSwitch({true, 23, 59, 6}));
  const settings::StateSwitch sw = settings::stateSwitch(s, 3);
  EXPECT_TRUE(sw.present);
  EXPECT_EQ(sw.hour, 23);
  EXPECT_EQ(sw.minute, 59);
  EXPECT_EQ(sw.state, 6);
}

TEST(DeviceData, ClearLeavesEveryUserSlotFreeAndNoSchedule) {
  TabroDeviceData data;
  // The log is given 80 bytes first, so that an empty log afterwards shows clear() really emptied
  // it.
  data.attendanceLog.assign(80, 1);
  data.clear();
  // clear() must give every one of the kUserCapacity slots and name records a free entry. It must
  // also size the schedule and the fingerprint index to their full capacity instead of leaving
  // them empty.
  EXPECT_EQ(data.userSlots(), kUserCapacity);
  EXPECT_EQ(data.userNameRecords(), kUserCapacity);
  for (std::size_t i = 0; i < data.userSlots(); ++i) ASSERT_TRUE(user::isFree(data.users.data() + i * kUserSlotSize));
  EXPECT_EQ(data.attendanceLogRecords(), 0u);
  EXPECT_EQ(data.schedule.size(), kScheduleSize);
  EXPECT_FALSE(schedule::hasSchedule(data.schedule.data()));
  EXPECT_EQ(data.fingerprintIndex.size(), kFingerprintCapacity * kIndexEntrySize);
}

}  // namespace

namespace {
// y counts years from 2000, and day 1 is 2000-01-01. For example, 2000-03-01 is 31 + 29 + 1 = 61.
// The weekday runs from 0 for Sunday, so day 1 (a Saturday) is 6 and 2004-02-29 (a Sunday) is 0;
// this matches (day + 5) % 7 for every case.
TEST(ClockCalendar, DayNumbersCountFromTheFirstOfJanuary2000) {
  struct Case {
    unsigned y, m, d;
    std::uint32_t day;
    unsigned weekday;
  } cases[] = {
      {0, 1, 1, 1, 6},       // a Saturday
      {0, 3, 1, 61, 3},      // 2000 is a leap year
      {1, 1, 1, 367, 1},
      {4, 2, 29, 1521, 0},
      {4, 3, 1, 1522, 1},
      {24, 6, 15, 8933, 6},  // 2024-06-15, Saturday
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clockdata::dayNumber(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(clockdata::weekday(c.day), c.weekday);
  }
}
}  // namespace
