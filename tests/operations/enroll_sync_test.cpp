// SPDX-License-Identifier: GPL-3.0-or-later
// The merge of an employee workbook with the clocks of a node, on clock
// images built by hand: who is copied where with which credentials, what is
// removed, and what stops the run before anything is written.
#include "operations/enroll_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "base/exceptions.h"
#include "base/texts.h"
#include "base/utf.h"

namespace {

namespace cd = clockdata;
using engine::EnrollEmployee;
using engine::EnrollWorkbook;
using engine::Privilege;

// This is a clock memory image built by hand. The constructor sets the machine number and the
// company name "Acme", sizes the fingerprint tables for `fingerprints` entries, and leaves the
// face tables empty when `faces` is false.
struct Image {
  TabroDeviceData data;

  explicit Image(std::uint32_t machine, bool faces = true, std::size_t fingerprints = cd::kFingerprintCapacity) {
    data.clear();
    cd::putU32(data.settings.data() + cd::settings::kMachineNumber, machine);
    cd::putText(data.settings.data() + cd::settings::kCompanyName, cd::settings::kCompanyNameLength, u"Acme");
    data.fingerprintIndex.assign(fingerprints * cd::kIndexEntrySize, 0);
    data.fingerprintTemplates.assign(fingerprints * cd::kFingerprintTemplateSize, 0);
    data.faceIndex.assign(faces ? cd::kFaceCapacity * cd::kIndexEntrySize : 0, 0);
    data.faceTemplates.assign(faces ? cd::kFaceCapacity * cd::kFaceTemplateSize : 0, 0);
    // Every image starts its schedule with the same three bytes, so schedule rows copied between
    // images meet matching headers.
    data.schedule[0] = 24, data.schedule[1] = 6, data.schedule[2] = 1;
  }

  // There is no bounds check: `slot` must be below the user capacity.
  std::uint8_t* user(std::size_t slot) { return data.users.data() + slot * cd::kUserSlotSize; }

  // A user with `fingers` fingerprints (templates filled from `seed`), a
  // face when asked, a card and a password word.
  std::size_t add(std::size_t slot, std::uint32_t id, std::u16string name, unsigned privilege = 0, unsigned fingers = 2,
                  bool face = true, std::uint8_t seed = 1) {
    // Privilege starts at bit 25. Each finger f sets bit 2f, so three fingers set bits 0, 2 and 4.
    std::uint32_t status = cd::user::kNameBit | cd::user::kCardBit | privilege << 25;
    std::size_t entry = 0;
    // Each finger takes the first index entry whose first byte is zero; this assumes a free entry
    // exists. An entry is 4 bytes: a used marker, the finger number and the slot as a 16-bit
    // value. Template byte i is seed + f + 7i, so templates differ by seed and by finger.
    for (unsigned f = 0; f < fingers; ++f) {
      while (data.fingerprintIndex[entry * 4] != 0) ++entry;
      std::uint8_t* e = data.fingerprintIndex.data() + entry * 4;
      e[0] = 1, e[1] = static_cast<std::uint8_t>(f);
      cd::putU16(e + 2, static_cast<std::uint16_t>(slot));
      std::uint8_t* t = data.fingerprintTemplates.data() + entry * cd::kFingerprintTemplateSize;
      for (std::size_t i = 0; i < cd::kFingerprintTemplateSize; ++i) t[i] = static_cast<std::uint8_t>(seed + f + i * 7);
      status |= 1u << (2 * f);
    }
    // The face index entry points at the slot, but the face template itself is stored at the
    // slot's position, unlike fingerprint templates, which sit at their index entry's position.
    if (face) {
      std::size_t k = 0;
      while (data.faceIndex[k * 4] != 0) ++k;
      data.faceIndex[k * 4] = 1;
      cd::putU16(data.faceIndex.data() + k * 4 + 2, static_cast<std::uint16_t>(slot));
      std::fill_n(data.faceTemplates.data() + slot * cd::kFaceTemplateSize, cd::kFaceTemplateSize, seed);
      status |= cd::user::kFaceBit;
    }
    cd::putU32(user(slot), id);
    cd::putU32(user(slot) + 4, status);
    cd::putU32(user(slot) + 8, 1234);              // password word
    cd::putU32(user(slot) + 16, 0x00100000 + id);  // card word
    // The name and department are written with a length of 4 characters.
    std::uint8_t* a = data.userAttributes.data() + slot * cd::kUserNameSize;
    cd::putText(a + cd::user_name::kName, 4, name);
    cd::putText(a + cd::user_name::kDepartment, 4, u"Ops");
    // Each slot owns a 100-byte schedule row after the 3 leading bytes, filled with slot % 24. A
    // user in slot 3 gets rows of 3, the value the copy test expects to find on the target.
    std::fill_n(data.schedule.data() + 3 + slot * 100, 100, static_cast<std::uint8_t>(slot % 24));
    return slot;
  }
};

// `fetched` is what the clocks hold before a merge, `working` is what the merge writes, `clocks`
// pairs each fetched image with its working copy, and `result` receives the last merge's report.
struct Node {
  std::vector<Image> fetched;
  std::vector<TabroDeviceData> working;
  std::vector<operations::EnrollClock> clocks;
  operations::EnrollSyncResult result;

  Node() { base::setUiLanguage(base::kLangEnglish); }
  // The returned reference stays valid only until the next `add`, because `fetched` may
  // reallocate; callers therefore use it right away.
  Image& add(std::uint32_t machine, bool faces = true) {
    fetched.emplace_back(machine, faces);
    return fetched.back();
  }
  // `working` is filled completely before any address is taken, because a later `push_back` could
  // move earlier elements and leave dangling pointers. The clocks are named "clock A", "clock B"
  // and so on, in order. A null sheet merges without a workbook.
  EnrollWorkbook merge(const EnrollWorkbook* sheet, bool allReached = true) {
    working.clear();
    clocks.clear();
    for (const Image& i : fetched) working.push_back(i.data);
    for (std::size_t k = 0; k < fetched.size(); ++k)
      clocks.push_back({u"clock " + std::u16string(1, static_cast<char16_t>(u'A' + k)), &fetched[k].data, &working[k]});
    return operations::mergeEnrollInfo(clocks, sheet, allReached, u"EnrollInfo.xls", result);
  }
  // The workbook as written, read back: the rows with their lists and
  // values remembered.
  static EnrollWorkbook asRead(EnrollWorkbook w) {
    // Rows are numbered in employee order from the first data row. `written` and `shown` record
    // each row's machines and its name, department and privilege, which later merges use to tell
    // edits and removals from what the workbook showed.
    std::uint16_t row = engine::kEnrollFirstRow;
    for (EnrollEmployee& e : w.employees) {
      e.row = row++;
      e.conflict.clear();
      w.written[e.id] = e.machines;
      w.shown[e.id] = {e.name, e.department, e.privilege};
    }
    // The company name shown is recorded as well, so an unchanged name does not count as an edit.
    w.writtenCompany = w.company;
    return w;
  }
  // Makes the working copies what the clocks now hold.
  void commit() {
    // After this, the next merge starts from the merged data, as a clock would after a successful
    // write.
    for (std::size_t k = 0; k < fetched.size(); ++k) fetched[k].data = working[k];
  }
};

// This returns null for an unknown id; the tests dereference the result only for ids they added.
EnrollEmployee* find(EnrollWorkbook& w, std::uint32_t id) {
  for (EnrollEmployee& e : w.employees)
    if (e.id == id) return &e;
  return nullptr;
}

std::optional<std::size_t> slotOf(const TabroDeviceData& d, std::uint32_t id) {
  for (std::size_t s = 0; s < d.userSlots(); ++s)
    if (cd::getU32(d.users.data() + s * cd::kUserSlotSize) == id) return s;
  return std::nullopt;
}

// This returns the template of the used entry for this slot and finger, or an empty vector if
// there is none.
std::vector<std::uint8_t> fingerprintOf(const TabroDeviceData& d, std::size_t slot, unsigned finger) {
  for (std::size_t i = 0; i < d.fingerprintIndex.size() / 4; ++i) {
    const std::uint8_t* e = d.fingerprintIndex.data() + i * 4;
    if (e[0] != 0 && e[1] == finger && cd::getU16(e + 2) == slot)
      return {d.fingerprintTemplates.begin() + static_cast<std::ptrdiff_t>(i * cd::kFingerprintTemplateSize),
              d.fingerprintTemplates.begin() + static_cast<std::ptrdiff_t>((i + 1) * cd::kFingerprintTemplateSize)};
  }
  return {};
}

// An entry is counted as used when its first byte is nonzero; entries are 4 bytes apart.
std::size_t usedEntries(const std::vector<std::uint8_t>& index) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < index.size(); i += 4) n += index[i] != 0 ? 1 : 0;
  return n;
}

// This returns the merge's error message, or "(merged)" when the merge does not throw.
std::u16string failure(Node& node, const EnrollWorkbook& sheet) {
  try {
    node.merge(&sheet);
  } catch (const InfoException& e) {
    return e.message();
  }
  return u"(merged)";
}

TEST(EnrollSync, WithoutAWorkbookEveryEmployeeIsListedOnceWithTheMachinesThatHoldIt) {
  Node node;
  // Employee 30 on clock 1 has privilege 2 and two fingers with a face; employee 10 is on both
  // clocks; employee 20 sits only on clock 2, with privilege 1 and no fingers.
  node.add(1).add(0, 30, u"Li", 2);
  node.fetched[0].add(1, 10, u"Wang", 0, 1, false);
  node.add(2).add(5, 10, u"Wang", 0, 1, false);
  node.fetched[1].add(6, 20, u"Zhao", 1, 0, false);
  const EnrollWorkbook w = node.merge(nullptr);
  EXPECT_FALSE(node.result.synchronized);
  EXPECT_EQ(w.company, u"Acme");
  ASSERT_EQ(w.employees.size(), 3u);
  // Employees are listed by id, not by slot or clock.
  EXPECT_EQ(w.employees[0].id, 10u);
  EXPECT_EQ(w.employees[0].machines, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(w.employees[1].id, 20u);
  EXPECT_EQ(w.employees[1].privilege, Privilege::kManager);
  EXPECT_EQ(w.employees[1].fingerprints, 0u);
  EXPECT_EQ(w.employees[2].id, 30u);
  EXPECT_EQ(w.employees[2].privilege, Privilege::kSuperManager);
  EXPECT_TRUE(w.employees[2].face);
  EXPECT_TRUE(w.employees[2].card);
  EXPECT_EQ(w.employees[2].fingerprints, 2u);
  EXPECT_EQ(w.employees[2].name, u"Li");
  // A merge without a workbook changes no clock.
  for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(node.working[k].users, node.fetched[k].data.users);
}

TEST(EnrollSync, AnAddedMachineNumberCopiesTheEmployeeWithEveryCredential) {
  Node node;
  // Chen sits in slot 3 of clock 1 with three fingerprints, a face and seed 9.
  node.add(1).add(3, 1001, u"Chen", 0, 3, true, 9);
  node.add(2).add(0, 55, u"Other", 0, 2, true, 4);  // slot 0 and entries 0-1 taken on the target
  EnrollWorkbook sheet = Node::asRead(node.merge(nullptr));
  EnrollEmployee& chen = *find(sheet, 1001);
  chen.machines = {1, 2};
  chen.name = u"陈明";
  chen.privilege = Privilege::kManager;
  const EnrollWorkbook out = node.merge(&sheet);

  const TabroDeviceData& to = node.working[1];
  const TabroDeviceData& from = node.fetched[0].data;
  // Slot 0 on the target is taken, so Chen lands in the next free slot, 1.
  const std::size_t slot = *slotOf(to, 1001);
  EXPECT_EQ(slot, 1u);
  // The record and its clock-side words travel; the sheet's changes apply.
  const std::uint8_t* u = to.users.data() + slot * cd::kUserSlotSize;
  // The 12 bytes from offset 8, from the password word through the card word, match the source
  // slot exactly.
  EXPECT_EQ(0, std::memcmp(u + 8, from.users.data() + 3 * cd::kUserSlotSize + 8, 12));
  EXPECT_EQ(cd::user::privilege(cd::user::status(u)), 1u);
  EXPECT_EQ(cd::user_name::name(to.userAttributes.data() + slot * cd::kUserNameSize), u"陈明");
  for (unsigned f = 0; f < 3; ++f) {
    EXPECT_FALSE(fingerprintOf(to, slot, f).empty());
    EXPECT_EQ(fingerprintOf(to, slot, f), fingerprintOf(from, 3, f)) << f;
  }
  // The count is five: the two entries already in use plus Chen's three copied fingerprints.
  EXPECT_EQ(usedEntries(to.fingerprintIndex), 5u);
  EXPECT_EQ(usedEntries(to.faceIndex), 2u);
  EXPECT_TRUE(std::equal(to.faceTemplates.begin() + static_cast<std::ptrdiff_t>(slot * cd::kFaceTemplateSize),
                         to.faceTemplates.begin() + static_cast<std::ptrdiff_t>((slot + 1) * cd::kFaceTemplateSize),
                         from.faceTemplates.begin() + static_cast<std::ptrdiff_t>(3 * cd::kFaceTemplateSize)));
  // The schedule row is laid onto the target's base date (the same here).
  EXPECT_EQ(to.schedule[3 + slot * 100], 3u);
  // The source clock only takes the sheet's changes.
  EXPECT_EQ(node.result.clocks[0].updated, (std::vector<std::uint32_t>{1001}));
  EXPECT_EQ(node.result.clocks[1].added, (std::vector<std::uint32_t>{1001}));
  EXPECT_EQ(node.result.clocks[1].fingerprintsCopied, 3u);
  EXPECT_EQ(node.result.clocks[1].facesCopied, 1u);
  EXPECT_EQ(find(const_cast<EnrollWorkbook&>(out), 1001)->machines, (std::vector<std::uint8_t>{1, 2}));

  // Once the clocks hold the result, the rewritten workbook changes nothing.
  node.commit();
  const EnrollWorkbook again = Node::asRead(out);
  node.merge(&again);
  // With the committed clocks and the rewritten workbook, no clock reports any change, and the
  // tables below stay byte-identical.
  for (const auto& c : node.result.clocks) EXPECT_FALSE(c.any()) << base::toUtf8(c.clock);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(node.working[k].users, node.fetched[k].data.users);
    EXPECT_EQ(node.working[k].userAttributes, node.fetched[k].data.userAttributes);
    EXPECT_EQ(node.working[k].fingerprintIndex, node.fetched[k].data.fingerprintIndex);
  }
}

TEST(EnrollSync, RemovalsFollowTheListTheWorkbookWasWrittenWith) {
  Node node;
  // Sun (id 7) is on clocks 1 and 2, and Zhou (id 8) is on clocks 2 and 3.
  node.add(1).add(0, 7, u"Sun");
  node.add(2).add(4, 7, u"Sun", 0, 2, true, 5);
  node.fetched[1].add(5, 8, u"Zhou");
  node.add(3).add(0, 8, u"Zhou");
  EnrollWorkbook sheet = Node::asRead(node.merge(nullptr));
  find(sheet, 7)->machines = {1};  // machine 2 struck out
  sheet.employees.erase(std::remove_if(sheet.employees.begin(), sheet.employees.end(),
                                       [](const EnrollEmployee& e) { return e.id == 8; }),
                        sheet.employees.end());  // a deleted row is no removal order
  node.merge(&sheet);
  EXPECT_TRUE(slotOf(node.working[0], 7));
  EXPECT_FALSE(slotOf(node.working[1], 7));
  EXPECT_TRUE(slotOf(node.working[1], 8));
  EXPECT_TRUE(slotOf(node.working[2], 8));
  EXPECT_EQ(node.result.clocks[1].removed, (std::vector<std::uint32_t>{7}));
  // Its fingerprints and face leave the indexes with it; Zhou's stay.
  EXPECT_EQ(usedEntries(node.working[1].fingerprintIndex), 2u);
  EXPECT_EQ(usedEntries(node.working[1].faceIndex), 1u);
  // The removed user's schedule row is reset to `kNoShift`.
  EXPECT_EQ(node.working[1].schedule[3 + 4 * 100], cd::kNoShift);

  // Without a record of the written list nothing is removed, and it is said.
  sheet.written.clear();
  node.merge(&sheet);
  EXPECT_TRUE(slotOf(node.working[1], 7));
  ASSERT_EQ(node.result.notes.size(), 1u);
  EXPECT_NE(node.result.notes[0].find(u"nothing is removed"), std::u16string::npos);

  // A machine the employee was enrolled on after the download stays.
  sheet.written[7] = {1};
  node.merge(&sheet);
  EXPECT_TRUE(slotOf(node.working[1], 7));
  EXPECT_TRUE(node.result.notes.empty());
}

TEST(EnrollSync, AMovedEmployeeIsCopiedBeforeItLeaves) {
  Node node;
  // Wu is on clock 1 in slot 2 with one fingerprint.
  node.add(1).add(2, 40, u"Wu", 0, 1, true, 3);
  node.add(2);
  EnrollWorkbook sheet = Node::asRead(node.merge(nullptr));
  find(sheet, 40)->machines = {2};
  node.merge(&sheet);
  EXPECT_FALSE(slotOf(node.working[0], 40));
  const std::size_t slot = *slotOf(node.working[1], 40);
  // The copy is compared with the fetched data, since clock 1's working copy no longer holds Wu.
  EXPECT_EQ(fingerprintOf(node.working[1], slot, 0), fingerprintOf(node.fetched[0].data, 2, 0));
}

TEST(EnrollSync, ANewRowIsEnrolledWithoutCredentialsAndAFaceStaysOffAClockWithoutFaces) {
  Node node;
  node.add(1).add(0, 1, u"Boss", 2, 1, true);
  // The second clock is built without any face tables.
  node.add(2, false);
  EnrollWorkbook sheet = Node::asRead(node.merge(nullptr));
  find(sheet, 1)->machines = {1, 2};
  EnrollEmployee fresh;
  fresh.id = 900;
  fresh.name = u"New";
  fresh.machines = {2};
  fresh.row = 20;
  sheet.employees.push_back(fresh);
  const EnrollWorkbook out = node.merge(&sheet);
  const std::uint8_t* boss = node.working[1].users.data() + *slotOf(node.working[1], 1) * cd::kUserSlotSize;
  EXPECT_EQ(cd::user::status(boss) & cd::user::kFaceBit, 0u);
  EXPECT_EQ(node.result.clocks[1].facesCopied, 0u);
  ASSERT_EQ(node.result.notes.size(), 1u);
  EXPECT_NE(node.result.notes[0].find(u"no face recognition"), std::u16string::npos);
  const std::uint8_t* added = node.working[1].users.data() + *slotOf(node.working[1], 900) * cd::kUserSlotSize;
  // The new row gets only the name bit: no card, no fingerprints and no face.
  EXPECT_EQ(cd::user::status(added), cd::user::kNameBit);
  EXPECT_EQ(find(const_cast<EnrollWorkbook&>(out), 900)->fingerprints, 0u);
}

TEST(EnrollSync, DifferingCredentialsAreNamedAndTheFirstClockWins) {
  Node node;
  // The same employee sits on both clocks with different seeds, so their fingerprint templates
  // differ.
  node.add(1).add(0, 5, u"Ma", 0, 1, false, 1);
  node.add(2).add(0, 5, u"Ma", 0, 1, false, 2);
  node.add(3);
  EnrollWorkbook sheet = Node::asRead(node.merge(nullptr));
  find(sheet, 5)->machines = {1, 2, 3};
  node.merge(&sheet);
  // The third clock receives clock A's template.
  EXPECT_EQ(fingerprintOf(node.working[2], *slotOf(node.working[2], 5), 0), fingerprintOf(node.fetched[0].data, 0, 0));
  ASSERT_EQ(node.result.notes.size(), 1u);
  EXPECT_NE(node.result.notes[0].find(u"clock A"), std::u16string::npos);
}

TEST(EnrollSync, ASheetThatCannotGoToTheClocksStopsBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::function<void(Node&, EnrollWorkbook&)> edit;
    const char16_t* message;
  };
  const Case cases[] = {
      {"unknown machine", [](Node&, EnrollWorkbook& s) { s.employees[0].machines = {1, 9}; },
       u"Error while processing tabro file\nEnrollInfo.xls: cell D5: machine number 9 matches no time clock of this node"},
      {"shared machine number", [](Node& n, EnrollWorkbook&) { n.add(2); },
       u"Error while processing tabro file\nEnrollInfo.xls: cell D11: machine number 2 belongs to two time clocks, "
       u"'clock B' and 'clock C'; give each its own number"},
      {"sixth manager",
       [](Node&, EnrollWorkbook& s) {
         for (EnrollEmployee& e : s.employees) e.privilege = Privilege::kManager;
       },
       u"Error while processing tabro file\nEnrollInfo.xls: time clock 'clock A' (machine 1): 6 managers (at most 5)"},
      {"fingerprint index full",
       [](Node& n, EnrollWorkbook& s) {
         std::fill(n.fetched[1].data.fingerprintIndex.begin(), n.fetched[1].data.fingerprintIndex.end(), 1);
         s.employees[0].machines = {1, 2};
       },
       u"Error while processing tabro file\nEnrollInfo.xls: time clock 'clock B' (machine 2): no room for the "
       u"fingerprints of employee 1 (at most 5000 fingerprints)"},
      {"no free slot",
       [](Node& n, EnrollWorkbook& s) {
         for (std::size_t slot = 0; slot < cd::kUserCapacity; ++slot) cd::putU32(n.fetched[1].user(slot), 50000 + slot);
         s.employees[0].machines = {1, 2};
       },
       u"Error while processing tabro file\nEnrollInfo.xls: time clock 'clock B' (machine 2): no room for employee 1 "
       u"(at most 1000 users)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    Image& a = node.add(1);
    // Clock A holds employees 1 to 6 in slots 0 to 5, with employee 1 having a single fingerprint;
    // clock B holds employee 100. In the sheet, employee 1 is the first row and employee 100 the
    // seventh, which gives the cell names D5 and D11.
    for (std::uint32_t id = 1; id <= 6; ++id) a.add(id - 1, id, u"E", 0, id == 1 ? 1 : 0, false);
    node.add(2).add(0, 100, u"F", 0, 0, false);
    EnrollWorkbook sheet = Node::asRead(node.merge(nullptr));
    // Edits to `fetched` still take effect, because `failure` merges again and rebuilds `working`
    // from `fetched`.
    c.edit(node, sheet);
    EXPECT_EQ(failure(node, sheet), c.message);
  }
}

TEST(EnrollSync, MachinesOfClocksNotReachedAreKeptAsListed) {
  Node node;
  node.add(1).add(0, 3, u"He");
  EnrollWorkbook sheet = Node::asRead(node.merge(nullptr));
  find(sheet, 3)->machines = {1, 7};
  sheet.written[3] = {1, 7};
  // Machine 7 matches no clock, but not every clock was reached, so it is kept on the row and
  // nothing changes on clock 1.
  const EnrollWorkbook out = node.merge(&sheet, false);
  EXPECT_EQ(find(const_cast<EnrollWorkbook&>(out), 3)->machines, (std::vector<std::uint8_t>{1, 7}));
  EXPECT_FALSE(node.result.clocks[0].any());
}

// Two clocks that disagree on employee 5 (name, department, privilege) and
// agree on employee 6, and on clock B a different company name.
struct ConflictNode : Node {
  ConflictNode() {
    // Employee 5 is "Ma" with privilege 0 on clock A and "Mo" with privilege 1 on clock B;
    // employee 6 is the same on both clocks.
    add(1).add(0, 5, u"Ma", 0, 1, false, 1);
    fetched[0].add(1, 6, u"Li", 0, 1, false, 3);
    add(2).add(3, 5, u"Mo", 1, 1, false, 1);
    fetched[1].add(4, 6, u"Li", 0, 1, false, 3);
    // Slot 3 on clock B is employee 5, so this makes only employee 5's department differ: "Ops" on
    // A, "Lab" on B.
    cd::putText(fetched[1].data.userAttributes.data() + 3 * cd::kUserNameSize + cd::user_name::kDepartment, 4, u"Lab");
    cd::putText(fetched[1].data.settings.data() + cd::settings::kCompanyName, cd::settings::kCompanyNameLength, u"Beta");
  }
};

// These helpers dereference `slotOf`, so the employee must be present on that clock.
std::u16string nameOn(const TabroDeviceData& d, std::uint32_t id) {
  return cd::user_name::name(d.userAttributes.data() + *slotOf(d, id) * cd::kUserNameSize);
}
std::u16string departmentOn(const TabroDeviceData& d, std::uint32_t id) {
  return cd::user_name::department(d.userAttributes.data() + *slotOf(d, id) * cd::kUserNameSize);
}
unsigned privilegeOn(const TabroDeviceData& d, std::uint32_t id) {
  return cd::user::privilege(cd::user::status(d.users.data() + *slotOf(d, id) * cd::kUserSlotSize));
}

TEST(EnrollSync, OnlyWhatTheUserEditedGoesToTheClocks) {
  struct Case {
    const char* what;
    std::function<void(EnrollWorkbook&)> edit;
    // Expected per clock (A, B): names of 5, departments of 5, privileges of 5, department of 6.
    std::u16string names[2], departments[2];
    unsigned privileges[2];
    std::u16string department6;
    std::vector<std::uint32_t> updated;  // on both clocks
    const char16_t* note;                // in the note about employee 5
  };
  const Case cases[] = {
      {"unedited", [](EnrollWorkbook&) {}, {u"Ma", u"Mo"}, {u"Ops", u"Lab"}, {0, 1}, u"Ops", {},
       u"each clock keeps its own until the row is edited"},
      {"name edited on the disagreeing row", [](EnrollWorkbook& s) { find(s, 5)->name = u"Mei"; }, {u"Mei", u"Mei"},
       {u"Ops", u"Lab"}, {0, 1}, u"Ops", {5}, u"name 'Ma' on time clock 'clock A' (machine 1), 'Mo' on time clock 'clock B' (machine 2), the edited 'Mei' goes to every clock"},
      {"privilege edited", [](EnrollWorkbook& s) { find(s, 5)->privilege = Privilege::kSuperManager; }, {u"Ma", u"Mo"},
       {u"Ops", u"Lab"}, {2, 2}, u"Ops", {5}, u"the edited '超级管理员' goes to every clock"},
      {"department edited on an agreeing row", [](EnrollWorkbook& s) { find(s, 6)->department = u"Dev"; },
       {u"Ma", u"Mo"}, {u"Ops", u"Lab"}, {0, 1}, u"Dev", {6}, u"until the row is edited"},
      // A workbook that does not record what its rows showed.
      {"unrecorded, unedited", [](EnrollWorkbook& s) { s.shown.clear(); }, {u"Ma", u"Mo"}, {u"Ops", u"Lab"}, {0, 1},
       u"Ops", {}, u"the workbook does not record what the row showed"},
      {"unrecorded, the other clock's name typed",
       [](EnrollWorkbook& s) { s.shown.clear(), find(s, 5)->name = u"Mo"; }, {u"Ma", u"Mo"}, {u"Ops", u"Lab"}, {0, 1},
       u"Ops", {}, u"does not record"},
      {"unrecorded, a new name", [](EnrollWorkbook& s) { s.shown.clear(), find(s, 5)->name = u"Mei"; },
       {u"Mei", u"Mei"}, {u"Ops", u"Lab"}, {0, 1}, u"Ops", {5}, u"the edited 'Mei' goes to every clock"},
  };
  // Without a record of what the row showed, a typed value that matches some clock is not taken as
  // an edit; only a value that matches no clock goes to every clock.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConflictNode node;
    EnrollWorkbook sheet = Node::asRead(node.merge(nullptr));
    // The sheet shows the first clock's values, and says how they differ.
    EXPECT_EQ(find(sheet, 5)->name, u"Ma");
    c.edit(sheet);
    const EnrollWorkbook out = node.merge(&sheet);
    for (std::size_t k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      const TabroDeviceData& d = node.working[k];
      EXPECT_EQ(nameOn(d, 5), c.names[k]);
      EXPECT_EQ(departmentOn(d, 5), c.departments[k]);
      EXPECT_EQ(privilegeOn(d, 5), c.privileges[k]);
      EXPECT_EQ(departmentOn(d, 6), c.department6);
      EXPECT_EQ(nameOn(d, 6), u"Li");
      EXPECT_EQ(node.result.clocks[k].updated, c.updated);
      EXPECT_TRUE(node.result.clocks[k].added.empty() && node.result.clocks[k].removed.empty());
      // When nothing is updated, the user tables stay byte-identical to the fetched ones.
      if (c.updated.empty()) {
        EXPECT_EQ(d.users, node.fetched[k].data.users);
        EXPECT_EQ(d.userAttributes, node.fetched[k].data.userAttributes);
      }
      EXPECT_EQ(d.settings, node.fetched[k].data.settings);  // the company name was not edited
    }
    // Exactly one note speaks of employee 5, whatever the case.
    std::vector<std::u16string> aboutFive;
    for (const std::u16string& n : node.result.notes)
      if (n.find(u"Employee 5 ") != std::u16string::npos) aboutFive.push_back(n);
    ASSERT_EQ(aboutFive.size(), 1u);
    EXPECT_NE(aboutFive[0].find(c.note), std::u16string::npos) << base::toUtf8(aboutFive[0]);
    // The new workbook names what still differs in the row's notes.
    const std::u16string& conflict = find(const_cast<EnrollWorkbook&>(out), 5)->conflict;
    // The row's conflict text names the name only while the names still differ after the merge.
    EXPECT_EQ(conflict.find(u"name") != std::u16string::npos, c.names[0] != c.names[1]) << base::toUtf8(conflict);
    // No case edits employee 5's department, so that difference is always named.
    EXPECT_NE(conflict.find(u"department 'Ops' on machine 1, 'Lab' on machine 2"), std::u16string::npos);
    EXPECT_EQ(find(const_cast<EnrollWorkbook&>(out), 6)->conflict, u"");
  }
}

TEST(EnrollSync, TheCompanyNameGoesToTheClocksOnlyWhenEdited) {
  struct Case {
    const char* what;
    std::function<void(EnrollWorkbook&)> edit;
    std::u16string companies[2];
  };
  const Case cases[] = {
      {"unedited", [](EnrollWorkbook&) {}, {u"Acme", u"Beta"}},
      {"edited", [](EnrollWorkbook& s) { s.company = u"Gamma"; }, {u"Gamma", u"Gamma"}},
      {"unrecorded, one clock's name", [](EnrollWorkbook& s) { s.writtenCompany.reset(), s.company = u"Beta"; },
       {u"Acme", u"Beta"}},
      {"unrecorded, a new name", [](EnrollWorkbook& s) { s.writtenCompany.reset(), s.company = u"Gamma"; },
       {u"Gamma", u"Gamma"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConflictNode node;
    EnrollWorkbook sheet = Node::asRead(node.merge(nullptr));
    EXPECT_EQ(sheet.company, u"Acme");
    c.edit(sheet);
    const EnrollWorkbook out = node.merge(&sheet);
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(cd::getText(node.working[k].settings.data() + cd::settings::kCompanyName, cd::settings::kCompanyNameLength),
                c.companies[k]);
      // `company` in the result is true exactly when that clock's company name changed.
      EXPECT_EQ(node.result.clocks[k].company, c.companies[k] != (k == 0 ? u"Acme" : u"Beta"));
    }
    EXPECT_EQ(out.company, c.companies[0]);
    // The company names differ in every case, so the first note always names the difference.
    EXPECT_NE(node.result.notes.at(0).find(u"different company names: 'Acme' on time clock 'clock A'"), std::u16string::npos);
  }
}

TEST(EnrollSync, AnEditReachesAClockThatKeepsTheEmployeeWithoutListingIt) {
  // Employee 5 was put on clock B after the download: its row lists
  // machine 1 only, so clock B keeps it, and takes the new name too.
  ConflictNode node;
  EnrollWorkbook sheet = Node::asRead(node.merge(nullptr));
  find(sheet, 5)->machines = {1};
  // The written list shows machine 1 only, so clock B keeps employee 5 rather than removing it.
  sheet.written[5] = {1};
  find(sheet, 5)->name = u"Mei";
  node.merge(&sheet);
  EXPECT_EQ(nameOn(node.working[1], 5), u"Mei");
  EXPECT_EQ(node.result.clocks[1].updated, (std::vector<std::uint32_t>{5}));
  EXPECT_TRUE(node.result.clocks[1].removed.empty());
}

}  // namespace
