// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/clock_data.h"

#include <algorithm>
#include <limits>

namespace engine {

namespace cd = clockdata;

namespace {

// Caps a record count at one below the 32-bit maximum, so a huge table still yields a count that
// fits the view's 32-bit field.
std::uint32_t clampCount(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max() - 1));
}

// Counts whole records only and never more than the capacity: a 10-byte table of 4-byte records
// gives 2 records. An empty table gets null data, so record() returns nullptr for every index.
TableView viewOf(std::vector<std::uint8_t>& table, std::size_t recordSize, std::size_t capacity) {
  const std::size_t records = std::min(table.size() / recordSize, capacity);
  return TableView{records > 0 ? table.data() : nullptr, clampCount(records), static_cast<std::uint32_t>(recordSize)};
}

// A 4-character text field for comparison: blanks and -1 count as 0.
void normalizedText(const std::uint8_t* field, char16_t out[4]) {
  // Reads four 16-bit units at byte offsets 0, 2, 4 and 6 of the field.
  for (int i = 0; i < 4; ++i) {
    const char16_t c = cd::getU16(field + 2 * i);
    out[i] = (c == u' ' || c == 0xFFFF) ? char16_t{0} : c;
  }
}

// Compares up to the first zero unit, which the normalization also makes of blanks and 0xFFFF:
// "AB" followed by two blanks equals "AB" followed by 0xFFFF units, and anything after the zero is
// ignored.
bool sameText(const char16_t a[4], const char16_t b[4]) {
  for (int i = 0; i < 4; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

}  // namespace

// Distance from the read index forward to the write index on a ring of logMaxIndex + 1 positions,
// computed in 64 bits so a maximum index of 0xFFFFFFFF does not overflow: with maxIndex 9, read 8
// and write 2, (2 + 10 - 8) % 10 = 4 records.
std::uint32_t ClockViews::logRecordCount() const {
  const std::uint64_t ring = std::uint64_t{logMaxIndex} + 1;
  return static_cast<std::uint32_t>((logWriteIndex + ring - logReadIndex) % ring);
}

// Turns a ring position into an offset from the read index, so with ring 10 and read 8, position 9
// is record 1; an offset at or past the record count, or a position off the ring, gives nullptr.
const std::uint8_t* ClockViews::logRecord(std::uint32_t position) const {
  const std::uint64_t ring = std::uint64_t{logMaxIndex} + 1;
  if (position >= ring) return nullptr;
  const auto index = static_cast<std::uint32_t>((position + ring - logReadIndex) % ring);
  return index < logRecordCount() ? attendanceLog.record(index) : nullptr;
}

// Builds every view over the record's own buffers without copying, so the pointers stay valid only
// while those vectors keep their storage; both logs are viewed with no capacity limit.
void ClockBinding::bind(TabroDeviceData& data) {
  ClockViews v;
  v.settings = data.settings.data();
  v.attendanceLog = viewOf(data.attendanceLog, cd::kAttendanceLogRecordSize, std::numeric_limits<std::size_t>::max());
  // The ring must be longer than the log, or the write index would meet the
  // read index before the last record and records would be lost or walked
  // forever.
  v.logMaxIndex = std::max(data.logCapacity, v.attendanceLog.records);
  // With read at 0 and write at the record count, the ring positions 0 .. count - 1 map to the
  // stored records in order.
  v.logReadIndex = 0;
  v.logWriteIndex = v.attendanceLog.records;
  v.managementLog = viewOf(data.managementLog, cd::kManagementLogRecordSize, std::numeric_limits<std::size_t>::max());
  // A schedule shorter than its full size is not viewed at all, so personalShift then returns 0.
  v.schedule = data.schedule.size() >= cd::kScheduleSize ? data.schedule.data() : nullptr;
  v.users = viewOf(data.users, cd::kUserSlotSize, cd::kUserCapacity);
  v.userNames = viewOf(data.userAttributes, cd::kUserNameSize, cd::kUserCapacity);
  v.fingerprintIndex = viewOf(data.fingerprintIndex, cd::kIndexEntrySize, cd::kFingerprintCapacity);
  v.fingerprintTemplates = viewOf(data.fingerprintTemplates, cd::kFingerprintTemplateSize, cd::kFingerprintCapacity);
  v.faceIndex = viewOf(data.faceIndex, cd::kIndexEntrySize, cd::kFaceCapacity);
  v.faceTemplates = viewOf(data.faceTemplates, cd::kFaceTemplateSize, cd::kFaceCapacity);
  // The views are stored in one assignment, so isBound() turns true only once every view is in
  // place.
  views_ = v;
  bound_ = true;
}

void ClockBinding::unbind() {
  views_ = ClockViews{};
  bound_ = false;
}

// For each shift, walks the segments' check-in and check-out times in order. The first present
// time is the first boundary; each time earlier than the one before counts as a wrap past
// midnight. For example, 1320 followed by 360 is one wrap, so the last boundary is 360 + 1440 =
// 1800. Two or more wraps, no times or null settings leave -1.
void computeShiftBoundaries(const std::uint8_t* settings, int first[24], int last[24]) {
  for (std::size_t shift = 0; shift < cd::settings::kShiftCount; ++shift) {
    first[shift] = last[shift] = -1;
    if (settings == nullptr) continue;
    int previous = -1;
    int wraps = 0;
    for (std::size_t s = 0; s < cd::settings::kSegmentsPerShift; ++s) {
      const std::uint32_t word = cd::settings::segmentWord(settings, shift, s);
      const bool present[2] = {cd::segment::hasCheckIn(word), cd::segment::hasCheckOut(word)};
      const int minutes[2] = {cd::segment::checkInMinutes(word), cd::segment::checkOutMinutes(word)};
      for (int b = 0; b < 2; ++b) {
        if (!present[b]) continue;
        if (first[shift] < 0) first[shift] = minutes[b];
        if (previous >= 0 && minutes[b] < previous) ++wraps;
        previous = minutes[b];
      }
    }
    if (previous >= 0 && wraps <= 1) last[shift] = previous + 1440 * wraps;
  }
}

void ClockBinding::buildShiftBoundaries() { computeShiftBoundaries(views_.settings, first_, last_); }

// Both lookups return -1 for a shift number outside 0..23 instead of reading past the tables.
int ClockBinding::shiftFirst(int shift) const { return shift >= 0 && shift < 24 ? first_[shift] : -1; }
int ClockBinding::shiftLast(int shift) const { return shift >= 0 && shift < 24 ? last_[shift] : -1; }

// Returns 0 without a full schedule table, without a schedule flagged in it, or for a slot past
// the user capacity. The window's first day comes from the table's first three bytes.
std::uint8_t ClockBinding::personalShift(std::uint32_t slot, std::uint32_t day) const {
  const std::uint8_t* table = views_.schedule;
  if (table == nullptr || !cd::schedule::hasSchedule(table) || slot >= cd::kUserCapacity) return 0;
  const std::uint32_t base = cd::dayNumber(table[0], table[1], table[2]);
  const std::uint8_t* row = cd::schedule::row(table, slot);
  // Inside the window the stored day counts as it is: a blank (0xFF) day is
  // a day off.
  if (day >= base && day - base < cd::kScheduleDays) return row[day - base];
  // Outside it the week repeats: the same weekday of the window's first week
  // (before it) or last week (after it). A trip or leave there is a one-time
  // event, not part of the weekly pattern.
  const std::uint32_t offset = day < base ? (7 - (base - day) % 7) % 7 : 93 + (day - base - 93) % 7;
  const std::uint8_t value = row[offset];
  // Values 24 and 25 found at a repeated weekday are mapped to kNoShift.
  return value == 24 || value == 25 ? cd::kNoShift : value;
}

// The first department whose name matches wins, and its shift for the day's weekday is returned;
// null settings, a null field or no match give kNoShift.
std::uint8_t ClockBinding::departmentShift(const std::uint8_t* department, std::uint32_t day) const {
  const std::uint8_t* settings = views_.settings;
  if (settings == nullptr || department == nullptr) return cd::kNoShift;
  char16_t wanted[4];
  normalizedText(department, wanted);
  for (std::size_t d = 0; d < cd::settings::kDepartmentCount; ++d) {
    char16_t name[4];
    normalizedText(cd::settings::departmentName(settings, d), name);
    // The first blank name ends the list, so departments stored after a gap are never matched.
    if (name[0] == 0) break;
    if (sameText(name, wanted)) return cd::settings::departmentShift(settings, d, cd::weekday(day));
  }
  return cd::kNoShift;
}

// The name record shares the user's slot index and is used only when the user's status has the
// name bit.
const std::uint8_t* ClockBinding::userNameRecord(std::uint32_t slot) const {
  const std::uint8_t* user = views_.users.record(slot);
  if (user == nullptr || !cd::user::hasName(cd::user::status(user))) return nullptr;
  return views_.userNames.record(slot);
}

std::uint8_t ClockBinding::userShift(std::uint32_t slot, std::uint32_t day) const {
  // A non-zero schedule mode takes the shift from the department in the user's name record; a slot
  // without a name record then has kNoShift.
  if (views_.settings != nullptr && cd::settings::scheduleMode(views_.settings) != 0) {
    const std::uint8_t* record = userNameRecord(slot);
    return record != nullptr ? departmentShift(record + cd::user_name::kDepartment, day) : cd::kNoShift;
  }
  return personalShift(slot, day);
}

// The caller's buffer must hold users.records entries; slots that cd::user::isFree rejects are
// collected. std::sort is not stable, so slots with equal IDs come out in unspecified order.
std::uint32_t ClockBinding::listEmployees(std::uint16_t* slots) const {
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < views_.users.records; ++i)
    if (!cd::user::isFree(views_.users.record(i))) slots[n++] = static_cast<std::uint16_t>(i);
  const TableView& users = views_.users;
  std::sort(slots, slots + n, [&users](std::uint16_t a, std::uint16_t b) {
    return cd::user::id(users.record(a)) < cd::user::id(users.record(b));
  });
  return n;
}

}  // namespace engine
