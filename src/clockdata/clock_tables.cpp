// SPDX-License-Identifier: GPL-3.0-or-later
#include "clockdata/clock_tables.h"

#include <algorithm>

namespace clockdata {

namespace {

// Privilege is bits 25-27 of the status word, so the mask is 7 << 25.
constexpr unsigned kPrivilegeShift = 25;
constexpr std::uint32_t kPrivilegeMask = 7u << kPrivilegeShift;
// The low 20 bits hold the fingerprint flags (finger f at bit 2f). Adding the password and card
// bits gives the credential bits. The name and face bits are left out, so sameCredentials compares
// faces separately.
constexpr std::uint32_t kCredentialBits = 0x000FFFFFu | user::kPasswordBit | user::kCardBit;

}  // namespace

ClockTables::ClockTables(TabroDeviceData& data) : data_(data) {
  machine_ = settings::machineNumber(data_.settings.data());
  for (std::size_t slot = 0; slot < data_.userSlots(); ++slot) {
    const std::uint8_t* u = user(slot);
    // Only occupied slots are mapped by ID. If two slots carry the same ID, emplace keeps the
    // lower one.
    if (!user::isFree(u)) slots_.emplace(user::id(u), slot);
  }
  fingerprintEntries_ = data_.fingerprintIndex.size() / kIndexEntrySize;
  // Grows the template table to one template per index entry. This keeps fingerprint(entry) and
  // addFingerprint inside the table when templates were not fetched.
  if (data_.fingerprintTemplates.size() < fingerprintEntries_ * kFingerprintTemplateSize)
    data_.fingerprintTemplates.resize(fingerprintEntries_ * kFingerprintTemplateSize, 0);
  faceEntries_ = data_.faceIndex.size() / kIndexEntrySize;
  // The number of face-capable slots is capped by both the stored templates and kFaceCapacity. It
  // is 0 when the face index is empty or no templates were fetched.
  faceSlots_ = std::min(data_.faceTemplates.size() / kFaceTemplateSize, faceEntries_ == 0 ? 0 : kFaceCapacity);
}

std::optional<std::size_t> ClockTables::slotOf(std::uint32_t id) const {
  const auto it = slots_.find(id);
  return it == slots_.end() ? std::nullopt : std::optional<std::size_t>(it->second);
}

std::optional<std::size_t> ClockTables::freeSlot(bool forFace) const {
  const std::size_t slots = data_.userSlots();
  for (std::size_t k = 0; k < slots; ++k) {
    // A user without a face starts at faceSlots_ and wraps around, so face-capable slots are
    // handed out last. Example: with 1000 slots and 500 face slots, k=0 gives slot 500, k=499
    // gives slot 999 and k=500 gives slot 0.
    const std::size_t slot = forFace ? k : (k + faceSlots_) % slots;
    // A face user may only take slots below faceSlots_. With no face slots the loop stops at once
    // and returns nullopt.
    if (forFace && slot >= faceSlots_) break;
    if (user::isFree(user(slot))) return slot;
  }
  return std::nullopt;
}

std::u16string ClockTables::name(std::size_t slot) const {
  return user::hasName(status(slot)) ? user_name::name(attributes(slot)) : std::u16string();
}

std::u16string ClockTables::department(std::size_t slot) const {
  return user::hasName(status(slot)) ? user_name::department(attributes(slot)) : std::u16string();
}

void ClockTables::setName(std::size_t slot, std::u16string_view name, std::u16string_view department) {
  std::uint8_t* a = attributes(slot);
  putText(a + user_name::kName, user_name::kLength, name);
  putText(a + user_name::kDepartment, user_name::kLength, department);
  // Sets the name bit on the status word at offset 4 and keeps the other bits. putText cuts each
  // field to 4 characters.
  putU32(user(slot) + 4, status(slot) | user::kNameBit);
}

void ClockTables::setPrivilege(std::size_t slot, unsigned privilege) {
  // Only the low three bits of privilege are kept. Example: 9 is stored as 1. The other status
  // bits are left unchanged.
  putU32(user(slot) + 4, (status(slot) & ~kPrivilegeMask) | (std::uint32_t{privilege & 7u} << kPrivilegeShift));
}

void ClockTables::addUser(std::size_t slot, std::uint32_t id) {
  // Zeroing the slot leaves a status of 0: no credentials, no name bit and no face bit. The ID is
  // then written over the first four bytes.
  std::fill_n(user(slot), kUserSlotSize, 0);
  std::fill_n(attributes(slot), kUserNameSize, 0);
  putU32(user(slot), id);
  slots_[id] = slot;
  clearSchedule(slot);
}

void ClockTables::copyUser(std::size_t slot, const ClockTables& from, std::size_t fromSlot) {
  // The status word is copied as it is, credential and face bits included. The index entries those
  // bits point to must be added with addFingerprint/addFace, and the schedule with copySchedule.
  std::copy_n(from.user(fromSlot), kUserSlotSize, user(slot));
  std::copy_n(from.attributes(fromSlot), kUserNameSize, attributes(slot));
  slots_[user::id(user(slot))] = slot;
}

void ClockTables::removeUser(std::uint32_t id) {
  // The ID must be present, because slotOf's result is dereferenced without a check.
  const std::size_t slot = *slotOf(id);
  std::uint8_t* u = user(slot);
  std::fill_n(u, kUserSlotSize, 0);
  // Writing kFreeUserId is what marks the slot free for isFree and freeSlot.
  putU32(u, kFreeUserId);
  std::fill_n(attributes(slot), kUserNameSize, 0);
  for (std::size_t i = 0; i < fingerprintEntries_; ++i) {
    std::uint8_t* e = fingerprintEntry(i);
    // Zeroing an index entry clears its used flag, so addFingerprint/addFace can reuse it. The
    // template bytes themselves stay in place.
    if (index_entry::used(e) && index_entry::slot(e) == slot) std::fill_n(e, kIndexEntrySize, 0);
  }
  for (std::size_t i = 0; i < faceEntries_; ++i) {
    std::uint8_t* e = faceEntry(i);
    if (index_entry::used(e) && index_entry::slot(e) == slot) std::fill_n(e, kIndexEntrySize, 0);
  }
  clearSchedule(slot);
  slots_.erase(id);
}

std::map<unsigned, std::size_t> ClockTables::fingerprintsOf(std::size_t slot) const {
  std::map<unsigned, std::size_t> found;
  for (std::size_t i = 0; i < fingerprintEntries_; ++i) {
    const std::uint8_t* e = fingerprintEntry(i);
    // Maps finger to index entry. If a finger appears twice, the lower entry wins.
    if (index_entry::used(e) && index_entry::slot(e) == slot) found.emplace(index_entry::finger(e), i);
  }
  return found;
}

bool ClockTables::addFingerprint(std::size_t slot, unsigned finger, const std::uint8_t* templ) {
  std::size_t free = 0;
  while (free < fingerprintEntries_ && index_entry::used(fingerprintEntry(free))) ++free;
  if (free == fingerprintEntries_) return false;
  std::uint8_t* e = fingerprintEntry(free);
  // The entry holds the used flag, the finger and the slot as a u16. The user's status finger bit
  // is not changed here.
  e[0] = 1;
  e[1] = static_cast<std::uint8_t>(finger);
  putU16(e + 2, static_cast<std::uint16_t>(slot));
  std::copy_n(templ, kFingerprintTemplateSize, data_.fingerprintTemplates.data() + free * kFingerprintTemplateSize);
  return true;
}

bool ClockTables::hasFace(std::size_t slot) const {
  return (status(slot) & user::kFaceBit) != 0 && face(slot) != nullptr;
}

const std::uint8_t* ClockTables::face(std::size_t slot) const {
  // Face templates are indexed by slot, not by index entry, unlike fingerprints.
  return slot < faceSlots_ ? data_.faceTemplates.data() + slot * kFaceTemplateSize : nullptr;
}

bool ClockTables::addFace(std::size_t slot, const std::uint8_t* templ) {
  std::size_t free = 0;
  while (free < faceEntries_ && index_entry::used(faceEntry(free))) ++free;
  if (free == faceEntries_) return false;
  std::uint8_t* e = faceEntry(free);
  // The whole entry is zeroed first, so the unused finger byte is 0.
  std::fill_n(e, kIndexEntrySize, 0);
  e[0] = 1;
  putU16(e + 2, static_cast<std::uint16_t>(slot));
  // The slot must be below faceSlots(), since the template goes to the slot's position rather than
  // the entry's.
  std::copy_n(templ, kFaceTemplateSize, data_.faceTemplates.data() + slot * kFaceTemplateSize);
  return true;
}

// Only the face bit is cleared. The face's index entry and template stay as they are.
void ClockTables::dropFace(std::size_t slot) { putU32(user(slot) + 4, status(slot) & ~user::kFaceBit); }

bool ClockTables::sameCredentials(std::size_t slot, const ClockTables& other, std::size_t otherSlot) const {
  if ((status(slot) & kCredentialBits) != (other.status(otherSlot) & kCredentialBits)) return false;
  const auto mine = fingerprintsOf(slot);
  const auto theirs = other.fingerprintsOf(otherSlot);
  if (mine.size() != theirs.size()) return false;
  for (const auto& [finger, entry] : mine) {
    const auto it = theirs.find(finger);
    // Templates are compared on their first kComparedFingerprintSize bytes only.
    if (it == theirs.end() ||
        !std::equal(fingerprint(entry), fingerprint(entry) + kComparedFingerprintSize, other.fingerprint(it->second)))
      return false;
  }
  // Faces are compared only when both users have one. If just one side has a face, the users still
  // count as the same.
  if (hasFace(slot) && other.hasFace(otherSlot))
    return std::equal(face(slot), face(slot) + kFaceTemplateSize, other.face(otherSlot));
  return true;
}

void ClockTables::clearSchedule(std::size_t slot) {
  // A schedule shorter than kScheduleSize counts as not fetched and is left alone.
  if (data_.schedule.size() < kScheduleSize) return;
  std::fill_n(data_.schedule.data() + kScheduleHeaderSize + slot * kScheduleDays, kScheduleDays, kNoShift);
}

void ClockTables::copySchedule(std::size_t slot, const ClockTables& from, std::size_t fromSlot) {
  // Clearing first means a missing schedule on either side leaves the row at no shift.
  clearSchedule(slot);
  const std::vector<std::uint8_t>& source = from.data_.schedule;
  std::vector<std::uint8_t>& target = data_.schedule;
  if (target.size() < kScheduleSize || source.size() < kScheduleSize || !schedule::hasSchedule(source.data()) ||
      !schedule::hasSchedule(target.data()))
    return;
  const std::int64_t fromBase = dayNumber(source[0], source[1], source[2]);
  const std::int64_t toBase = dayNumber(target[0], target[1], target[2]);
  const std::uint8_t* days = schedule::row(source.data(), fromSlot);
  std::uint8_t* row = target.data() + kScheduleHeaderSize + slot * kScheduleDays;
  for (std::size_t j = 0; j < kScheduleDays; ++j) {
    // Target day j is the calendar day toBase + j, which is source day d. Example: a target base
    // 10 days later fills row[0..89] from days[10..99] and leaves row[90..99] at no shift. A base
    // 5 days earlier leaves row[0..4] empty.
    const std::int64_t d = toBase + static_cast<std::int64_t>(j) - fromBase;
    if (d >= 0 && d < static_cast<std::int64_t>(kScheduleDays)) row[j] = days[d];
  }
}

std::u16string ClockTables::companyName() const {
  // The company name is 22 UTF-16 characters at settings offset 544.
  return getText(data_.settings.data() + settings::kCompanyName, settings::kCompanyNameLength);
}

void ClockTables::setCompanyName(std::u16string_view name) {
  putText(data_.settings.data() + settings::kCompanyName, settings::kCompanyNameLength, name);
}

}  // namespace clockdata
