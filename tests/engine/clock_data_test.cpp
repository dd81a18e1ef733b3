// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/clock_data.h"

#include <gtest/gtest.h>

#include "engine/host/engine_host.h"
#include "engine_fixture.h"

namespace {

namespace cd = clockdata;
using engine_testing::EngineTest;

// Value reported for a shift with no boundary, both by computeShiftBoundaries and by
// shiftFirst/shiftLast.
constexpr int kNone = -1;

// Start of user slot i in the caller's user table; i must be below the number of whole slots
// present.
std::uint8_t* slot(TabroDeviceData& d, std::size_t i) { return d.users.data() + i * cd::kUserSlotSize; }

// The id goes in the slot's first word. A non-empty department also sets the name bit in the
// second word and writes up to four characters into that user's name record.
void addUser(TabroDeviceData& d, std::size_t i, std::uint32_t id, std::u16string_view department = {}) {
  cd::putU32(slot(d, i), id);
  if (!department.empty()) {
    cd::putU32(slot(d, i) + 4, cd::user::kNameBit);
    cd::putText(d.userAttributes.data() + i * cd::kUserNameSize + cd::user_name::kDepartment, 4, department);
  }
}

// Writes all three segment words of one shift, so segments left out become 0, which counts as no
// segment.
void setShift(TabroDeviceData& d, std::size_t shift, std::uint32_t s0, std::uint32_t s1 = 0, std::uint32_t s2 = 0) {
  cd::settings::setSegmentWord(d.settings.data(), shift, 0, s0);
  cd::settings::setSegmentWord(d.settings.data(), shift, 1, s1);
  cd::settings::setSegmentWord(d.settings.data(), shift, 2, s2);
}

class ClockDataTest : public EngineTest {
 public:
  // Base setup runs first, and then the device tables are reset so each test starts from the same
  // cleared tables.
  void SetUp() override {
    EngineTest::SetUp();
    data.clear();
  }
  TabroDeviceData data;
};

// Minutes since midnight; hm(22, 0) is 1320.
int hm(int h, int m) { return h * 60 + m; }

TEST(ShiftBoundaries, FirstAndLastBoundaryWithOneWrapPastMidnight) {
  using cd::segment::encode;
  // Segment words come from encode, with -1 marking a missing boundary. first is the earliest
  // boundary. last is the latest, moved past midnight by adding 1440, so 22:00 to 06:00 gives 1320
  // and 360 + 1440 = 1800. Needing a second wrap leaves last as none.
  struct Case {
    const char* what;
    std::uint32_t s0, s1, s2;
    int first, last;
  } cases[] = {
      {"none", 0, 0, 0, kNone, kNone},
      {"day", encode(hm(8, 0), hm(17, 0)), 0, 0, 480, 1020},
      {"night", encode(hm(22, 0), hm(6, 0)), 0, 0, 1320, 360 + 1440},
      {"two segments and overtime", encode(480, 720), encode(780, 1020), encode(1080, 1200), 480, 1200},
      {"check-in only", encode(540, -1), 0, 0, 540, 540},
      {"second segment only", 0, encode(-1, 1020), 0, 1020, 1020},
      {"equal boundaries do not wrap", encode(480, 480), 0, 0, 480, 480},
      {"night with overtime after midnight", encode(hm(20, 0), hm(23, 0)), 0, encode(hm(0, 30), hm(2, 0)), 1200, 120 + 1440},
      {"two wraps", encode(hm(20, 0), hm(2, 0)), encode(hm(1, 0), hm(3, 0)), 0, 1200, kNone},
  };
  for (const Case& c : cases) {
    std::uint8_t settings[cd::kSettingsSize] = {};
    cd::settings::setSegmentWord(settings, 7, 0, c.s0);
    cd::settings::setSegmentWord(settings, 7, 1, c.s1);
    cd::settings::setSegmentWord(settings, 7, 2, c.s2);
    // One entry per shift, 0 to 23; shift 6 is never set, so it must report none in every case.
    int first[24], last[24];
    engine::computeShiftBoundaries(settings, first, last);
    EXPECT_EQ(first[7], c.first) << c.what;
    EXPECT_EQ(last[7], c.last) << c.what;
    EXPECT_EQ(first[6], kNone);
  }
}

TEST_F(ClockDataTest, EngineStartConvertsTheBoundShiftTableAndTheOperationReleasesTheBinding) {
  setShift(data, 0, cd::segment::encode(hm(22, 0), hm(6, 0)));
  setShift(data, 23, cd::segment::encode(hm(8, 0), hm(17, 0)));
  session.bind(data);

  // Reads the clock inside the operation, while the binding exists. Shift 0 wraps midnight, so its
  // last boundary is 360 + 1440 = 1800, and index 24 lies past the 24 shifts.
  struct Probe : engine::OperationBody {
    explicit Probe(engine::Session& s) : session(s) {}
    engine::Session& session;
    void run(engine::EmbeddedFileSystem&) override {
      bound = session.isBound();
      first0 = session.clock().shiftFirst(0);
      last0 = session.clock().shiftLast(0);
      last23 = session.clock().shiftLast(23);
      outside = session.clock().shiftFirst(24);
    }
    bool bound = false;
    int first0 = 0, last0 = 0, last23 = 0, outside = 0;
  } probe(session);
  ASSERT_EQ(session.runOperation(fs, *engine::operationInfo(6), probe), 0);
  EXPECT_TRUE(probe.bound);
  EXPECT_EQ(probe.first0, 1320);
  EXPECT_EQ(probe.last0, 1800);
  EXPECT_EQ(probe.last23, 1020);
  EXPECT_EQ(probe.outside, kNone);
  // Once runOperation returns, the session is unbound and the views no longer point into data.
  EXPECT_FALSE(session.isBound());
  EXPECT_EQ(session.clock().views().settings, nullptr);

  // Without a binding, start leaves no shift with boundaries.
  ASSERT_EQ(session.startEngine(fs), 0);
  EXPECT_EQ(session.clock().shiftFirst(0), kNone);
  session.stopEngine();
}

TEST_F(ClockDataTest, BindingViewsTheCallersTablesInPlace) {
  addUser(data, 0, 7);
  data.logCapacity = 300000;
  data.attendanceLog.assign(5 * 8, 0);
  cd::putU32(data.attendanceLog.data() + 4 * 8, 123);
  data.managementLog.assign(3 * 12, 0);
  data.faceTemplates.assign(2 * cd::kFaceTemplateSize, 0);
  session.bind(data);
  // The views are pointers into the caller's vectors rather than copies, so record counts follow
  // the vector sizes. 40 attendance bytes are five 8-byte records, and 36 management bytes are
  // three 12-byte records.
  const engine::ClockViews& v = session.clock().views();

  EXPECT_EQ(v.settings, data.settings.data());
  EXPECT_EQ(v.users.data, data.users.data());
  // After the reset the tables hold 1000 user slots, 5000 fingerprint index records and 500 face
  // index records; the face template table holds exactly the two templates assigned.
  EXPECT_EQ(v.users.records, 1000u);
  EXPECT_EQ(v.userNames.data, data.userAttributes.data());
  EXPECT_EQ(v.schedule, data.schedule.data());
  EXPECT_EQ(v.fingerprintIndex.records, 5000u);
  EXPECT_EQ(v.faceIndex.records, 500u);
  EXPECT_EQ(v.faceTemplates.records, 2u);
  EXPECT_EQ(v.fingerprintTemplates.records, 0u);
  EXPECT_EQ(v.managementLog.records, 3u);
  EXPECT_EQ(v.logMaxIndex, 300000u);
  EXPECT_EQ(v.logReadIndex, 0u);
  // The write index equals the number of stored records and logMaxIndex the stated capacity;
  // record 4 is the last, so index 5 is past the end.
  EXPECT_EQ(v.logWriteIndex, 5u);
  EXPECT_EQ(v.logRecordCount(), 5u);
  EXPECT_EQ(cd::attendance::time(v.logRecord(4)), 123u);
  EXPECT_EQ(v.logRecord(5), nullptr);

  // Writes through the views land in the caller's record.
  cd::putU32(v.users.record(0), 8);
  EXPECT_EQ(cd::user::id(data.users.data()), 8u);
}

TEST_F(ClockDataTest, ALogLongerThanItsStatedRingKeepsEveryRecord) {
  // A stated capacity of 0 or 3, below the ten stored records, does not cut the log: all ten are
  // counted and read back in stored order.
  for (std::uint32_t capacity : {0u, 3u}) {
    data.logCapacity = capacity;
    data.attendanceLog.assign(10 * 8, 0);
    for (std::uint32_t i = 0; i < 10; ++i) cd::putU32(data.attendanceLog.data() + 8 * i, i);
    session.bind(data);
    const engine::ClockViews& v = session.clock().views();
    ASSERT_EQ(v.logRecordCount(), 10u) << capacity;
    for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(cd::attendance::time(v.logRecord(i)), i);
  }
  // An empty log with capacity 0 must count no records.
  data.attendanceLog.clear();
  data.logCapacity = 0;
  session.bind(data);
  EXPECT_EQ(session.clock().views().logRecordCount(), 0u);
}

TEST_F(ClockDataTest, ShortOrMissingTablesAreSeenAsTheirWholeRecordsOnly) {
  // Ten whole slots plus seven spare bytes; the partial eleventh slot is not a record.
  data.users.resize(10 * cd::kUserSlotSize + 7);
  data.userAttributes.clear();
  // 500 bytes is too short for the schedule table, so no schedule view exists and personal shifts
  // fall back to 0.
  data.schedule.resize(500);
  addUser(data, 3, 42, u"IT");  // name bit set, but no name record exists
  session.bind(data);
  const engine::ClockViews& v = session.clock().views();
  EXPECT_EQ(v.users.records, 10u);
  EXPECT_EQ(v.users.record(10), nullptr);
  EXPECT_EQ(v.schedule, nullptr);
  EXPECT_EQ(session.clock().userNameRecord(3), nullptr);
  EXPECT_EQ(session.clock().personalShift(3, 9000), 0);
  std::uint16_t slots[1000];
  // Slot 3 is still listed by its id even though its name record cannot be found.
  ASSERT_EQ(session.clock().listEmployees(slots), 1u);
  EXPECT_EQ(slots[0], 3);
}

TEST_F(ClockDataTest, PersonalScheduleRepeatsTheEdgeWeeksOutsideTheWindowAndAStrayBaseYearMeansShiftZero) {
  // Base date 2024-06-01.
  data.schedule[0] = 24;
  data.schedule[1] = 6;
  data.schedule[2] = 1;
  const std::uint32_t base = cd::dayNumber(24, 6, 1);
  // Rows follow the three base-date bytes at 100 bytes each, one per day from the base date, so
  // slot 5's row starts at 3 + 500 and offsets 0 to 99 fall inside the window.
  std::uint8_t* row = data.schedule.data() + 3 + 100 * 5;
  row[0] = 3;
  row[1] = 4;
  row[2] = 100;  // kept as it is
  row[3] = 24;   // a trip in the first week
  row[92] = 9;
  row[96] = 25;  // leave in the last week
  row[97] = 11;
  addUser(data, 5, 1001);
  session.bind(data);

  constexpr std::uint8_t kOff = cd::kNoShift;
  struct Case {
    std::int64_t offset;
    std::uint8_t shift;
  } cases[] = {
      // Inside the window a blank day is a day off, never a shift found a week earlier.
      {0, 3}, {1, 4}, {2, 100}, {3, 24}, {8, kOff}, {7, kOff}, {14, kOff}, {92, 9}, {96, 25}, {97, 11}, {99, kOff},
      // After it: the same weekday of the last week (93..99); a leave there is no weekly pattern.
      {100, kOff}, {104, 11}, {103, kOff}, {99 + 7 * 3, kOff}, {97 + 7 * 50, 11},
      // Before it: the same weekday of the first week; a trip there neither.
      {-7, 3}, {-6, 4}, {-5, 100}, {-4, kOff}, {-1, kOff}, {-14 * 7, 3},
  };
  // Outside the window a day maps by whole weeks onto the edge week. Offset 104 becomes 97, giving
  // 11. Offset 103 becomes 96, whose 25 is not repeated. Offset -4 becomes 3, whose 24 is not
  // repeated either.
  for (const Case& c : cases)
    EXPECT_EQ(session.clock().personalShift(5, static_cast<std::uint32_t>(base + c.offset)), c.shift) << c.offset;
  EXPECT_EQ(session.clock().userShift(5, base + 1), 4);  // schedule mode 0: per person

  // A base year byte of 100, 101 or 255 makes every day report shift 0, whether inside the window
  // or outside it.
  for (std::uint8_t year : {100, 101, 255}) {
    data.schedule[0] = year;
    for (const Case& c : cases)
      EXPECT_EQ(session.clock().personalShift(5, static_cast<std::uint32_t>(base + c.offset)), 0) << int{year};
  }
}

TEST_F(ClockDataTest, DepartmentScheduleMatchesFourCharacterNamesWithoutTerminator) {
  std::uint8_t* s = data.settings.data();
  // Mode 1 takes shifts from the department table instead of the personal rows.
  cd::putU32(s + cd::settings::kScheduleMode, 1);
  const std::u16string names[] = {u"WORK", u"IT", u"Ops ", u"", u"HR"};
  // Each department has an 8-byte name field of four 16-bit characters and seven shift bytes, one
  // per weekday, filled here as 10 * d + w.
  for (std::size_t d = 0; d < 5; ++d) {
    cd::putText(s + cd::settings::kDepartmentNames + 8 * d, 4, names[d]);
    for (std::size_t w = 0; w < 7; ++w) s[cd::settings::kDepartmentShifts + 7 * d + w] = static_cast<std::uint8_t>(10 * d + w);
  }
  addUser(data, 0, 1, u"WORK");
  addUser(data, 1, 2, u"IT  ");  // trailing blanks count as the end of the text
  addUser(data, 2, 3, u"Ops");
  addUser(data, 3, 4, u"ITX");
  addUser(data, 4, 5, u"HR");    // behind an empty department name: never reached
  addUser(data, 5, 6);           // no name record
  // Writes 0xFFFF into the department field of slot 6's name record, which the name bit set below
  // makes visible.
  cd::putU16(data.userAttributes.data() + 6 * cd::kUserNameSize + cd::user_name::kDepartment, 0xFFFF);
  addUser(data, 6, 7);
  cd::putU32(slot(data, 6) + 4, cd::user::kNameBit);  // a department of -1 is none
  session.bind(data);

  // Sunday is weekday 0, so sunday + 3 picks column 3 of a department row.
  const std::uint32_t sunday = cd::dayNumber(24, 6, 2);
  ASSERT_EQ(cd::weekday(sunday), 0u);
  struct Case {
    std::uint32_t slot, day;
    std::uint8_t shift;
  } cases[] = {
      {0, sunday, 0}, {0, sunday + 3, 3}, {1, sunday + 6, 16}, {2, sunday, 20},
      {3, sunday, 0xFF}, {4, sunday, 0xFF}, {5, sunday, 0xFF}, {6, sunday, 0xFF},
  };
  // "IT  " matches department 1 on weekday 6, giving 16, and "Ops" matches "Ops " in column 0,
  // giving 20. "ITX" matches nothing, and HR sits after the empty name at index 3, so both get
  // 0xFF.
  for (const Case& c : cases) EXPECT_EQ(session.clock().userShift(c.slot, c.day), c.shift) << c.slot;
}

TEST_F(ClockDataTest, ADepartmentNameOfBlanksOrMinusOneEndsTheSearchLikeAnEmptyOne) {
  std::uint8_t* s = data.settings.data();
  cd::putU32(s + cd::settings::kScheduleMode, 1);
  addUser(data, 0, 1, u"A");
  addUser(data, 1, 2, u"B");
  const std::uint32_t monday = cd::dayNumber(24, 6, 3);
  // Each filler sits between two real departments: A before it is still found, but B after it is
  // not.
  for (const std::u16string& filler : {std::u16string(u"    "), std::u16string(4, char16_t{0xFFFF})}) {
    const std::u16string names[] = {u"A", filler, u"B"};
    for (std::size_t d = 0; d < 3; ++d) {
      for (std::size_t c = 0; c < 4; ++c)
        cd::putU16(s + cd::settings::kDepartmentNames + 8 * d + 2 * c, c < names[d].size() ? names[d][c] : 0);
      for (std::size_t w = 0; w < 7; ++w) s[cd::settings::kDepartmentShifts + 7 * d + w] = static_cast<std::uint8_t>(d + 1);
    }
    // Bound again after every change to the department table.
    session.bind(data);
    EXPECT_EQ(session.clock().userShift(0, monday), 1);
    EXPECT_EQ(session.clock().userShift(1, monday), cd::kNoShift);
  }
}

TEST_F(ClockDataTest, EmployeesAreTheSlotsWithAnIdSortedById) {
  addUser(data, 0, 500);
  addUser(data, 2, 20, u"IT");
  // Any slot counts, including the last one, 999, and the largest id still sorts after the others.
  addUser(data, 7, 99999999);
  addUser(data, 999, 3);
  // A free slot stays out of every list whatever else it holds.
  addUser(data, 4, cd::kFreeUserId, u"Ghost");
  // Every bit of the second word is set, name bit included, so the free id alone is what excludes
  // the slot.
  cd::putU32(slot(data, 4) + 4, 0xFFFFFFFF);
  session.bind(data);
  std::uint16_t slots[1000];
  // Sorted by id: 3 in slot 999, 20 in slot 2, 500 in slot 0, then 99999999 in slot 7.
  ASSERT_EQ(session.clock().listEmployees(slots), 4u);
  EXPECT_EQ(slots[0], 999);
  EXPECT_EQ(slots[1], 2);
  EXPECT_EQ(slots[2], 0);
  EXPECT_EQ(slots[3], 7);
}

}  // namespace
