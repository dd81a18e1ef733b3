// SPDX-License-Identifier: GPL-3.0-or-later
// One clock's employees in its data record, as a workflow that adds,
// copies, changes and removes them sees them: users by ID, their name
// records, fingerprints, faces and schedule rows, kept consistent with each
// other in the record's own layout. The record's tables keep their sizes;
// a table that was not fetched counts as holding nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "clockdata/tabro_device_data.h"

namespace clockdata {

// A clock keeps the last bytes of a fingerprint template for itself:
// templates are compared on the rest.
constexpr std::size_t kComparedFingerprintSize = 1400;

class ClockTables {
 public:
  // Binds to the record; a fingerprint template table shorter than its
  // index grows to match it.
  explicit ClockTables(TabroDeviceData& data);

  std::uint32_t machine() const { return machine_; }
  TabroDeviceData& data() { return data_; }
  const TabroDeviceData& data() const { return data_; }

  // Users by ID: the slot each occupies.
  std::optional<std::size_t> slotOf(std::uint32_t id) const;
  const std::map<std::uint32_t, std::size_t>& slots() const { return slots_; }
  // A free slot for a new user. A face can only live in the slots below
  // the face capacity: a user without one takes a slot above them while
  // there is one.
  std::optional<std::size_t> freeSlot(bool forFace) const;

  // A slot's user record (20 bytes) and name record (18 bytes).
  std::uint8_t* user(std::size_t slot) { return data_.users.data() + slot * kUserSlotSize; }
  const std::uint8_t* user(std::size_t slot) const { return data_.users.data() + slot * kUserSlotSize; }
  std::uint8_t* attributes(std::size_t slot) { return data_.userAttributes.data() + slot * kUserNameSize; }
  const std::uint8_t* attributes(std::size_t slot) const { return data_.userAttributes.data() + slot * kUserNameSize; }
  std::uint32_t status(std::size_t slot) const { return user::status(user(slot)); }
  // The name record's fields, empty when the user has none.
  std::u16string name(std::size_t slot) const;
  std::u16string department(std::size_t slot) const;

  // Writes the name record (and marks the user as having one).
  void setName(std::size_t slot, std::u16string_view name, std::u16string_view department);
  void setPrivilege(std::size_t slot, unsigned privilege);
  // A user without credentials, name or schedule in a free slot.
  void addUser(std::size_t slot, std::uint32_t id);
  // The user and name records of another clock's user in a free slot;
  // credentials and schedule follow with the calls below.
  void copyUser(std::size_t slot, const ClockTables& from, std::size_t fromSlot);
  // Frees the user's slot with everything that points at it: name record,
  // fingerprint and face index entries, schedule row.
  void removeUser(std::uint32_t id);

  // Fingerprint index entries by finger.
  std::size_t fingerprintEntries() const { return fingerprintEntries_; }
  std::map<unsigned, std::size_t> fingerprintsOf(std::size_t slot) const;
  const std::uint8_t* fingerprint(std::size_t entry) const {
    return data_.fingerprintTemplates.data() + entry * kFingerprintTemplateSize;
  }
  // A template in the first free index entry; false when there is none.
  bool addFingerprint(std::size_t slot, unsigned finger, const std::uint8_t* templ);

  // Faces: templates by slot, below the face capacity, on the M640 only.
  bool hasFaces() const { return faceSlots_ > 0; }
  std::size_t faceSlots() const { return faceSlots_; }
  std::size_t faceEntries() const { return faceEntries_; }
  bool hasFace(std::size_t slot) const;
  // nullptr for a slot that cannot hold a face.
  const std::uint8_t* face(std::size_t slot) const;
  // The template in the slot, in the first free index entry; false when
  // there is none.
  bool addFace(std::size_t slot, const std::uint8_t* templ);
  // The user no longer claims a face (the clock cannot hold it).
  void dropFace(std::size_t slot);

  // Whether two clocks hold the same credentials for a user: password,
  // card and fingerprint bits, fingerprint templates, and faces where both
  // have one.
  bool sameCredentials(std::size_t slot, const ClockTables& other, std::size_t otherSlot) const;

  // The schedule row emptied (no shift on any day); nothing when the
  // schedule was not fetched.
  void clearSchedule(std::size_t slot);
  // Another clock's schedule row for the user, laid onto this clock's base
  // date; no shift where the other has no schedule.
  void copySchedule(std::size_t slot, const ClockTables& from, std::size_t fromSlot);

  std::u16string companyName() const;
  void setCompanyName(std::u16string_view name);

 private:
  std::uint8_t* fingerprintEntry(std::size_t i) { return data_.fingerprintIndex.data() + i * kIndexEntrySize; }
  const std::uint8_t* fingerprintEntry(std::size_t i) const {
    return data_.fingerprintIndex.data() + i * kIndexEntrySize;
  }
  std::uint8_t* faceEntry(std::size_t i) { return data_.faceIndex.data() + i * kIndexEntrySize; }

  TabroDeviceData& data_;
  std::uint32_t machine_ = 0;
  std::map<std::uint32_t, std::size_t> slots_;
  std::size_t fingerprintEntries_ = 0;
  std::size_t faceEntries_ = 0;
  std::size_t faceSlots_ = 0;
};

}  // namespace clockdata
