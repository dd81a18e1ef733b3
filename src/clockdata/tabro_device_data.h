// SPDX-License-Identifier: GPL-3.0-or-later
// The data of one time clock as the clock itself keeps it: the settings image
// and the fixed-size tables, each a byte table in the clock's record layout
// (little-endian). The clock access layer fills the members straight from
// the clock's replies; the workbook engine reads and changes them in place
// while it is bound to the record, and never resizes them.
//
// The helpers in namespace clockdata give the record layouts by name: sizes,
// capacities and field accessors over one record's bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace clockdata {

constexpr std::size_t kSettingsSize = 828;
constexpr std::size_t kSettingsWireSize = 824;  // the clock's own field order, without bytes 0-3

constexpr std::size_t kUserCapacity = 1000;
constexpr std::size_t kUserSlotSize = 20;
constexpr std::size_t kUserNameSize = 18;  // the "user attribute" record
constexpr std::size_t kAttendanceLogRecordSize = 8;
constexpr std::size_t kAttendanceLogCapacity = 300001;  // largest ring (M640)
constexpr std::size_t kManagementLogRecordSize = 12;
constexpr std::size_t kManagementLogCapacity = 10001;  // largest ring (M640)
constexpr std::size_t kScheduleDays = 100;
constexpr std::size_t kScheduleHeaderSize = 3;
constexpr std::size_t kScheduleSize = kScheduleHeaderSize + kUserCapacity * kScheduleDays;  // 100003
constexpr std::size_t kIndexEntrySize = 4;
constexpr std::size_t kFingerprintCapacity = 5000;  // M640; the M210 holds 1000
constexpr std::size_t kFingerprintTemplateSize = 1404;
constexpr std::size_t kFaceCapacity = 500;  // M640 only
constexpr std::size_t kFaceTemplateSize = 27668;

constexpr std::uint32_t kFreeUserId = 0xFFFFFFFF;
constexpr std::uint32_t kMaxUserId = 99999999;
constexpr std::uint32_t kRs485ManagerId = 100000000;
constexpr std::uint8_t kNoShift = 0xFF;
constexpr std::uint8_t kNoScheduleYear = 100;  // base-date year bytes from here on mean "no schedule"

// Little-endian fields.
using base::getU16;
using base::getU32;
using base::putU16;
using base::putU32;

// A short UTF-16 text field of n characters: it ends at the first 0 or at n;
// a first character of 0 or 0xFFFF means no text.
std::u16string getText(const std::uint8_t* p, std::size_t n);
// Writes up to n characters, zero-padding the rest of the field.
void putText(std::uint8_t* p, std::size_t n, std::u16string_view text);

// Settings image (828 bytes).
namespace settings {
constexpr std::size_t kScheduleMode = 4;    // u32: 0 per person, otherwise by department
constexpr std::size_t kDateFormat = 8;      // u32: 0..13
constexpr std::size_t kMachineNumber = 12;  // u32
constexpr std::size_t kStateSwitches = 16;  // 24 × u32
constexpr std::size_t kShifts = 112;        // 24 shifts × 3 segment words
constexpr std::size_t kBells = 400;         // 24 × 6 bytes
constexpr std::size_t kCompanyName = 544;   // 22 UTF-16 characters
constexpr std::size_t kDepartmentNames = 588;   // 16 × 4 UTF-16 characters
constexpr std::size_t kDepartmentShifts = 716;  // 16 × 7 shift numbers, Sunday first
constexpr std::size_t kShiftCount = 24;
constexpr std::size_t kSegmentsPerShift = 3;
constexpr std::size_t kStateSwitchCount = 24;
constexpr std::size_t kBellCount = 24;
constexpr std::size_t kBellSize = 6;
constexpr std::size_t kCompanyNameLength = 22;
constexpr std::size_t kDepartmentCount = 16;
constexpr std::size_t kDepartmentNameLength = 4;

inline std::uint32_t scheduleMode(const std::uint8_t* s) { return getU32(s + kScheduleMode); }
inline std::uint32_t dateFormat(const std::uint8_t* s) { return getU32(s + kDateFormat); }
inline std::uint32_t machineNumber(const std::uint8_t* s) { return getU32(s + kMachineNumber); }
// Segment 0 and 1 are the work segments, 2 the overtime segment.
inline std::uint32_t segmentWord(const std::uint8_t* s, std::size_t shift, std::size_t segment) {
  return getU32(s + kShifts + 4 * (shift * kSegmentsPerShift + segment));
}
inline void setSegmentWord(std::uint8_t* s, std::size_t shift, std::size_t segment, std::uint32_t word) {
  putU32(s + kShifts + 4 * (shift * kSegmentsPerShift + segment), word);
}
// The department's name field, 4 characters, not necessarily zero-terminated.
inline const std::uint8_t* departmentName(const std::uint8_t* s, std::size_t department) {
  return s + kDepartmentNames + 2 * kDepartmentNameLength * department;
}
inline std::uint8_t departmentShift(const std::uint8_t* s, std::size_t department, std::size_t weekday) {
  return s[kDepartmentShifts + 7 * department + weekday];
}

struct StateSwitch {
  bool present;
  std::uint8_t hour, minute, state;  // state 1..6, 0 none
};
StateSwitch stateSwitch(const std::uint8_t* s, std::size_t i);
std::uint32_t encodeStateSwitch(const StateSwitch& entry);

struct Bell {
  std::uint8_t hour, minute;
  std::uint8_t output;  // 0 internal, 1 external, 2 both
  std::uint8_t reserved;
  std::uint8_t seconds;
  std::uint8_t weekdays;  // bit 0 Sunday .. bit 6 Saturday
};
Bell bell(const std::uint8_t* s, std::size_t i);
void setBell(std::uint8_t* s, std::size_t i, const Bell& entry);

// Converts between the clock's 824-byte order and the memory image; bytes
// 0-3 of the image are 0 after a read and are not sent.
void fromWire(const std::uint8_t* wire, std::uint8_t* image);
void toWire(const std::uint8_t* image, std::uint8_t* wire);
}  // namespace settings

// Shift segment word: bit 0 check-in present, bits 1-5 hour, 6-11 minute;
// bit 12 check-out present, bits 13-17 hour, 18-23 minute.
namespace segment {
inline bool hasCheckIn(std::uint32_t w) { return (w & 1) != 0; }
inline bool hasCheckOut(std::uint32_t w) { return (w & 0x1000) != 0; }
inline int checkInMinutes(std::uint32_t w) { return static_cast<int>((w >> 1) & 0x1F) * 60 + static_cast<int>((w >> 6) & 0x3F); }
inline int checkOutMinutes(std::uint32_t w) { return static_cast<int>((w >> 13) & 0x1F) * 60 + static_cast<int>((w >> 18) & 0x3F); }
// Minutes of the day -1 leave the boundary out.
std::uint32_t encode(int checkInMinutes, int checkOutMinutes);
}  // namespace segment

// User slot (20 bytes).
namespace user {
constexpr std::uint32_t kNameBit = 1u << 24;
constexpr std::uint32_t kPasswordBit = 1u << 20;
constexpr std::uint32_t kCardBit = 1u << 22;
constexpr std::uint32_t kFaceBit = 1u << 29;
constexpr std::size_t kExtraWord = 16;  // clock-side word the employee workbook carries

inline std::uint32_t id(const std::uint8_t* slot) { return getU32(slot); }
inline bool isFree(const std::uint8_t* slot) { return id(slot) == kFreeUserId; }
inline std::uint32_t status(const std::uint8_t* slot) { return getU32(slot + 4); }
inline bool hasName(std::uint32_t status) { return (status & kNameBit) != 0; }
inline unsigned privilege(std::uint32_t status) { return (status >> 25) & 7; }
inline bool hasFingerprint(std::uint32_t status, unsigned finger) { return ((status >> (2 * finger)) & 1) != 0; }
// The enrolment word of the reports: bits 0-9 fingerprints, 10 password,
// 11 card, 12 face.
std::uint32_t enrollmentWord(std::uint32_t status);
}  // namespace user

// User name record (18 bytes), valid when the slot's name bit is set.
namespace user_name {
constexpr std::size_t kName = 2;
constexpr std::size_t kDepartment = 10;
constexpr std::size_t kLength = 4;
inline std::u16string name(const std::uint8_t* record) { return getText(record + kName, kLength); }
inline std::u16string department(const std::uint8_t* record) { return getText(record + kDepartment, kLength); }
}  // namespace user_name

// Attendance log record (8 bytes).
namespace attendance {
constexpr std::uint32_t kUserIdMask = 0x7FFFFFF;
inline std::uint32_t time(const std::uint8_t* r) { return getU32(r); }
inline std::uint32_t userId(const std::uint8_t* r) { return getU32(r + 4) & kUserIdMask; }
}  // namespace attendance

// Management log record (12 bytes).
namespace management {
inline std::uint32_t time(const std::uint8_t* r) { return getU32(r); }
inline std::uint32_t managerId(const std::uint8_t* r) { return getU32(r + 4) & attendance::kUserIdMask; }
inline unsigned parameter(const std::uint8_t* r) { return getU32(r + 4) >> 27; }
inline std::uint32_t targetId(const std::uint8_t* r) { return getU32(r + 8) & attendance::kUserIdMask; }
inline unsigned operation(const std::uint8_t* r) { return getU32(r + 8) >> 27; }
}  // namespace management

// Shift schedule: base date (year - 2000, month, day), then 100 bytes per
// user slot, byte d being the 0-based shift on base date + d (0xFF none).
namespace schedule {
inline bool hasSchedule(const std::uint8_t* table) { return table[0] < kNoScheduleYear; }
inline const std::uint8_t* row(const std::uint8_t* table, std::size_t slot) {
  return table + kScheduleHeaderSize + kScheduleDays * slot;
}
}  // namespace schedule

// Fingerprint index entry: used flag, finger 0..9, user slot (u16).
// Face index entry: used flag, (unused), user slot (u16).
namespace index_entry {
inline bool used(const std::uint8_t* e) { return e[0] != 0; }
inline unsigned finger(const std::uint8_t* e) { return e[1]; }
inline std::uint16_t slot(const std::uint8_t* e) { return getU16(e + 2); }
}  // namespace index_entry

}  // namespace clockdata

// One clock's data. Members are named after the clock's blocks; each table
// holds whole records of the size given in namespace clockdata.
struct TabroDeviceData {
  std::array<std::uint8_t, clockdata::kSettingsSize> settings{};
  // The log ring's maximum index: ring positions run modulo this value + 1.
  std::uint32_t logCapacity = 0;
  std::vector<std::uint8_t> users;                 // kUserCapacity slots of 20 bytes
  std::vector<std::uint8_t> userAttributes;        // user names, parallel to users, 18 bytes
  std::vector<std::uint8_t> attendanceLog;         // 8-byte records, oldest first
  std::vector<std::uint8_t> managementLog;         // 12-byte records, oldest first
  std::vector<std::uint8_t> schedule;              // kScheduleSize bytes
  std::vector<std::uint8_t> fingerprintIndex;      // 4-byte entries
  std::vector<std::uint8_t> fingerprintTemplates;  // 1404-byte templates, by index entry
  std::vector<std::uint8_t> faceTemplates;         // 27668-byte templates
  std::vector<std::uint8_t> faceIndex;             // 4-byte entries

  std::size_t userSlots() const { return users.size() / clockdata::kUserSlotSize; }
  std::size_t userNameRecords() const { return userAttributes.size() / clockdata::kUserNameSize; }
  std::size_t attendanceLogRecords() const { return attendanceLog.size() / clockdata::kAttendanceLogRecordSize; }
  std::size_t managementLogRecords() const { return managementLog.size() / clockdata::kManagementLogRecordSize; }

  // A clock with no users, no logs and no schedule: every slot free (ID -1),
  // the schedule's base year byte at "no schedule", empty indexes.
  void clear();
};

namespace clockdata {
// The clocks' day count: 2000-01-01 is day 1 (base/calendar.h's day 0);
// years since 2000 (the clocks record 2000-2099).
std::uint32_t dayNumber(unsigned yearsSince2000, unsigned month, unsigned day);
// 0 Sunday .. 6 Saturday.
inline unsigned weekday(std::uint32_t dayNumber) { return (dayNumber + 5) % 7; }
}  // namespace clockdata
