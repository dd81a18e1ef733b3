// SPDX-License-Identifier: GPL-3.0-or-later
#include "clock-sim/clock.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "base/calendar.h"

namespace clocksim {

using clockdata::getU32;
using clockdata::putU16;
using clockdata::putU32;
using device::BlockType;

namespace {

// State file: a 64-byte header (magic, family, log positions, time offset),
// the settings in the clock's wire order, then the memory image.
constexpr char kMagic[8] = {'V', 'D', 'R', '2', 'C', 'L', 'K', '1'};
// The header is padded to 64 bytes, of which 36 are used: the magic at 0, the family at 8, four
// log positions from 12 to 27, and the time offset from 28 to 35.
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kSettingsOffset = kHeaderSize;
// The memory image follows the settings, so memory offset o is stored at file offset 64 + settings
// size + o; write and the save functions add these offsets.
constexpr std::size_t kMemoryOffset = kSettingsOffset + clockdata::kSettingsWireSize;

// A small deterministic generator: the same seed always yields the same users, punches and ring
// positions.
struct Rng {
  std::uint64_t state;
  // Advances the state by a fixed odd step, then scrambles it with xor-shifts and multiplies,
  // giving 64 bits per call.
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0..n-1
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
  // The range is inclusive: between(5, 40) draws below(36), which gives 0 to 35, and adds 5.
  int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<unsigned>(hi - lo + 1))); }
  // Fills eight bytes per draw, and the last draw copies only what remains: n = 20 uses three
  // draws and copies 8, 8 and 4 bytes.
  void fill(std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 8) {
      const std::uint64_t v = next();
      std::memcpy(p + i, &v, std::min<std::size_t>(8, n - i));
    }
  }
};

// Overwrites bytes in place at an offset; an empty path, as for a clock without a state file,
// writes nothing.
void writeFileAt(const std::filesystem::path& path, std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  if (path.empty()) return;
  // Opening for both reading and writing keeps the rest of the file instead of truncating it, but
  // the file must already exist, which saveAll arranges.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  f.flush();
}

// Maps a day number to a Sunday-first column of kDepartmentWeek. Day 0 gives (0 + 7 + 6) % 7 = 6
// and day 1 gives 0; the added 7 keeps negative days in range, so day -1 gives 12 % 7 = 5.
unsigned weekdayOf(std::int64_t daysSince2000) { return static_cast<unsigned>((daysSince2000 % 7 + 7 + 6) % 7); }

// Midnight of the given day, computed at 86400 clock seconds per day.
device::LocalTime dateOf(std::int64_t daysSince2000) {
  return device::fromClockSeconds(static_cast<std::uint32_t>(daysSince2000 * 86400));
}

}  // namespace

// Any family other than M210 takes the M640 layout.
const device::FamilyLayout& layoutOf(Family family) {
  return family == Family::M210 ? devmodel_m210::kLayout : devmodel_m640::kLayout;
}

// The host's local time in seconds, counted from base::dayNumber's day 0; the simulated clock time
// is this value plus the stored offset.
std::uint32_t hostClockTime() {
  const device::LocalTime now = device::localNow();
  const std::int64_t days = base::dayNumber({now.year, now.month, now.day});
  return static_cast<std::uint32_t>(days * 86400 + now.hour * 3600 + now.minute * 60 + now.second);
}

// Builds an empty clock: memory of the layout's file size, every user slot marked free, no
// schedule, and settings that hold only the machine number.
Clock::Clock(ClockOptions options) : options_(std::move(options)), layout_(layoutOf(options_.family)) {
  memory_.assign(layout_.fileSize, 0);
  std::uint8_t* users = block(device::kUsersBlock);
  for (std::size_t i = 0; i < clockdata::kUserCapacity; ++i) putU32(users + i * clockdata::kUserSlotSize, clockdata::kFreeUserId);
  block(device::kScheduleBlock)[0] = clockdata::kNoScheduleYear;
  // The settings are built in their own layout and then converted to the wire order kept in
  // settings_.
  std::array<std::uint8_t, clockdata::kSettingsSize> image{};
  putU32(image.data() + clockdata::settings::kMachineNumber, options_.machineId);
  clockdata::settings::toWire(image.data(), settings_.data());
}

// Loads the state file, or creates it when it cannot be opened, filled from the seed if one is
// given.
Clock::Clock(ClockOptions options, const std::filesystem::path& stateFile, const std::optional<SeedOptions>& seed)
    : Clock(std::move(options)) {
  std::ifstream in(stateFile, std::ios::binary);
  if (!in) {
    // generate runs before file_ is set, so its own saveAll writes nothing, and the full image is
    // written once by the saveAll below.
    if (seed) generate(*seed);
    file_ = stateFile;
    saveAll();
    return;
  }
  std::uint8_t header[kHeaderSize];
  in.read(reinterpret_cast<char*>(header), sizeof header);
  in.read(reinterpret_cast<char*>(settings_.data()), static_cast<std::streamsize>(settings_.size()));
  in.read(reinterpret_cast<char*>(memory_.data()), static_cast<std::streamsize>(memory_.size()));
  // A short file fails the stream and is rejected in the same way as a wrong magic.
  if (!in || std::memcmp(header, kMagic, sizeof kMagic) != 0)
    throw std::runtime_error("not a clock state file: " + stateFile.string());
  if (getU32(header + 8) != static_cast<std::uint32_t>(options_.family))
    throw std::runtime_error("the state file holds a clock of the other family: " + stateFile.string());
  // The header fields are read back from the same offsets that saveHeader writes.
  for (int i = 0; i < 4; ++i) positions_[i] = getU32(header + 12 + 4 * i);
  std::uint64_t offset = 0;
  std::memcpy(&offset, header + 28, 8);
  timeOffset_ = static_cast<std::int64_t>(offset);
  file_ = stateFile;
}

// A fault option can replace the layout's model code; the hash-off fault adds its bit to whichever
// code is used.
std::uint32_t Clock::modelCode() const {
  std::uint32_t code = options_.faults.modelCode.value_or(layout_.modelCode);
  if (options_.faults.hashOff) code |= device::kHashOffBit;
  return code;
}

// Rewrites the whole header from the current positions and time offset; it is called after each
// change to either, so the file matches memory.
void Clock::saveHeader() {
  std::uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  putU32(header + 8, static_cast<std::uint32_t>(options_.family));
  for (int i = 0; i < 4; ++i) putU32(header + 12 + 4 * i, positions_[i]);
  const auto offset = static_cast<std::uint64_t>(timeOffset_);
  // The offset is copied as raw bytes and read back the same way, so a negative offset survives
  // the unsigned cast.
  std::memcpy(header + 28, &offset, 8);
  writeFileAt(file_, 0, header, sizeof header);
}

// Writes the header, the settings and the memory image in full; does nothing when the clock has no
// file.
void Clock::saveAll() {
  if (file_.empty()) return;
  {
    // Creates the file with truncation first, because writeFileAt only opens files that already
    // exist; this also drops any longer old content.
    std::ofstream create(file_, std::ios::binary | std::ios::trunc);
  }
  saveHeader();
  writeFileAt(file_, kSettingsOffset, settings_.data(), settings_.size());
  writeFileAt(file_, kMemoryOffset, memory_.data(), memory_.size());
}

void Clock::write(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  // Out-of-range writes are ignored; comparing size with the room left after offset keeps the sum
  // offset + size from overflowing.
  if (offset > memory_.size() || size > memory_.size() - offset) return;
  std::memcpy(memory_.data() + offset, data, size);
  // The file copy is updated at the same place, shifted by where the memory image starts in the
  // file.
  writeFileAt(file_, kMemoryOffset + offset, data, size);
}

// Takes a full settings image in wire order; the caller must pass a buffer of that size.
void Clock::writeSettings(const std::uint8_t* wire) {
  std::memcpy(settings_.data(), wire, settings_.size());
  writeFileAt(file_, kSettingsOffset, settings_.data(), settings_.size());
}

// Positions 0 and 1 are the attendance ring's start and end, and 2 and 3 are the management
// ring's.
void Clock::setPositions(const std::array<std::uint32_t, 4>& positions) {
  positions_ = positions;
  saveHeader();
}

void Clock::setClockTime(std::uint32_t seconds) {
  // Stores the difference from host time, so the clock then runs along with the host. Setting 1000
  // when the host reads 900 gives an offset of 100, and 60 seconds later clockTime returns 1060.
  timeOffset_ = static_cast<std::int64_t>(seconds) - static_cast<std::int64_t>(hostClockTime());
  saveHeader();
}

std::uint32_t Clock::clockTime() const { return static_cast<std::uint32_t>(hostClockTime() + timeOffset_); }

// Appends one record to a ring whose start and end positions are at indexes first and first + 1.
void Clock::appendRing(BlockType type, std::size_t first, const std::uint8_t* record) {
  const device::BlockInfo& b = layout_.block(type);
  std::uint32_t& start = positions_[first];
  std::uint32_t& end = positions_[first + 1];
  write(b.region + std::uint64_t{end} * b.recordSize, record, b.recordSize);
  // End is the next free slot. When it reaches start, the oldest record is dropped by moving
  // start, so a ring of capacity 4 holds at most 3 records: with start 0 and end 3, an append
  // writes slot 3, end wraps to 0, and start becomes 1.
  end = static_cast<std::uint32_t>((end + 1) % b.capacity);
  if (end == start) start = static_cast<std::uint32_t>((start + 1) % b.capacity);
  saveHeader();
}

// Attendance records are 8 bytes: the time, then the word.
void Clock::appendAttendance(std::uint32_t time, std::uint32_t word) {
  std::uint8_t record[8];
  putU32(record, time);
  putU32(record + 4, word);
  appendRing(device::kAttendanceLogBlock, 0, record);
}

// Management records are 12 bytes: the time, the manager word and the target word.
void Clock::appendManagement(std::uint32_t time, std::uint32_t managerWord, std::uint32_t targetWord) {
  std::uint8_t record[12];
  putU32(record, time);
  putU32(record + 4, managerWord);
  putU32(record + 8, targetWord);
  appendRing(device::kManagementLogBlock, 2, record);
}

// Generated data ---------------------------------------------------------------

namespace {

namespace cs = clockdata::settings;

// A shift as up to three in/out pairs, the third being overtime; an out time earlier than its in
// time means the pair ends the next day.
struct ShiftDef {
  int in0, out0, in1, out1, otIn, otOut;  // minutes of the day, -1 none
};
// Day shift with a lunch break, early shift, overnight shift, office hours
// with overtime, late shift.
constexpr ShiftDef kShifts[] = {
    {8 * 60, 12 * 60, 13 * 60, 17 * 60, -1, -1},
    {6 * 60, 14 * 60, -1, -1, -1, -1},
    {22 * 60, 6 * 60, -1, -1, -1, -1},
    {9 * 60, 13 * 60, 14 * 60, 18 * 60, 18 * 60 + 30, 20 * 60 + 30},
    {14 * 60, 22 * 60, -1, -1, -1, -1},
};
// Row d of kDepartmentWeek gives department d's index into kShifts for each weekday.
constexpr const char16_t* kDepartments[] = {u"Admn", u"Prod", u"Ware", u"Sale", u"Nite"};
// Shift per department and weekday, Sunday first.
constexpr std::uint8_t kDepartmentWeek[5][7] = {
    {0xFF, 0, 0, 0, 0, 0, 0xFF}, {0xFF, 1, 1, 1, 1, 1, 1},    {0xFF, 3, 3, 3, 3, 3, 0xFF},
    {0xFF, 4, 4, 4, 4, 4, 0},    {2, 2, 2, 2, 2, 0xFF, 0xFF},
};

// Builds a four-letter name from two consonant-vowel pairs, with only the first consonant in upper
// case.
std::u16string makeName(Rng& rng) {
  static constexpr char kConsonants[] = "BCDFGHJKLMNPRSTVWZ";
  static constexpr char kVowels[] = "AEIOU";
  std::u16string name;
  for (int i = 0; i < 2; ++i) {
    char16_t c = static_cast<char16_t>(kConsonants[rng.below(sizeof kConsonants - 1)]);
    char16_t v = static_cast<char16_t>(kVowels[rng.below(sizeof kVowels - 1)]);
    if (i > 0) c = static_cast<char16_t>(c - u'A' + u'a');
    name.push_back(c);
    name.push_back(static_cast<char16_t>(v - u'A' + u'a'));
  }
  return name;
}

// A generated user: the slot holding its record, its user id and its department index.
struct Person {
  std::size_t slot;
  std::uint32_t id;
  unsigned department;
};

}  // namespace

// Replaces memory and settings with generated data: settings, users with fingerprints and faces, a
// schedule, and attendance and management logs placed in the rings, then saves everything. The
// same seed gives the same data, apart from the cut at the current clock time.
void Clock::generate(const SeedOptions& seed) {
  Rng rng{seed.seed};
  const ClockOptions keep = options_;
  // Memory is cleared first, so anything loaded before is replaced; the user slots are then marked
  // free again, as in the constructor.
  std::fill(memory_.begin(), memory_.end(), 0);
  std::uint8_t* users = block(device::kUsersBlock);
  std::uint8_t* names = block(device::kUserAttributesBlock);
  for (std::size_t i = 0; i < clockdata::kUserCapacity; ++i) putU32(users + i * clockdata::kUserSlotSize, clockdata::kFreeUserId);

  // Settings.
  std::array<std::uint8_t, clockdata::kSettingsSize> image{};
  std::uint8_t* s = image.data();
  putU32(s + cs::kMachineNumber, keep.machineId);
  // Four enabled state switches, at 8:00, 12:00, 13:00 and 17:00; the third value of each is
  // passed to the switch as given.
  const int switches[][3] = {{8, 0, 1}, {12, 0, 2}, {13, 0, 1}, {17, 0, 2}};
  for (std::size_t i = 0; i < 4; ++i)
    putU32(s + cs::kStateSwitches + 4 * i,
           cs::encodeStateSwitch({true, static_cast<std::uint8_t>(switches[i][0]),
                                  static_cast<std::uint8_t>(switches[i][1]), static_cast<std::uint8_t>(switches[i][2])}));
  // Each shift's three pairs go to segment words 0 to 2, and -1 pairs are passed to encode as they
  // are.
  for (std::size_t i = 0; i < std::size(kShifts); ++i) {
    const ShiftDef& d = kShifts[i];
    cs::setSegmentWord(s, i, 0, clockdata::segment::encode(d.in0, d.out0));
    cs::setSegmentWord(s, i, 1, clockdata::segment::encode(d.in1, d.out1));
    cs::setSegmentWord(s, i, 2, clockdata::segment::encode(d.otIn, d.otOut));
  }
  const int bells[] = {8 * 60, 12 * 60, 13 * 60, 17 * 60};
  for (std::size_t i = 0; i < std::size(bells); ++i)
    cs::setBell(s, i, {static_cast<std::uint8_t>(bells[i] / 60), static_cast<std::uint8_t>(bells[i] % 60), 0, 0, 5, 0x3E});
  clockdata::putText(s + cs::kCompanyName, cs::kCompanyNameLength, u"Simulated Clock Co.");
  for (std::size_t d = 0; d < std::size(kDepartments); ++d) {
    clockdata::putText(s + cs::kDepartmentNames + 8 * d, cs::kDepartmentNameLength, kDepartments[d]);
    for (std::size_t w = 0; w < 7; ++w) s[cs::kDepartmentShifts + 7 * d + w] = kDepartmentWeek[d][w];
  }
  // Departments beyond the five named ones get no shift on any day.
  for (std::size_t d = std::size(kDepartments); d < cs::kDepartmentCount; ++d)
    for (std::size_t w = 0; w < 7; ++w) s[cs::kDepartmentShifts + 7 * d + w] = clockdata::kNoShift;
  cs::toWire(s, settings_.data());

  // Users, names, fingerprints and faces.
  const device::BlockInfo& fpIndex = layout_.block(device::kFingerprintIndexBlock);
  const device::BlockInfo& faces = layout_.block(device::kFaceTemplatesBlock);
  const device::BlockInfo& faceIndex = layout_.block(device::kFaceIndexBlock);
  // Capped at the user capacity. With zero wanted, the loop below never runs, so the division by
  // wanted is never reached.
  const std::size_t wanted = std::min<std::size_t>(seed.users, clockdata::kUserCapacity);
  std::vector<Person> people;
  std::size_t fingerprints = 0;
  std::size_t faceCount = 0;
  std::uint32_t nextId = 1;
  // A slot is skipped (one time in 20) only while more slots remain than people are still wanted,
  // so the wanted count always fits: with 5 slots left and 5 people wanted, none is skipped.
  for (std::size_t slot = 0; slot < clockdata::kUserCapacity && people.size() < wanted; ++slot) {
    // A few free slots in between, as left by deleted users.
    if (clockdata::kUserCapacity - slot > wanted - people.size() && rng.below(20) == 0) continue;
    Person p{slot, nextId, rng.below(static_cast<unsigned>(std::size(kDepartments)))};
    // Ids rise by 1 to 3 per person, so they are unique and increase with the slot.
    nextId += 1 + rng.below(3);
    std::uint32_t status = clockdata::user::kNameBit;
    // A person has at most ten fingers, however few people share the index.
    const unsigned fingers =
        seed.full ? static_cast<unsigned>(std::clamp<std::size_t>(fpIndex.capacity / wanted, 1, 10))
                  : (layout_.hasFaces() ? 1 + rng.below(3) : 1);
    // Finger f sets bit 2f of the status, and fingers stop once the index is full. A full seed
    // with an index capacity of 3000 and 200 users gives 3000 / 200 = 15, clamped to 10 fingers
    // each.
    for (unsigned f = 0; f < fingers && fingerprints < fpIndex.capacity; ++f) {
      status |= 1u << (2 * f);
      // Index entries are 4 bytes: a used flag, the finger and the slot; templates are stored in
      // the same order as the index.
      std::uint8_t* entry = block(device::kFingerprintIndexBlock) + fingerprints * 4;
      entry[0] = 1;
      entry[1] = static_cast<std::uint8_t>(f);
      putU16(entry + 2, static_cast<std::uint16_t>(slot));
      // As a clock keeps a template: byte 7 counts the 24-byte minutia
      // slots in use, the unused ones at the end are 0xFF.
      std::uint8_t* t = block(device::kFingerprintTemplatesBlock) + fingerprints * clockdata::kFingerprintTemplateSize;
      rng.fill(t, clockdata::kFingerprintTemplateSize);
      const unsigned minutiae = 10 + rng.below(36);
      t[7] = static_cast<std::uint8_t>(minutiae);
      // Minutiae run from 10 to 45; with 40 in use, the last (45 - 40) * 24 = 120 bytes become
      // 0xFF.
      std::fill_n(t + clockdata::kFingerprintTemplateSize - (45 - minutiae) * 24, (45 - minutiae) * 24, 0xFF);
      ++fingerprints;
    }
    if (rng.below(5) == 0) status |= clockdata::user::kPasswordBit;
    const bool card = rng.below(3) == 0;
    if (card) status |= clockdata::user::kCardBit;
    // The first person gets privilege 2, the next two get 1 and the rest 0, stored from bit 25.
    const unsigned privilege = people.empty() ? 2 : (people.size() < 3 ? 1 : 0);
    status |= privilege << 25;
    // Face templates are stored by slot, so only slots within the template block qualify. A full
    // seed gives each of these a face while the index has room; otherwise about one in three gets
    // one.
    if (slot < faces.capacity && faceCount < faceIndex.capacity && (seed.full || rng.below(3) == 0)) {
      status |= clockdata::user::kFaceBit;
      std::uint8_t* entry = block(device::kFaceIndexBlock) + faceCount * 4;
      entry[0] = 1;
      putU16(entry + 2, static_cast<std::uint16_t>(slot));
      rng.fill(block(device::kFaceTemplatesBlock) + slot * faces.recordSize, faces.recordSize);
      ++faceCount;
    }
    std::uint8_t* u = users + slot * clockdata::kUserSlotSize;
    putU32(u, p.id);
    putU32(u + 4, status);
    // Passwords are four digits, from 1000 to 9999.
    putU32(u + 8, (status & clockdata::user::kPasswordBit) != 0 ? 1000 + rng.below(9000) : 0);
    // Card numbers run from 0x100000 to 0x1FFFFE.
    putU32(u + clockdata::user::kExtraWord, card ? 0x00100000u + rng.below(0xFFFFF) : 0);
    std::uint8_t* n = names + slot * clockdata::kUserNameSize;
    clockdata::putText(n + clockdata::user_name::kName, clockdata::user_name::kLength, makeName(rng));
    clockdata::putText(n + clockdata::user_name::kDepartment, clockdata::user_name::kLength,
                       kDepartments[p.department]);
    people.push_back(p);
  }

  // Schedule: 70 days back and 30 ahead of the last day, by department.
  const std::int64_t lastDay = base::dayNumber({seed.lastDay.year, seed.lastDay.month, seed.lastDay.day});
  std::uint8_t* schedule = block(device::kScheduleBlock);
  // Day 0 of the schedule is lastDay - 69, which makes lastDay its 70th day.
  const std::int64_t base = lastDay - 69;
  const device::LocalTime baseDate = dateOf(base);
  // The schedule header holds that date with the year less 2000. Rows of 100 bytes per user slot
  // follow, filled with no shift except in the rows of generated people.
  schedule[0] = static_cast<std::uint8_t>(baseDate.year - 2000);
  schedule[1] = static_cast<std::uint8_t>(baseDate.month);
  schedule[2] = static_cast<std::uint8_t>(baseDate.day);
  std::memset(schedule + clockdata::kScheduleHeaderSize, clockdata::kNoShift, clockdata::kUserCapacity * 100);
  for (const Person& p : people)
    for (std::size_t d = 0; d < clockdata::kScheduleDays; ++d)
      schedule[clockdata::kScheduleHeaderSize + 100 * p.slot + d] = kDepartmentWeek[p.department][weekdayOf(base + static_cast<std::int64_t>(d))];

  // Punches around each person's shifts; overnight shifts end the next day.
  struct Record {
    std::uint32_t time, word, target;
  };
  std::vector<Record> punches;
  // A punch falls at the day's midnight plus the minute plus 0 to 59 seconds, so minutes past 1440
  // land on the next day. Times before day 0 are dropped, and the word carries the id with 0 to 3
  // from bit 27 up.
  auto punch = [&](std::int64_t day, int minute, const Person& p) {
    const std::int64_t t = day * 86400 + std::int64_t{minute} * 60 + rng.below(60);
    if (t >= 0) punches.push_back({static_cast<std::uint32_t>(t), p.id | (rng.below(4) << 27), 0});
  };
  // The seed's days end at lastDay inclusive: 3 days give lastDay - 2 to lastDay.
  for (std::int64_t day = lastDay - static_cast<std::int64_t>(seed.days) + 1; day <= lastDay; ++day) {
    for (const Person& p : people) {
      const std::uint8_t shift = kDepartmentWeek[p.department][weekdayOf(day)];
      if (shift == clockdata::kNoShift) {
        if (rng.below(50) == 0) {  // weekend overtime
          punch(day, 9 * 60 + rng.between(-10, 10), p);
          punch(day, 13 * 60 + rng.between(-10, 30), p);
        }
        continue;
      }
      if (rng.below(30) == 0) continue;  // absent
      const ShiftDef& d = kShifts[shift];
      const int segments[3][2] = {{d.in0, d.out0}, {d.in1, d.out1}, {d.otIn, d.otOut}};
      for (int k = 0; k < 3; ++k) {
        const int in = segments[k][0];
        int out = segments[k][1];
        if (in < 0 || out < 0) continue;
        if (k == 2 && rng.below(3) != 0) continue;  // overtime now and then
        // The 22:00 to 6:00 shift has an out of 360 + 1440 = 1800 minutes, so its punch out lands
        // on the next day at 6:00.
        if (out < in) out += 24 * 60;                // overnight
        const bool late = rng.below(10) == 0;
        // Each punch is missing one time in 50. In-punches come up to 20 minutes early or, one
        // time in 10, 5 to 40 minutes late.
        if (rng.below(50) != 0) punch(day, in + (late ? rng.between(5, 40) : rng.between(-20, 0)), p);
        if (rng.below(50) != 0) punch(day, out + (rng.below(12) == 0 ? rng.between(-30, -5) : rng.between(0, 25)), p);
      }
    }
  }
  // Sorting by time puts the newest records last, which the cut at the current time and the
  // placing in the rings rely on.
  std::sort(punches.begin(), punches.end(), [](const Record& a, const Record& b) { return a.time < b.time; });

  // Management operations: every operation code once, then a few a day.
  std::vector<Record> operations;
  const std::int64_t firstDay = lastDay - static_cast<std::int64_t>(seed.days) + 1;
  auto operation = [&](std::int64_t day, unsigned code) {
    std::uint32_t manager = clockdata::kRs485ManagerId;
    // Nine times in ten the manager is one of the first three people, who were given the higher
    // privileges above; otherwise it is the fixed manager id. The target word's top bits carry the
    // operation code, 0 to 31.
    if (!people.empty() && rng.below(10) != 0) manager = people[rng.below(static_cast<unsigned>(std::min<std::size_t>(3, people.size())))].id;
    const std::uint32_t target = people.empty() ? 0 : people[rng.below(static_cast<unsigned>(people.size()))].id;
    // Operations fall between 7:00 and 19:00 of the day.
    const std::int64_t t = day * 86400 + rng.between(7 * 3600, 19 * 3600);
    if (t >= 0)
      operations.push_back({static_cast<std::uint32_t>(t), manager | (rng.below(10) << 27), target | (code << 27)});
  };
  // Code c goes to day firstDay + c % days, so with 10 days code 13 lands on the fourth day; max
  // keeps the modulus nonzero for a zero-day seed.
  for (unsigned code = 0; code < 32; ++code) operation(firstDay + code % std::max<unsigned>(seed.days, 1), code);
  for (std::int64_t day = firstDay; day <= lastDay; ++day)
    for (unsigned n = rng.below(4); n > 0; --n) operation(day, rng.below(32));
  std::sort(operations.begin(), operations.end(), [](const Record& a, const Record& b) { return a.time < b.time; });
  // A clock logs nothing ahead of its own time: a seed that ends today stops
  // at this moment.
  const std::uint32_t now = clockTime();
  // Both logs are sorted, so everything from the first record after now onward is erased.
  for (auto* log : {&punches, &operations})
    log->erase(std::find_if(log->begin(), log->end(), [now](const Record& r) { return r.time > now; }), log->end());

  // Into the rings at a position of the seed's choosing, so that most
  // clocks' logs wrap; a ring keeps at most its size - 1 records.
  auto place = [&](BlockType type, std::size_t first, const std::vector<Record>& records) {
    const device::BlockInfo& b = layout_.block(type);
    // A ring holding capacity records would have its end equal to its start, so at most capacity -
    // 1 of the newest records are kept.
    const std::size_t count = std::min(records.size(), b.capacity - 1);
    const std::size_t start = rng.below(static_cast<unsigned>(b.capacity));
    std::uint8_t* ring = block(type);
    for (std::size_t i = 0; i < count; ++i) {
      // With capacity 10, 15 records and start 7, the last 9 records go to slots 7, 8, 9 and 0 to
      // 5, and end becomes (7 + 9) % 10 = 6.
      const Record& r = records[records.size() - count + i];
      std::uint8_t* out = ring + ((start + i) % b.capacity) * b.recordSize;
      putU32(out, r.time);
      putU32(out + 4, r.word);
      // Only the 12-byte management records get the target word.
      if (b.recordSize == 12) putU32(out + 8, r.target);
    }
    positions_[first] = static_cast<std::uint32_t>(start);
    positions_[first + 1] = static_cast<std::uint32_t>((start + count) % b.capacity);
  };
  place(device::kAttendanceLogBlock, 0, punches);
  place(device::kManagementLogBlock, 2, operations);
  saveAll();
}

}  // namespace clocksim
