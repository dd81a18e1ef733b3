// SPDX-License-Identifier: GPL-3.0-or-later
#include "clockdata/tabro_device_data.h"

#include <cstring>

#include "base/calendar.h"

namespace clockdata {

std::u16string getText(const std::uint8_t* p, std::size_t n) {
  std::u16string text;
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t c = getU16(p + 2 * i);
    // A 0xFFFF is treated as an empty field only in the first position; later it is kept as a
    // character.
    if (c == 0 || (i == 0 && c == 0xFFFF)) break;
    text.push_back(c);
  }
  return text;
}

void putText(std::uint8_t* p, std::size_t n, std::u16string_view text) {
  // Longer text is cut to n characters; for example "Sales" in a 4-character field becomes "Sale".
  // Shorter text is padded with zeros.
  for (std::size_t i = 0; i < n; ++i) putU16(p + 2 * i, i < text.size() ? text[i] : 0);
}

namespace settings {

StateSwitch stateSwitch(const std::uint8_t* s, std::size_t i) {
  const std::uint32_t w = getU32(s + kStateSwitches + 4 * i);
  // The layout is bit 0 present, bits 1-5 hour, 6-11 minute and 12-19 state. Example: the word
  // 6033 is 1 + (8 << 1) + (30 << 6) + (1 << 12), that is 08:30 with state 1.
  return StateSwitch{(w & 1) != 0, static_cast<std::uint8_t>((w >> 1) & 0x1F), static_cast<std::uint8_t>((w >> 6) & 0x3F),
                     static_cast<std::uint8_t>((w >> 12) & 0xFF)};
}

std::uint32_t encodeStateSwitch(const StateSwitch& e) {
  // Hour and minute are masked to their field widths, so they cannot spill into the next field.
  return (e.present ? 1u : 0u) | (std::uint32_t{e.hour & 0x1Fu} << 1) | (std::uint32_t{e.minute & 0x3Fu} << 6) |
         (std::uint32_t{e.state} << 12);
}

Bell bell(const std::uint8_t* s, std::size_t i) {
  const std::uint8_t* b = s + kBells + kBellSize * i;
  return Bell{b[0], b[1], b[2], b[3], b[4], b[5]};
}

void setBell(std::uint8_t* s, std::size_t i, const Bell& e) {
  std::uint8_t* b = s + kBells + kBellSize * i;
  b[0] = e.hour;
  b[1] = e.minute;
  b[2] = e.output;
  b[3] = e.reserved;
  b[4] = e.seconds;
  b[5] = e.weekdays;
}

namespace {
// Image offset, wire offset, length.
struct Piece {
  std::size_t image, wire, length;
};
// The lengths add up to 824, which is kSettingsWireSize. The image offsets cover bytes 4-827 with
// no gaps. The first piece carries the three words at image offsets 4-15, and the company name
// sits at wire bytes 12-55.
constexpr Piece kPieces[] = {
    {4, 0, 12}, {16, 56, 96}, {112, 152, 288}, {400, 440, 144}, {544, 12, 44}, {588, 584, 128}, {716, 712, 112},
};
}  // namespace

void fromWire(const std::uint8_t* wire, std::uint8_t* image) {
  // No piece covers image bytes 0-3, so they are zeroed here and never sent by toWire.
  std::memset(image, 0, 4);
  for (const Piece& p : kPieces) std::memcpy(image + p.image, wire + p.wire, p.length);
}

void toWire(const std::uint8_t* image, std::uint8_t* wire) {
  for (const Piece& p : kPieces) std::memcpy(wire + p.wire, image + p.image, p.length);
}

}  // namespace settings

namespace segment {
std::uint32_t encode(int in, int out) {
  std::uint32_t w = 0;
  // Each time is split into hour and minute of the day. Example: in = 510 gives 1 | (8 << 1) | (30
  // << 6), which is 08:30. A negative value leaves that boundary's bits at 0.
  if (in >= 0) w |= 1u | (static_cast<std::uint32_t>(in / 60) << 1) | (static_cast<std::uint32_t>(in % 60) << 6);
  if (out >= 0) w |= 0x1000u | (static_cast<std::uint32_t>(out / 60) << 13) | (static_cast<std::uint32_t>(out % 60) << 18);
  return w;
}
}  // namespace segment

namespace user {
std::uint32_t enrollmentWord(std::uint32_t status) {
  std::uint32_t word = 0;
  // Folds the fingerprint flags at even status bits 0, 2 … 18 into bits 0-9. Example: fingers 0
  // and 2 plus a password give 0x405.
  for (unsigned finger = 0; finger < 10; ++finger)
    if (hasFingerprint(status, finger)) word |= 1u << finger;
  if (status & kPasswordBit) word |= 1u << 10;
  if (status & kCardBit) word |= 1u << 11;
  if (status & kFaceBit) word |= 1u << 12;
  return word;
}
}  // namespace user

std::uint32_t dayNumber(unsigned y, unsigned m, unsigned d) {
  // A month outside 1-12 is read as January.
  if (m < 1 || m > 12) m = 1;
  // The calendar's day 0 is the clocks' day 1; a day past the month's end
  // counts on into the next, as the clocks' arithmetic does.
  const std::int64_t first = base::dayNumber({2000 + static_cast<int>(y), static_cast<int>(m), 1});
  // Counts on from the first of the month. Example: (0, 1, 1) gives day 1, and day 0 lands on the
  // last day of the previous month.
  return static_cast<std::uint32_t>(first + d);
}

}  // namespace clockdata

void TabroDeviceData::clear() {
  using namespace clockdata;
  settings.fill(0);
  logCapacity = 0;
  users.assign(kUserCapacity * kUserSlotSize, 0);
  // Every slot gets the free ID, so ClockTables maps no users and every slot is free.
  for (std::size_t i = 0; i < kUserCapacity; ++i) putU32(users.data() + i * kUserSlotSize, kFreeUserId);
  userAttributes.assign(kUserCapacity * kUserNameSize, 0);
  attendanceLog.clear();
  managementLog.clear();
  schedule.assign(kScheduleSize, kNoShift);
  // A base year of kNoScheduleYear makes hasSchedule false, so copySchedule leaves rows at no
  // shift.
  schedule[0] = kNoScheduleYear;
  schedule[1] = 1;
  schedule[2] = 1;
  fingerprintIndex.assign(kFingerprintCapacity * kIndexEntrySize, 0);
  // The templates are left empty on purpose. ClockTables grows the fingerprint table to the
  // 5000-entry index, and an empty face table gives 0 face slots.
  fingerprintTemplates.clear();
  faceTemplates.clear();
  faceIndex.assign(kFaceCapacity * kIndexEntrySize, 0);
}
