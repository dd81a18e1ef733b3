// SPDX-License-Identifier: GPL-3.0-or-later
// One clock's employees in its record: a copy from another clock brings its
// credentials and schedule along, a removal leaves nothing pointing at the
// freed slot, and full tables say so instead of overwriting.
#include "clockdata/clock_tables.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace clockdata;

// A cleared clock with a schedule from base date 2015-01-10, two face slots
// and room for `fingerprints` templates.
TabroDeviceData clock(std::uint32_t machine, std::size_t fingerprints, std::uint8_t baseDay) {
  TabroDeviceData d;
  d.clear();
  putU32(d.settings.data() + settings::kMachineNumber, machine);
  d.schedule[0] = 15;
  d.schedule[1] = 1;
  d.schedule[2] = baseDay;
  d.fingerprintIndex.assign(fingerprints * kIndexEntrySize, 0);
  d.faceIndex.assign(2 * kIndexEntrySize, 0);
  d.faceTemplates.assign(2 * kFaceTemplateSize, 0);
  return d;
}

std::vector<std::uint8_t> templateOf(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> t(size);
  for (std::size_t i = 0; i < size; ++i) t[i] = static_cast<std::uint8_t>(seed + i);
  return t;
}

TEST(ClockTables, ACopyBringsCredentialsAndScheduleAndARemovalLeavesNothingBehind) {
  TabroDeviceData sourceData = clock(1, 4, 10);
  TabroDeviceData targetData = clock(2, 4, 12);  // two days later
  ClockTables source(sourceData);
  ClockTables target(targetData);
  EXPECT_EQ(source.machine(), 1u);
  ASSERT_EQ(source.faceSlots(), 2u);

  // Employee 42 on the source: name, two fingers, a face, shifts by day.
  const std::optional<std::size_t> at = source.freeSlot(true);
  ASSERT_EQ(at, std::optional<std::size_t>(0));
  source.addUser(*at, 42);
  source.setName(*at, u"Li", u"Ops");
  source.setPrivilege(*at, 2);
  const auto left = templateOf(kFingerprintTemplateSize, 1), right = templateOf(kFingerprintTemplateSize, 2);
  ASSERT_TRUE(source.addFingerprint(*at, 0, left.data()));
  ASSERT_TRUE(source.addFingerprint(*at, 5, right.data()));
  const auto face = templateOf(kFaceTemplateSize, 3);
  putU32(source.user(*at) + 4, source.status(*at) | user::kFaceBit);
  ASSERT_TRUE(source.addFace(*at, face.data()));
  std::uint8_t* row = sourceData.schedule.data() + kScheduleHeaderSize;
  for (std::size_t d = 0; d < kScheduleDays; ++d) row[d] = static_cast<std::uint8_t>(d % 24);

  const std::size_t slot = *target.freeSlot(true);
  target.copyUser(slot, source, *at);
  for (const auto& [finger, entry] : source.fingerprintsOf(*at))
    ASSERT_TRUE(target.addFingerprint(slot, finger, source.fingerprint(entry)));
  ASSERT_TRUE(target.addFace(slot, source.face(*at)));
  target.copySchedule(slot, source, *at);

  EXPECT_EQ(target.slotOf(42), std::optional<std::size_t>(slot));
  EXPECT_EQ(target.name(slot), u"Li");
  EXPECT_EQ(target.department(slot), u"Ops");
  EXPECT_EQ(user::privilege(target.status(slot)), 2u);
  EXPECT_TRUE(target.hasFace(slot));
  EXPECT_TRUE(target.sameCredentials(slot, source, *at));
  const auto fingers = target.fingerprintsOf(slot);
  ASSERT_EQ(fingers.size(), 2u);
  EXPECT_TRUE(std::equal(right.begin(), right.end(), target.fingerprint(fingers.at(5))));
  // The target's day 0 is the source's day 2; its last two days have none.
  const std::uint8_t* copied = schedule::row(targetData.schedule.data(), slot);
  EXPECT_EQ(copied[0], 2);
  EXPECT_EQ(copied[kScheduleDays - 3], (kScheduleDays - 1) % 24);
  EXPECT_EQ(copied[kScheduleDays - 2], kNoShift);

  // A changed template tells the credentials apart; the clock's own last
  // bytes do not.
  std::vector<std::uint8_t> changed(source.fingerprint(fingers.at(0)),
                                    source.fingerprint(fingers.at(0)) + kFingerprintTemplateSize);
  changed[kComparedFingerprintSize] ^= 1;
  TabroDeviceData otherData = clock(3, 4, 10);
  ClockTables other(otherData);
  other.copyUser(0, source, *at);
  ASSERT_TRUE(other.addFingerprint(0, 0, changed.data()));
  ASSERT_TRUE(other.addFingerprint(0, 5, right.data()));
  ASSERT_TRUE(other.addFace(0, face.data()));
  EXPECT_TRUE(other.sameCredentials(0, source, *at));
  changed[0] ^= 1;
  ASSERT_TRUE(other.addFingerprint(0, 7, changed.data()));
  EXPECT_FALSE(other.sameCredentials(0, source, *at)) << "a third finger";

  target.removeUser(42);
  EXPECT_FALSE(target.slotOf(42));
  EXPECT_TRUE(user::isFree(target.user(slot)));
  EXPECT_TRUE(target.fingerprintsOf(slot).empty());
  for (std::size_t i = 0; i < targetData.faceIndex.size(); ++i) EXPECT_EQ(targetData.faceIndex[i], 0) << i;
  for (std::size_t d = 0; d < kScheduleDays; ++d) EXPECT_EQ(copied[d], kNoShift) << d;
}

TEST(ClockTables, FacesKeepTheirSlotsAndFullTablesRefuse) {
  TabroDeviceData data = clock(1, 1, 10);
  ClockTables t(data);
  // Without a face an employee leaves the face slots free.
  EXPECT_EQ(t.freeSlot(false), std::optional<std::size_t>(2));
  t.addUser(0, 1);
  t.addUser(1, 2);
  EXPECT_FALSE(t.freeSlot(true)) << "both face slots taken";
  const auto face = templateOf(kFaceTemplateSize, 9);
  ASSERT_TRUE(t.addFace(0, face.data()));
  ASSERT_TRUE(t.addFace(1, face.data()));
  EXPECT_FALSE(t.addFace(1, face.data())) << "the face index is full";
  const auto finger = templateOf(kFingerprintTemplateSize, 4);
  ASSERT_TRUE(t.addFingerprint(0, 1, finger.data()));
  EXPECT_FALSE(t.addFingerprint(1, 1, finger.data())) << "the fingerprint index is full";
  // A clock without face tables holds no faces at all.
  data.faceIndex.clear();
  EXPECT_FALSE(ClockTables(data).hasFaces());
  EXPECT_EQ(ClockTables(data).freeSlot(false), std::optional<std::size_t>(2));

  t.setCompanyName(u"Acme");
  EXPECT_EQ(t.companyName(), u"Acme");
}

}  // namespace
