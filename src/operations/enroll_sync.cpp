// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/enroll_sync.h"

#include <algorithm>
#include <bit>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/exceptions.h"
#include "base/format.h"
#include "base/texts.h"
#include "base/utf.h"
#include "engine/readers/upload_failure.h"
#include "operations/upload.h"

namespace operations {

namespace cd = clockdata;

namespace {

constexpr std::size_t kPrivilegeShift = 25;
constexpr std::uint32_t kPrivilegeMask = 7u << kPrivilegeShift;
// A clock keeps the last bytes of a template for itself: templates are
// compared on the rest, as the write phase compares them.
constexpr std::size_t kComparedFingerprint = 1400;

std::u16string tr(const char16_t* english, const char16_t* chinese) {
  return base::uiLanguage() == base::kLangEnglish ? english : chinese;
}

std::u16string number(std::uint64_t v) { return base::toText(static_cast<std::int64_t>(v)); }

[[noreturn]] void refuse(const std::u16string& fileName, const std::u16string& place, const std::u16string& what) {
  throw InfoException(workbookProblemMessage(fileName, place, what));
}

std::u16string clockText(const EnrollClock& clock, std::uint32_t machine) {
  return base::Format(tr(u"time clock '{0}' (machine {1})", u"考勤机“{0}”（机号 {1}）"), clock.name, number(machine));
}

// One clock's tables as the merge changes them.
class ClockTables {
 public:
  explicit ClockTables(TabroDeviceData& data) : data_(data) {
    machine_ = cd::settings::machineNumber(data_.settings.data());
    for (std::size_t slot = 0; slot < data_.userSlots(); ++slot) {
      const std::uint8_t* u = user(slot);
      if (!cd::user::isFree(u)) slots_.emplace(cd::user::id(u), slot);
    }
    fingerprintEntries_ = data_.fingerprintIndex.size() / cd::kIndexEntrySize;
    if (data_.fingerprintTemplates.size() < fingerprintEntries_ * cd::kFingerprintTemplateSize)
      data_.fingerprintTemplates.resize(fingerprintEntries_ * cd::kFingerprintTemplateSize, 0);
    faceEntries_ = data_.faceIndex.size() / cd::kIndexEntrySize;
    faceSlots_ =
        std::min(data_.faceTemplates.size() / cd::kFaceTemplateSize, faceEntries_ == 0 ? 0 : cd::kFaceCapacity);
  }

  std::uint32_t machine() const { return machine_; }
  bool hasFaces() const { return faceSlots_ > 0; }
  std::optional<std::size_t> slotOf(std::uint32_t id) const {
    const auto it = slots_.find(id);
    return it == slots_.end() ? std::nullopt : std::optional<std::size_t>(it->second);
  }
  const std::map<std::uint32_t, std::size_t>& slots() const { return slots_; }

  std::uint8_t* user(std::size_t slot) { return data_.users.data() + slot * cd::kUserSlotSize; }
  const std::uint8_t* user(std::size_t slot) const { return data_.users.data() + slot * cd::kUserSlotSize; }
  std::uint8_t* attributes(std::size_t slot) { return data_.userAttributes.data() + slot * cd::kUserNameSize; }
  const std::uint8_t* attributes(std::size_t slot) const {
    return data_.userAttributes.data() + slot * cd::kUserNameSize;
  }
  std::uint8_t* fingerprintEntry(std::size_t i) { return data_.fingerprintIndex.data() + i * cd::kIndexEntrySize; }
  const std::uint8_t* fingerprintEntry(std::size_t i) const {
    return data_.fingerprintIndex.data() + i * cd::kIndexEntrySize;
  }
  std::uint8_t* fingerprint(std::size_t i) {
    return data_.fingerprintTemplates.data() + i * cd::kFingerprintTemplateSize;
  }
  const std::uint8_t* fingerprint(std::size_t i) const {
    return data_.fingerprintTemplates.data() + i * cd::kFingerprintTemplateSize;
  }
  std::uint8_t* faceEntry(std::size_t i) { return data_.faceIndex.data() + i * cd::kIndexEntrySize; }
  std::uint8_t* face(std::size_t slot) { return data_.faceTemplates.data() + slot * cd::kFaceTemplateSize; }
  const std::uint8_t* face(std::size_t slot) const {
    return slot < faceSlots_ ? data_.faceTemplates.data() + slot * cd::kFaceTemplateSize : nullptr;
  }
  std::size_t fingerprintEntries() const { return fingerprintEntries_; }
  std::size_t faceEntries() const { return faceEntries_; }
  std::size_t faceSlots() const { return faceSlots_; }
  TabroDeviceData& data() { return data_; }
  const TabroDeviceData& data() const { return data_; }

  // The fingerprint index entries of a slot, by finger.
  std::map<unsigned, std::size_t> fingerprintsOf(std::size_t slot) const {
    std::map<unsigned, std::size_t> found;
    for (std::size_t i = 0; i < fingerprintEntries_; ++i) {
      const std::uint8_t* e = fingerprintEntry(i);
      if (cd::index_entry::used(e) && cd::index_entry::slot(e) == slot) found.emplace(cd::index_entry::finger(e), i);
    }
    return found;
  }
  bool hasFace(std::size_t slot) const {
    return (cd::user::status(user(slot)) & cd::user::kFaceBit) != 0 && face(slot) != nullptr;
  }

  // A face can only live in the slots below the face capacity: an employee
  // without one takes a slot above them while there is one.
  std::optional<std::size_t> freeSlot(bool forFace) const {
    const std::size_t slots = data_.userSlots();
    for (std::size_t k = 0; k < slots; ++k) {
      const std::size_t slot = forFace ? k : (k + faceSlots_) % slots;
      if (forFace && slot >= faceSlots_) break;
      if (cd::user::isFree(user(slot))) return slot;
    }
    return std::nullopt;
  }
  void take(std::uint32_t id, std::size_t slot) { slots_[id] = slot; }
  void release(std::uint32_t id) { slots_.erase(id); }

 private:
  TabroDeviceData& data_;
  std::uint32_t machine_ = 0;
  std::map<std::uint32_t, std::size_t> slots_;
  std::size_t fingerprintEntries_ = 0;
  std::size_t faceEntries_ = 0;
  std::size_t faceSlots_ = 0;
};

engine::Privilege privilegeOf(std::uint32_t status) {
  switch (cd::user::privilege(status)) {
    case 1:
      return engine::Privilege::kManager;
    case 2:
      return engine::Privilege::kSuperManager;
    default:
      return engine::Privilege::kEmployee;
  }
}

// The clock's name record fields, empty without a name record.
std::u16string nameOf(const ClockTables& t, std::size_t slot) {
  return cd::user::hasName(cd::user::status(t.user(slot))) ? cd::user_name::name(t.attributes(slot)) : std::u16string();
}
std::u16string departmentOf(const ClockTables& t, std::size_t slot) {
  return cd::user::hasName(cd::user::status(t.user(slot))) ? cd::user_name::department(t.attributes(slot))
                                                           : std::u16string();
}

engine::EnrollShown valuesOf(const ClockTables& t, std::size_t slot) {
  return {nameOf(t, slot), departmentOf(t, slot), privilegeOf(cd::user::status(t.user(slot)))};
}

// Which of a row's fields the user changed in the sheet: only those go to
// the clocks, because a row shows one clock's values even where the clocks
// differ.
struct Edits {
  bool name = false;
  bool department = false;
  bool privilege = false;
  // Nothing recorded what the row showed: a field counts as edited only
  // when no clock holding the employee has its value.
  bool guessed = false;
  static Edits all() { return {true, true, true, false}; }
};

// The edited fields of a row on a clock's record; true when the record
// changed.
bool applyEdits(ClockTables& t, std::size_t slot, const engine::EnrollEmployee& e, const Edits& edits) {
  bool changed = false;
  std::uint8_t* u = t.user(slot);
  std::uint32_t status = cd::user::status(u);
  const engine::EnrollShown held = valuesOf(t, slot);
  const std::u16string& name = edits.name ? e.name : held.name;
  const std::u16string& department = edits.department ? e.department : held.department;
  if (name != held.name || department != held.department) {
    std::uint8_t* a = t.attributes(slot);
    cd::putText(a + cd::user_name::kName, cd::user_name::kLength, name);
    cd::putText(a + cd::user_name::kDepartment, cd::user_name::kLength, department);
    status |= cd::user::kNameBit;
    changed = true;
  }
  if (edits.privilege && held.privilege != e.privilege) {
    status = (status & ~kPrivilegeMask) | (static_cast<std::uint32_t>(e.privilege) << kPrivilegeShift);
    changed = true;
  }
  cd::putU32(u + 4, status);
  return changed;
}

// The fields the clocks holding one employee disagree on, each with every
// holder's value, in clock order.
struct Differences {
  struct Holder {
    std::size_t clock;
    std::u16string value;
  };
  std::vector<Holder> name, department, privilege;
  bool any() const { return !name.empty() || !department.empty() || !privilege.empty(); }
};

Differences differencesOf(const std::vector<ClockTables>& tables, std::uint32_t id) {
  std::vector<std::pair<std::size_t, engine::EnrollShown>> held;
  for (std::size_t k = 0; k < tables.size(); ++k)
    if (const std::optional<std::size_t> slot = tables[k].slotOf(id)) held.emplace_back(k, valuesOf(tables[k], *slot));
  Differences d;
  auto field = [&](std::vector<Differences::Holder>& out, auto value) {
    for (const auto& h : held)
      if (value(h.second) != value(held.front().second)) {
        for (const auto& each : held) out.push_back({each.first, value(each.second)});
        return;
      }
  };
  field(d.name, [](const engine::EnrollShown& v) { return v.name; });
  field(d.department, [](const engine::EnrollShown& v) { return v.department; });
  field(d.privilege, [](const engine::EnrollShown& v) {
    return std::u16string(engine::kPrivilegeTexts[static_cast<std::size_t>(v.privilege)]);
  });
  return d;
}

std::u16string fieldName(int field) {
  switch (field) {
    case 0: return tr(u"name", u"姓名");
    case 1: return tr(u"department", u"部门");
    default: return tr(u"privilege", u"管理权限");
  }
}

// The notes cell's line for an employee the clocks disagree on, with the
// clocks named by machine number only: the cell is narrow.
std::u16string conflictCell(const Differences& d, const std::vector<ClockTables>& tables) {
  const std::vector<Differences::Holder>* fields[] = {&d.name, &d.department, &d.privilege};
  std::u16string text;
  for (int f = 0; f < 3; ++f) {
    if (fields[f]->empty()) continue;
    std::u16string holders;
    for (const Differences::Holder& h : *fields[f]) {
      if (!holders.empty()) holders += tr(u", ", u"、");
      holders += base::Format(tr(u"'{1}' on machine {0}", u"{0}号机“{1}”"), number(tables[h.clock].machine()), h.value);
    }
    text += (text.empty() ? u"" : tr(u"; ", u"；")) + fieldName(f) + u" " + holders;
  }
  return base::Format(tr(u"Not the same on every clock: {0}; edit the row to make them the same",
                         u"各考勤机不一致：{0}；修改本行即可统一"),
                      text);
}

// A slot's schedule row emptied (no shift on any day); nullptr when the
// schedule was not fetched.
std::uint8_t* clearScheduleRow(TabroDeviceData& d, std::size_t slot) {
  if (d.schedule.size() < cd::kScheduleSize) return nullptr;
  std::uint8_t* row = d.schedule.data() + cd::kScheduleHeaderSize + slot * cd::kScheduleDays;
  std::fill_n(row, cd::kScheduleDays, cd::kNoShift);
  return row;
}

// The schedule row of a copied employee, laid onto the target's base date;
// no shift where the source has no schedule.
void copySchedule(const TabroDeviceData& from, std::size_t fromSlot, TabroDeviceData& to, std::size_t toSlot) {
  std::uint8_t* row = clearScheduleRow(to, toSlot);
  if (row == nullptr || from.schedule.size() < cd::kScheduleSize || !cd::schedule::hasSchedule(from.schedule.data()) ||
      !cd::schedule::hasSchedule(to.schedule.data()))
    return;
  const std::int64_t fromBase = cd::dayNumber(from.schedule[0], from.schedule[1], from.schedule[2]);
  const std::int64_t toBase = cd::dayNumber(to.schedule[0], to.schedule[1], to.schedule[2]);
  const std::uint8_t* source = cd::schedule::row(from.schedule.data(), fromSlot);
  for (std::size_t j = 0; j < cd::kScheduleDays; ++j) {
    const std::int64_t d = toBase + static_cast<std::int64_t>(j) - fromBase;
    if (d >= 0 && d < static_cast<std::int64_t>(cd::kScheduleDays)) row[j] = source[d];
  }
}

struct Merge {
  const std::vector<EnrollClock>& clocks;
  const std::u16string& fileName;
  EnrollSyncResult& result;
  std::vector<ClockTables> tables;

  Merge(const std::vector<EnrollClock>& c, const std::u16string& f, EnrollSyncResult& r)
      : clocks(c), fileName(f), result(r) {
    for (const EnrollClock& clock : clocks) tables.emplace_back(*clock.working);
  }

  [[noreturn]] void cannotHold(std::size_t k, const std::u16string& what) {
    refuse(fileName, clockText(clocks[k], tables[k].machine()), what);
  }

  // Copies employee e from clock `from` (nullptr: a new employee without
  // credentials, which takes every field of its row) onto clock k; the
  // row's edited fields apply to the copy.
  void add(std::size_t k, const engine::EnrollEmployee& e, const Edits& edits, const ClockTables* from,
           std::optional<std::size_t> fromSlot) {
    ClockTables& to = tables[k];
    const bool face = from != nullptr && from->hasFace(*fromSlot);
    const bool faceGoes = face && to.hasFaces();
    const std::optional<std::size_t> slot = to.freeSlot(faceGoes);
    if (!slot) {
      if (faceGoes && to.freeSlot(false))
        cannotHold(k, base::Format(tr(u"no room for the face of employee {0} (at most {1} faces)",
                                      u"员工 {0} 的人脸无法存储（最多 {1} 个人脸）"),
                                   number(e.id), number(to.faceSlots())));
      cannotHold(
          k, base::Format(tr(u"no room for employee {0} (at most {1} users)", u"无法存储员工 {0}（最多 {1} 名用户）"),
                          number(e.id), number(to.data().userSlots())));
    }
    std::uint8_t* u = to.user(*slot);
    std::uint8_t* a = to.attributes(*slot);
    if (from != nullptr) {
      std::copy_n(from->user(*fromSlot), cd::kUserSlotSize, u);
      std::copy_n(from->attributes(*fromSlot), cd::kUserNameSize, a);
    } else {
      std::fill_n(u, cd::kUserSlotSize, 0);
      std::fill_n(a, cd::kUserNameSize, 0);
      cd::putU32(u, e.id);
    }
    to.take(e.id, *slot);
    if (from != nullptr) {
      for (const auto& [finger, entry] : from->fingerprintsOf(*fromSlot)) {
        std::size_t free = 0;
        while (free < to.fingerprintEntries() && cd::index_entry::used(to.fingerprintEntry(free))) ++free;
        if (free == to.fingerprintEntries())
          cannotHold(k, base::Format(tr(u"no room for the fingerprints of employee {0} (at most {1} fingerprints)",
                                        u"员工 {0} 的指纹无法存储（最多 {1} 枚指纹）"),
                                     number(e.id), number(to.fingerprintEntries())));
        std::uint8_t* target = to.fingerprintEntry(free);
        target[0] = 1;
        target[1] = static_cast<std::uint8_t>(finger);
        cd::putU16(target + 2, static_cast<std::uint16_t>(*slot));
        std::copy_n(from->fingerprint(entry), cd::kFingerprintTemplateSize, to.fingerprint(free));
        ++result.clocks[k].fingerprintsCopied;
      }
      if (faceGoes) {
        std::size_t free = 0;
        while (free < to.faceEntries() && cd::index_entry::used(to.faceEntry(free))) ++free;
        if (free == to.faceEntries())
          cannotHold(k, base::Format(tr(u"no room for the face of employee {0} (at most {1} faces)",
                                        u"员工 {0} 的人脸无法存储（最多 {1} 个人脸）"),
                                     number(e.id), number(to.faceEntries())));
        std::uint8_t* target = to.faceEntry(free);
        std::fill_n(target, cd::kIndexEntrySize, 0);
        target[0] = 1;
        cd::putU16(target + 2, static_cast<std::uint16_t>(*slot));
        std::copy_n(from->face(*fromSlot), cd::kFaceTemplateSize, to.face(*slot));
        ++result.clocks[k].facesCopied;
      } else if (face) {
        cd::putU32(u + 4, cd::user::status(u) & ~cd::user::kFaceBit);
        result.notes.push_back(
            base::Format(tr(u"The face of employee {0} was not copied to {1}: it has no face recognition.",
                            u"员工 {0} 的人脸未复制到{1}：该考勤机不支持人脸识别。"),
                         number(e.id), clockText(clocks[k], to.machine())));
      }
      copySchedule(from->data(), *fromSlot, to.data(), *slot);
    } else {
      clearScheduleRow(to.data(), *slot);
    }
    applyEdits(to, *slot, e, from != nullptr ? edits : Edits::all());
  }

  void remove(std::size_t k, std::uint32_t id) {
    ClockTables& t = tables[k];
    const std::size_t slot = *t.slotOf(id);
    std::uint8_t* u = t.user(slot);
    std::fill_n(u, cd::kUserSlotSize, 0);
    cd::putU32(u, cd::kFreeUserId);
    std::fill_n(t.attributes(slot), cd::kUserNameSize, 0);
    for (std::size_t i = 0; i < t.fingerprintEntries(); ++i) {
      std::uint8_t* e = t.fingerprintEntry(i);
      if (cd::index_entry::used(e) && cd::index_entry::slot(e) == slot) std::fill_n(e, cd::kIndexEntrySize, 0);
    }
    for (std::size_t i = 0; i < t.faceEntries(); ++i) {
      std::uint8_t* e = t.faceEntry(i);
      if (cd::index_entry::used(e) && cd::index_entry::slot(e) == slot) std::fill_n(e, cd::kIndexEntrySize, 0);
    }
    clearScheduleRow(t.data(), slot);
    t.release(id);
  }

  // Whether two clocks hold the same credentials for an employee.
  bool sameCredentials(const ClockTables& a, std::size_t slotA, const ClockTables& b, std::size_t slotB) const {
    const std::uint32_t credentialBits = 0x000FFFFFu | cd::user::kPasswordBit | cd::user::kCardBit;
    if ((cd::user::status(a.user(slotA)) & credentialBits) != (cd::user::status(b.user(slotB)) & credentialBits))
      return false;
    const auto fa = a.fingerprintsOf(slotA);
    const auto fb = b.fingerprintsOf(slotB);
    if (fa.size() != fb.size()) return false;
    for (const auto& [finger, entry] : fa) {
      const auto other = fb.find(finger);
      if (other == fb.end() ||
          !std::equal(a.fingerprint(entry), a.fingerprint(entry) + kComparedFingerprint, b.fingerprint(other->second)))
        return false;
    }
    const bool faceA = a.hasFace(slotA), faceB = b.hasFace(slotB);
    if (faceA && faceB) return std::equal(a.face(slotA), a.face(slotA) + cd::kFaceTemplateSize, b.face(slotB));
    return true;
  }

  // The row of the workbook for an employee as the clocks now hold it.
  engine::EnrollEmployee row(std::uint32_t id, const engine::EnrollEmployee* listed,
                             const std::vector<std::uint8_t>& unreached) const {
    engine::EnrollEmployee r;
    if (listed != nullptr) r = *listed;
    r.id = id;
    r.machines.clear();
    bool first = true;
    for (const ClockTables& t : tables) {
      const std::optional<std::size_t> slot = t.slotOf(id);
      if (!slot) continue;
      if (t.machine() >= 1 && t.machine() <= 255) r.machines.push_back(static_cast<std::uint8_t>(t.machine()));
      if (!first) continue;
      first = false;
      const std::uint32_t status = cd::user::status(t.user(*slot));
      const std::uint32_t enrolled = cd::user::enrollmentWord(status);
      r.name = nameOf(t, *slot);
      r.department = departmentOf(t, *slot);
      r.privilege = privilegeOf(status);
      r.fingerprints = static_cast<unsigned>(std::popcount(enrolled & 0x3FFu));
      r.password = (enrolled & 1u << 10) != 0;
      r.card = (enrolled & 1u << 11) != 0;
      r.face = (enrolled & 1u << 12) != 0;
    }
    if (first) r.face = r.card = r.password = false, r.fingerprints = 0;
    const Differences d = differencesOf(tables, id);
    r.conflict = d.any() ? conflictCell(d, tables) : std::u16string();
    for (std::uint8_t m : unreached) r.machines.push_back(m);
    std::sort(r.machines.begin(), r.machines.end());
    r.machines.erase(std::unique(r.machines.begin(), r.machines.end()), r.machines.end());
    if (r.machines.size() > engine::kEnrollMaxMachines) r.machines.resize(engine::kEnrollMaxMachines);
    return r;
  }

  // One line of the result for an employee the clocks disagree on: who
  // holds what, and whether the sheet's edit settles it.
  std::u16string conflictNote(std::uint32_t id, const Differences& d, const engine::EnrollEmployee* row,
                              const Edits& edits) const {
    const std::vector<Differences::Holder>* fields[] = {&d.name, &d.department, &d.privilege};
    const bool edited[] = {edits.name, edits.department, edits.privilege};
    std::vector<std::pair<std::u16string, std::u16string>> clauses;  // who holds what, how it is settled
    for (int f = 0; f < 3; ++f) {
      if (fields[f]->empty()) continue;
      std::u16string holders;
      for (const Differences::Holder& h : *fields[f]) {
        if (!holders.empty()) holders += tr(u", ", u"、");
        holders += base::Format(tr(u"'{0}' on {1}", u"{1}为“{0}”"), h.value,
                                clockText(clocks[h.clock], tables[h.clock].machine()));
      }
      std::u16string settled;
      if (row != nullptr && edited[f]) {
        const std::u16string value =
            f == 0 ? row->name
                   : (f == 1 ? row->department : engine::kPrivilegeTexts[static_cast<std::size_t>(row->privilege)]);
        settled = base::Format(tr(u"the edited '{0}' goes to every clock", u"修改后的“{0}”写入每台考勤机"), value);
      } else if (row != nullptr && edits.guessed) {
        settled = tr(u"each clock keeps its own: the workbook does not record what the row showed, so a value that "
                     u"one clock holds counts as unedited",
                     u"各考勤机保留各自的值：表格未记录写出时的值，与任一考勤机相同的值视为未修改");
      } else {
        settled = tr(u"each clock keeps its own until the row is edited", u"修改该行之前各考勤机保留各自的值");
      }
      clauses.emplace_back(fieldName(f) + u" " + holders, settled);
    }
    // One settlement said once when it holds for every field.
    const bool same = std::all_of(clauses.begin(), clauses.end(),
                                  [&](const auto& c) { return c.second == clauses.front().second; });
    std::u16string text;
    for (const auto& [holders, settled] : clauses)
      text += (text.empty() ? u"" : tr(u"; ", u"；")) + holders + (same ? u"" : tr(u", ", u"，") + settled);
    if (same) text += tr(u"; ", u"；") + clauses.front().second;
    return base::Format(tr(u"Employee {0} is not the same on every time clock: {1}.", u"员工 {0} 在各考勤机上不一致：{1}。"),
                        number(id), text);
  }

  // Faces and fingerprints are bounded as they are copied; the privileges
  // the sheet gives are counted over the whole clock.
  void checkCapacity(std::size_t k) {
    ClockTables& t = tables[k];
    std::size_t managers = 0, superManagers = 0;
    for (const auto& [id, slot] : t.slots()) {
      const std::uint32_t status = cd::user::status(t.user(slot));
      managers += privilegeOf(status) == engine::Privilege::kManager ? 1 : 0;
      superManagers += privilegeOf(status) == engine::Privilege::kSuperManager ? 1 : 0;
    }
    if (managers > kMaxManagers)
      cannotHold(k, base::Format(tr(u"{0} managers (at most {1})", u"{0} 名管理员（最多 {1} 名）"), number(managers),
                                 number(kMaxManagers)));
    if (superManagers > kMaxSuperManagers)
      cannotHold(k, base::Format(tr(u"{0} super managers (at most {1})", u"{0} 名超级管理员（最多 {1} 名）"),
                                 number(superManagers), number(kMaxSuperManagers)));
  }
};

std::set<std::size_t> wantedClocks(const engine::EnrollEmployee& e,
                                   const std::map<std::uint32_t, std::size_t>& byMachine) {
  std::set<std::size_t> wanted;
  for (std::uint8_t machine : e.machines)
    if (const auto it = byMachine.find(machine); it != byMachine.end()) wanted.insert(it->second);
  return wanted;
}

// What the user edited in a row: compared with what the workbook records
// the row showed or, without a record, with every clock holding the
// employee, so that a guess never overwrites a clock the row agrees with.
Edits editsOf(const engine::EnrollEmployee& e, const engine::EnrollWorkbook& sheet,
              const std::vector<ClockTables>& tables) {
  if (const auto shown = sheet.shown.find(e.id); shown != sheet.shown.end())
    return {e.name != shown->second.name, e.department != shown->second.department,
            e.privilege != shown->second.privilege, false};
  std::vector<engine::EnrollShown> held;
  for (const ClockTables& t : tables)
    if (const std::optional<std::size_t> slot = t.slotOf(e.id)) held.push_back(valuesOf(t, *slot));
  if (held.empty()) return Edits::all();
  auto noneHolds = [&](auto same) { return std::none_of(held.begin(), held.end(), same); };
  return {noneHolds([&](const engine::EnrollShown& v) { return v.name == e.name; }),
          noneHolds([&](const engine::EnrollShown& v) { return v.department == e.department; }),
          noneHolds([&](const engine::EnrollShown& v) { return v.privilege == e.privilege; }), true};
}

std::u16string companyOf(const TabroDeviceData& d) {
  return cd::getText(d.settings.data() + cd::settings::kCompanyName, cd::settings::kCompanyNameLength);
}

}  // namespace

engine::EnrollWorkbook mergeEnrollInfo(const std::vector<EnrollClock>& clocks, const engine::EnrollWorkbook* sheet,
                                       bool allReached, const std::u16string& fileName, EnrollSyncResult& result) {
  result = EnrollSyncResult{};
  Merge m(clocks, fileName, result);
  result.synchronized = sheet != nullptr;
  for (std::size_t k = 0; k < clocks.size(); ++k)
    result.clocks.push_back(EnrollClockChanges{clocks[k].name, m.tables[k].machine(), {}, {}, {}, 0, 0});

  engine::EnrollWorkbook out;
  std::set<std::uint32_t> listed;
  std::map<std::uint32_t, Edits> edits;
  std::map<std::uint32_t, const engine::EnrollEmployee*> rows;
  std::map<std::uint32_t, std::size_t> byMachine;  // which clock each machine number means
  if (sheet != nullptr) {
    std::map<std::uint32_t, std::size_t> shared;  // machine number -> the second clock using it
    for (std::size_t k = 0; k < clocks.size(); ++k) {
      const std::uint32_t machine = m.tables[k].machine();
      if (!byMachine.emplace(machine, k).second && !shared.count(machine)) shared.emplace(machine, k);
    }
    auto sharedNumber = [&](std::uint32_t machine, std::size_t second) {
      return base::Format(
          tr(u"machine number {0} belongs to two time clocks, '{1}' and '{2}'; give each its own number",
             u"机号 {0} 同时属于考勤机“{1}”和“{2}”，请为每台考勤机设置不同的机号"),
          number(machine), clocks[byMachine[machine]].name, clocks[second].name);
    };
    for (const engine::EnrollEmployee& e : sheet->employees)
      for (std::uint8_t machine : e.machines) {
        const std::u16string cell = cellPlace(std::uint32_t{e.row} * 65536 + engine::kEnrollMachineColumn);
        if (const auto s = shared.find(machine); s != shared.end())
          refuse(fileName, cell, sharedNumber(machine, s->second));
        if (allReached && !byMachine.count(machine))
          refuse(fileName, cell,
                 base::Format(
                     tr(u"machine number {0} matches no time clock of this node", u"机号 {0} 不属于本节点的任何考勤机"),
                     number(machine)));
      }
    // Two clocks sharing a number no row lists still make the workbook's
    // machine lists ambiguous.
    if (const auto s = shared.begin(); s != shared.end())
      refuse(fileName, clockText(clocks[s->second], s->first), sharedNumber(s->first, s->second));

    for (const engine::EnrollEmployee& e : sheet->employees) {
      edits[e.id] = editsOf(e, *sheet, m.tables);
      rows[e.id] = &e;
    }
  }

  // The company name, like a row's fields, goes to the clocks only when
  // the user edited it.
  std::vector<std::u16string> companies;
  for (const EnrollClock& clock : clocks) companies.push_back(companyOf(*clock.working));
  bool companyEdited = false;
  if (sheet != nullptr)
    companyEdited = sheet->writtenCompany
                        ? sheet->company != *sheet->writtenCompany
                        : std::find(companies.begin(), companies.end(), sheet->company) == companies.end();
  if (companyEdited || companies.empty()) out.company = sheet != nullptr ? sheet->company : std::u16string();
  else out.company = companies.front();
  if (std::adjacent_find(companies.begin(), companies.end(), std::not_equal_to<>()) != companies.end()) {
    std::u16string holders;
    for (std::size_t k = 0; k < clocks.size(); ++k)
      holders += (k == 0 ? u"" : tr(u", ", u"、")) + base::Format(tr(u"'{0}' on {1}", u"{1}为“{0}”"), companies[k],
                                                                  clockText(clocks[k], m.tables[k].machine()));
    const std::u16string settled =
        companyEdited ? base::Format(tr(u"the edited '{0}' goes to every clock", u"修改后的“{0}”写入每台考勤机"),
                                     out.company)
                      : tr(u"each clock keeps its own until the company name is edited",
                           u"修改公司名之前各考勤机保留各自的值");
    result.notes.push_back(base::Format(tr(u"The time clocks have different company names: {0}, {1}.",
                                           u"各考勤机的公司名不一致：{0}，{1}。"),
                                        holders, settled));
  }
  // Employees the clocks disagree on are named, not settled by the sheet.
  std::set<std::uint32_t> ids;
  for (const ClockTables& t : m.tables)
    for (const auto& [id, slot] : t.slots()) ids.insert(id);
  for (std::uint32_t id : ids) {
    const Differences d = differencesOf(m.tables, id);
    if (!d.any()) continue;
    const auto row = rows.find(id);
    result.notes.push_back(row == rows.end() ? m.conflictNote(id, d, nullptr, Edits{})
                                             : m.conflictNote(id, d, row->second, edits.at(id)));
  }

  if (sheet != nullptr) {
    auto leaves = [&](const engine::EnrollEmployee& e, std::size_t k) {
      const auto written = sheet->written.find(e.id);
      return written != sheet->written.end() &&
             std::find(written->second.begin(), written->second.end(), m.tables[k].machine()) != written->second.end();
    };
    // Additions and updates first, removals after them: a moved employee is
    // copied from the clock it leaves.
    std::set<std::uint32_t> conflictNoted;
    for (const engine::EnrollEmployee& e : sheet->employees) {
      listed.insert(e.id);
      const Edits& edited = edits.at(e.id);
      const std::set<std::size_t> wanted = wantedClocks(e, byMachine);
      std::optional<std::size_t> source;
      for (std::size_t k = 0; k < clocks.size() && !source; ++k)
        if (m.tables[k].slotOf(e.id)) source = k;
      for (std::size_t k = 0; k < clocks.size(); ++k) {
        ClockTables& t = m.tables[k];
        const std::optional<std::size_t> slot = t.slotOf(e.id);
        if (!wanted.count(k)) {
          // A clock that keeps the employee without being listed still
          // takes the edits: they are the employee's, not the clock's.
          if (slot && !leaves(e, k) && applyEdits(t, *slot, e, edited)) result.clocks[k].updated.push_back(e.id);
          continue;
        }
        if (slot) {
          if (applyEdits(t, *slot, e, edited)) result.clocks[k].updated.push_back(e.id);
          continue;
        }
        if (!source) {
          m.add(k, e, edited, nullptr, std::nullopt);
          result.clocks[k].added.push_back(e.id);
          continue;
        }
        const ClockTables& from = m.tables[*source];
        const std::size_t fromSlot = *from.slotOf(e.id);
        for (std::size_t other = 0; other < clocks.size(); ++other) {
          const std::optional<std::size_t> otherSlot = m.tables[other].slotOf(e.id);
          if (other == *source || !otherSlot || conflictNoted.count(e.id) ||
              m.sameCredentials(from, fromSlot, m.tables[other], *otherSlot))
            continue;
          conflictNoted.insert(e.id);
          result.notes.push_back(
              base::Format(tr(u"Employee {0} has other credentials on {1}; those of {2} were copied.",
                              u"员工 {0} 在{1}上的登记数据不同；已复制{2}上的数据。"),
                           number(e.id), clockText(clocks[other], m.tables[other].machine()),
                           clockText(clocks[*source], from.machine())));
        }
        m.add(k, e, edited, &from, fromSlot);
        result.clocks[k].added.push_back(e.id);
      }
    }
    for (const engine::EnrollEmployee& e : sheet->employees) {
      const std::set<std::size_t> wanted = wantedClocks(e, byMachine);
      const bool remembered = sheet->written.count(e.id) != 0;
      for (std::size_t k = 0; k < clocks.size(); ++k) {
        if (wanted.count(k) || !m.tables[k].slotOf(e.id)) continue;
        if (!remembered) {
          result.notes.push_back(
              base::Format(tr(u"Employee {0} was kept on {1}: the workbook does not record which machines it "
                              u"listed when it was written, so nothing is removed.",
                              u"员工 {0} 仍保留在{1}上：表格未记录写出时所列的注册机号，因此不做删除。"),
                           number(e.id), clockText(clocks[k], m.tables[k].machine())));
        } else if (leaves(e, k)) {
          m.remove(k, e.id);
          result.clocks[k].removed.push_back(e.id);
        }
      }
    }
    for (std::size_t k = 0; k < clocks.size(); ++k) {
      m.checkCapacity(k);
      if (companyEdited && companies[k] != out.company) {
        cd::putText(clocks[k].working->settings.data() + cd::settings::kCompanyName, cd::settings::kCompanyNameLength,
                    out.company);
        result.clocks[k].company = true;
      }
    }
  }
  // The sheet's rows first, in its order, then every other employee of the
  // clocks by ID.
  std::set<std::uint8_t> reached;
  for (const ClockTables& t : m.tables)
    if (t.machine() >= 1 && t.machine() <= 255) reached.insert(static_cast<std::uint8_t>(t.machine()));
  if (sheet != nullptr)
    for (const engine::EnrollEmployee& e : sheet->employees) {
      std::vector<std::uint8_t> unreached;
      for (std::uint8_t machine : e.machines)
        if (!reached.count(machine)) unreached.push_back(machine);
      out.employees.push_back(m.row(e.id, &e, unreached));
    }
  std::set<std::uint32_t> others;
  for (const ClockTables& t : m.tables)
    for (const auto& [id, slot] : t.slots())
      if (!listed.count(id)) others.insert(id);
  for (std::uint32_t id : others) out.employees.push_back(m.row(id, nullptr, {}));
  return out;
}

}  // namespace operations

namespace operations {

DownloadPlan enrollInfoPlan(std::shared_ptr<EnrollSyncResult> sink) {
  // The merge's result stays with the plan so that the question before the
  // write phase can show it.
  auto merged = std::make_shared<EnrollSyncResult>();
  ReportItem item;
  item.fileName = base::text::kEnrollInfoFile;
  item.fileFlags = file_flag::kLoad | file_flag::kSave;
  item.group = [sink, merged](engine::Session& session, engine::EmbeddedFileSystem& fs,
                              std::vector<FetchedClock>& fetched, bool allReached) -> int {
    if (fetched.empty()) return 0;  // no clock reached: the workbook stays as it is
    const std::u16string fileName = base::loadText(base::text::kEnrollInfoFile);
    engine::EnrollWorkbook sheet;
    const bool edited = fs.exists(u"work_file");
    if (edited) {
      const int code = engine::readEnrollInfo(session, fs, sheet);
      if (code != 0) return code;
    }
    std::vector<EnrollClock> clocks;
    for (FetchedClock& f : fetched) clocks.push_back(EnrollClock{f.record->name, f.fetched, f.working});
    EnrollSyncResult result;
    const engine::EnrollWorkbook rows =
        mergeEnrollInfo(clocks, edited ? &sheet : nullptr, allReached, fileName, result);
    const int code = engine::writeEnrollInfo(session, fs, rows);
    *merged = result;
    if (sink) *sink = std::move(result);
    return code;
  };
  item.plannedSummary = [merged] { return enrollSummary(*merged, true); };
  return DownloadPlan{data_flag::kSchedule | data_flag::kFingerprints | data_flag::kFaces, {item}, false, true};
}

std::vector<std::u16string> enrollSummary(const EnrollSyncResult& result, bool planned) {
  std::vector<std::u16string> lines;
  auto ids = [](const std::vector<std::uint32_t>& list) {
    std::u16string text;
    for (std::size_t i = 0; i < list.size() && i < 10; ++i) text += (i == 0 ? u"" : u", ") + number(list[i]);
    if (list.size() > 10) text += u", …";
    return list.empty() ? std::u16string() : u" (" + text + u")";
  };
  if (!result.synchronized) {
    lines.push_back(tr(u"New employee workbook: no time clock was changed.", u"新建员工信息表：未更改任何考勤机。"));
    lines.insert(lines.end(), result.notes.begin(), result.notes.end());
    return lines;
  }
  for (const EnrollClockChanges& c : result.clocks) {
    std::u16string line = base::Format(tr(u"Machine {0} '{1}': ", u"机号 {0}“{1}”："), number(c.machine), c.clock);
    if (!c.any()) {
      line += tr(u"no change", u"无变化");
    } else {
      const std::u16string changes = planned ? tr(u"would add {0}{1}, update {2}{3}, remove {4}{5}",
                                                  u"将添加 {0} 人{1}，更新 {2} 人{3}，删除 {4} 人{5}")
                                             : tr(u"added {0}{1}, updated {2}{3}, removed {4}{5}",
                                                  u"已添加 {0} 人{1}，更新 {2} 人{3}，删除 {4} 人{5}");
      line += base::Format(changes, number(c.added.size()), ids(c.added), number(c.updated.size()), ids(c.updated),
                           number(c.removed.size()), ids(c.removed));
      const std::u16string copies =
          planned
              ? tr(u"; fingerprint templates to copy: {0}, faces to copy: {1}", u"；将复制指纹模板 {0} 枚、人脸 {1} 个")
              : tr(u"; fingerprint templates copied: {0}, faces copied: {1}", u"；已复制指纹模板 {0} 枚、人脸 {1} 个");
      if (c.fingerprintsCopied + c.facesCopied > 0)
        line += base::Format(copies, number(c.fingerprintsCopied), number(c.facesCopied));
      if (c.company)
        line += planned ? tr(u"; company name to set", u"；将设置公司名") : tr(u"; company name set", u"；已设置公司名");
    }
    lines.push_back(line);
  }
  lines.insert(lines.end(), result.notes.begin(), result.notes.end());
  return lines;
}

}  // namespace operations
