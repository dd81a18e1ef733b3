// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/enroll_sync.h"

#include <algorithm>
#include <bit>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/exceptions.h"
#include "base/texts.h"
#include "clockdata/clock_tables.h"
#include "engine/readers/upload_failure.h"
#include "operations/outcome_texts.h"
#include "operations/upload.h"

namespace operations {

namespace cd = clockdata;

namespace {

using cd::ClockTables;

// Never returns: the workbook problem becomes an InfoException that names the workbook, the place
// in it and what is wrong.
[[noreturn]] void refuse(const std::u16string& fileName, const std::u16string& place, const std::u16string& what) {
  throw InfoException(workbookProblemMessage(fileName, place, what));
}

std::u16string clockText(const EnrollClock& clock, std::uint32_t machine) {
  return enrollClockText(clock.name, machine);
}

// The clock's privilege code 1 is a manager and 2 a super manager; any other code, 0 included,
// reads as an employee.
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

engine::EnrollShown valuesOf(const ClockTables& t, std::size_t slot) {
  return {t.name(slot), t.department(slot), privilegeOf(t.status(slot))};
}

// Indexed by the enum's value, so kPrivilegeTexts must list the privileges in the enum's order.
std::u16string privilegeText(engine::Privilege privilege) {
  return engine::kPrivilegeTexts[static_cast<std::size_t>(privilege)];
}

// Which of a row's fields the user changed in the sheet: only those go to
// the clocks, because a row shows one clock's values even where the clocks
// differ.
struct Edits {
  // Which fields count as edited decides what applyEdits writes over the clock's own values.
  bool name = false;
  bool department = false;
  bool privilege = false;
  // Nothing recorded what the row showed: a field counts as edited only
  // when no clock holding the employee has its value.
  bool guessed = false;
  // Every field edited and nothing guessed: used for an employee no clock holds yet, whose row is
  // the only source of its fields.
  static Edits all() { return {true, true, true, false}; }
};

// The edited fields of a row on a clock's record; true when the record
// changed.
bool applyEdits(ClockTables& t, std::size_t slot, const engine::EnrollEmployee& e, const Edits& edits) {
  // An unedited field takes the clock's own value, so only edited fields can differ. For example,
  // with only the name edited, a row "Ann" and a clock holding "Anna" in "Sales" give the clock
  // "Ann" and keep "Sales".
  bool changed = false;
  const engine::EnrollShown held = valuesOf(t, slot);
  const std::u16string& name = edits.name ? e.name : held.name;
  const std::u16string& department = edits.department ? e.department : held.department;
  // setName writes the name and the department together, so a change to either one rewrites both
  // with the chosen values.
  if (name != held.name || department != held.department) {
    t.setName(slot, name, department);
    changed = true;
  }
  if (edits.privilege && held.privilege != e.privilege) {
    t.setPrivilege(slot, static_cast<unsigned>(e.privilege));
    changed = true;
  }
  return changed;
}

// The fields the clocks holding one employee disagree on, each with every
// holder's value, in clock order; settled as the run leaves them.
std::vector<FieldDisagreement> differencesOf(const std::vector<EnrollClock>& clocks,
                                             const std::vector<ClockTables>& tables, std::uint32_t id) {
  // Each entry pairs a clock's index with what that clock shows for the employee; only clocks
  // whose tables have a slot for the ID take part.
  std::vector<std::pair<std::size_t, engine::EnrollShown>> held;
  for (std::size_t k = 0; k < tables.size(); ++k)
    if (const std::optional<std::size_t> slot = tables[k].slotOf(id)) held.emplace_back(k, valuesOf(tables[k], *slot));
  std::vector<FieldDisagreement> d;
  // Compares every holder with the first one. At the first difference it records every holder's
  // value and stops, so each field appears at most once, and one holder or none never gives a
  // disagreement.
  auto field = [&](FieldDisagreement::Field which, auto value) {
    for (const auto& h : held)
      if (value(h.second) != value(held.front().second)) {
        FieldDisagreement f;
        f.field = which;
        for (const auto& each : held)
          f.holders.push_back({clocks[each.first].name, tables[each.first].machine(), value(each.second)});
        d.push_back(std::move(f));
        return;
      }
  };
  field(FieldDisagreement::kName, [](const engine::EnrollShown& v) { return v.name; });
  field(FieldDisagreement::kDepartment, [](const engine::EnrollShown& v) { return v.department; });
  field(FieldDisagreement::kPrivilege, [](const engine::EnrollShown& v) { return privilegeText(v.privilege); });
  return d;
}

// Holds a working table per clock, with tables[k] belonging to clocks[k]. The tables wrap each
// clock's working data, which the write phase sends. clocks, fileName and result are held by
// reference and must outlive the Merge.
struct Merge {
  const std::vector<EnrollClock>& clocks;
  const std::u16string& fileName;
  EnrollSyncResult& result;
  std::vector<ClockTables> tables;

  Merge(const std::vector<EnrollClock>& c, const std::u16string& f, EnrollSyncResult& r)
      : clocks(c), fileName(f), result(r) {
    for (const EnrollClock& clock : clocks) tables.emplace_back(*clock.working);
  }

  // Throws through refuse, naming clock k by its name and machine number and giving the subject
  // and the limit it reached.
  [[noreturn]] void cannotHold(std::size_t k, EnrollShortage what, std::uint64_t subject, std::uint64_t most) {
    refuse(fileName, clockText(clocks[k], tables[k].machine()), shortageText(what, subject, most));
  }

  // Copies employee e from clock `from` (nullptr: a new employee without
  // credentials, which takes every field of its row) onto clock k; the
  // row's edited fields apply to the copy.
  void add(std::size_t k, const engine::EnrollEmployee& e, const Edits& edits, const ClockTables* from,
           std::optional<std::size_t> fromSlot) {
    ClockTables& to = tables[k];
    // face: the source holds a face for the employee. faceGoes: the target clock also keeps faces,
    // so the copy needs a slot that can take one.
    const bool face = from != nullptr && from->hasFace(*fromSlot);
    const bool faceGoes = face && to.hasFaces();
    const std::optional<std::size_t> slot = to.freeSlot(faceGoes);
    if (!slot) {
      // When no face slot is left but a plain user slot is, the shortage is reported as faces
      // rather than users. For example, a clock with free user slots but no free face slot gives
      // kFace with its face slot count.
      if (faceGoes && to.freeSlot(false)) cannotHold(k, EnrollShortage::kFace, e.id, to.faceSlots());
      cannotHold(k, EnrollShortage::kUser, e.id, to.data().userSlots());
    }
    // A new employee has no credentials to copy: it gets the ID and every field of its row.
    if (from == nullptr) {
      to.addUser(*slot, e.id);
      applyEdits(to, *slot, e, Edits::all());
      return;
    }
    // Each copied fingerprint is counted in the clock's result, and the first one the target
    // cannot store aborts the whole run.
    to.copyUser(*slot, *from, *fromSlot);
    for (const auto& [finger, entry] : from->fingerprintsOf(*fromSlot)) {
      if (!to.addFingerprint(*slot, finger, from->fingerprint(entry)))
        cannotHold(k, EnrollShortage::kFingerprints, e.id, to.fingerprintEntries());
      ++result.clocks[k].fingerprintsCopied;
    }
    if (faceGoes) {
      if (!to.addFace(*slot, from->face(*fromSlot))) cannotHold(k, EnrollShortage::kFace, e.id, to.faceEntries());
      ++result.clocks[k].facesCopied;
    } else if (face) {
      to.dropFace(*slot);
      result.notes.push_back(faceNotCopiedNote(e.id, clockText(clocks[k], to.machine())));
    }
    // The edits are applied last so that the row's edited fields override what copyUser brought
    // from the source.
    to.copySchedule(*slot, *from, *fromSlot);
    applyEdits(to, *slot, e, edits);
  }

  // The row of the workbook for an employee as the clocks now hold it.
  engine::EnrollEmployee row(std::uint32_t id, const engine::EnrollEmployee* listed,
                             const std::vector<std::uint8_t>& unreached) const {
    // Fields the clocks do not hold, such as those of the listed row, carry over; the machine list
    // is rebuilt from the clocks.
    engine::EnrollEmployee r;
    if (listed != nullptr) r = *listed;
    r.id = id;
    r.machines.clear();
    bool first = true;
    for (const ClockTables& t : tables) {
      const std::optional<std::size_t> slot = t.slotOf(id);
      if (!slot) continue;
      // Only machine numbers 1..255 fit the row's byte-sized list; any clock holding the employee
      // adds its number, even after the first.
      if (t.machine() >= 1 && t.machine() <= 255) r.machines.push_back(static_cast<std::uint8_t>(t.machine()));
      if (!first) continue;
      first = false;
      const std::uint32_t status = t.status(*slot);
      const std::uint32_t enrolled = cd::user::enrollmentWord(status);
      r.name = t.name(*slot);
      r.department = t.department(*slot);
      r.privilege = privilegeOf(status);
      // The low ten bits of the enrollment word are fingerprints, and bits 10, 11 and 12 are
      // password, card and face. For example, 0x1403 gives 2 fingerprints, a password, no card and
      // a face.
      r.fingerprints = static_cast<unsigned>(std::popcount(enrolled & 0x3FFu));
      r.password = (enrolled & 1u << 10) != 0;
      r.card = (enrolled & 1u << 11) != 0;
      r.face = (enrolled & 1u << 12) != 0;
    }
    // No clock holds the employee: the row keeps its listed fields but claims no credentials.
    if (first) r.face = r.card = r.password = false, r.fingerprints = 0;
    const std::vector<FieldDisagreement> d = differencesOf(clocks, tables, id);
    r.conflict = d.empty() ? std::u16string() : disagreementCell(d);
    // Machines of clocks this run did not reach are kept, so a row does not lose them while those
    // clocks are offline. The list is then sorted, deduplicated and cut to kEnrollMaxMachines.
    for (std::uint8_t m : unreached) r.machines.push_back(m);
    std::sort(r.machines.begin(), r.machines.end());
    r.machines.erase(std::unique(r.machines.begin(), r.machines.end()), r.machines.end());
    if (r.machines.size() > engine::kEnrollMaxMachines) r.machines.resize(engine::kEnrollMaxMachines);
    return r;
  }

  // One line of the result for an employee the clocks disagree on: who
  // holds what, and whether the sheet's edit settles it.
  std::u16string conflictNote(std::uint32_t id, std::vector<FieldDisagreement> d, const engine::EnrollEmployee* row,
                              const Edits& edits) const {
    // edited is indexed by f.field in the order name, department, privilege. A field the row edits
    // is settled by the edit; otherwise a guessed row marks it as guessed. Without a row it stays
    // unsettled.
    for (FieldDisagreement& f : d) {
      const bool edited[] = {edits.name, edits.department, edits.privilege};
      if (row != nullptr && edited[f.field]) {
        f.settled = FieldDisagreement::kEdited;
        f.edited = f.field == FieldDisagreement::kName
                       ? row->name
                       : (f.field == FieldDisagreement::kDepartment ? row->department : privilegeText(row->privilege));
      } else if (row != nullptr && edits.guessed) {
        f.settled = FieldDisagreement::kGuessed;
      }
    }
    return disagreementNote(id, d);
  }

  // Faces and fingerprints are bounded as they are copied; the privileges
  // the sheet gives are counted over the whole clock.
  void checkCapacity(std::size_t k) {
    // Runs after all additions and updates, so the counts cover the clock as it will be written;
    // too many managers or super managers throw before anything is saved.
    ClockTables& t = tables[k];
    std::size_t managers = 0, superManagers = 0;
    for (const auto& [id, slot] : t.slots()) {
      const engine::Privilege privilege = privilegeOf(t.status(slot));
      managers += privilege == engine::Privilege::kManager ? 1 : 0;
      superManagers += privilege == engine::Privilege::kSuperManager ? 1 : 0;
    }
    if (managers > kMaxManagers) cannotHold(k, EnrollShortage::kManagers, managers, kMaxManagers);
    if (superManagers > kMaxSuperManagers)
      cannotHold(k, EnrollShortage::kSuperManagers, superManagers, kMaxSuperManagers);
  }
};

// Machine numbers no fetched clock uses are ignored; the result holds clock indices.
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
  // When the workbook recorded what the row showed, a field is edited exactly when it differs from
  // that record.
  if (const auto shown = sheet.shown.find(e.id); shown != sheet.shown.end())
    return {e.name != shown->second.name, e.department != shown->second.department,
            e.privilege != shown->second.privilege, false};
  std::vector<engine::EnrollShown> held;
  for (const ClockTables& t : tables)
    if (const std::optional<std::size_t> slot = t.slotOf(e.id)) held.push_back(valuesOf(t, *slot));
  if (held.empty()) return Edits::all();
  // Without a record, a field counts as edited only if no holder has the row's value. With clocks
  // holding "Ann" and "Anna", a row "Anna" edits nothing, but "Annie" is an edit.
  auto noneHolds = [&](auto same) { return std::none_of(held.begin(), held.end(), same); };
  return {noneHolds([&](const engine::EnrollShown& v) { return v.name == e.name; }),
          noneHolds([&](const engine::EnrollShown& v) { return v.department == e.department; }),
          noneHolds([&](const engine::EnrollShown& v) { return v.privilege == e.privilege; }), true};
}

}  // namespace

// sheet is null when no workbook was loaded: the clocks are then only read into a fresh workbook,
// and nothing in them changes. allReached: every clock of the run was fetched.
engine::EnrollWorkbook mergeEnrollInfo(const std::vector<EnrollClock>& clocks, const engine::EnrollWorkbook* sheet,
                                       bool allReached, const std::u16string& fileName, EnrollSyncResult& result) {
  // The result is reset first, then gets one entry per clock in clock order, so result.clocks[k]
  // matches clocks[k].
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
      // A failed emplace means an earlier clock already uses the number; shared keeps the first
      // repeat. For example, machines 3, 3, 3 give byMachine {3→0} and shared {3→1}.
      if (!byMachine.emplace(machine, k).second && !shared.count(machine)) shared.emplace(machine, k);
    }
    auto sharedNumber = [&](std::uint32_t machine, std::size_t second) {
      return sharedMachineText(machine, clocks[byMachine[machine]].name, clocks[second].name);
    };
    for (const engine::EnrollEmployee& e : sheet->employees)
      for (std::uint8_t machine : e.machines) {
        // The place encodes the row in the high 16 bits and the column in the low ones, pointing
        // at the row's machine cell.
        const std::u16string cell = cellPlace(std::uint32_t{e.row} * 65536 + engine::kEnrollMachineColumn);
        if (const auto s = shared.find(machine); s != shared.end())
          refuse(fileName, cell, sharedNumber(machine, s->second));
        // An unknown number is an error only when every clock was reached; otherwise it may belong
        // to a clock this run did not fetch.
        if (allReached && !byMachine.count(machine))
          refuse(fileName, cell, unknownMachineText(machine));
      }
    // Two clocks sharing a number no row lists still make the workbook's
    // machine lists ambiguous.
    if (const auto s = shared.begin(); s != shared.end())
      refuse(fileName, clockText(clocks[s->second], s->first), sharedNumber(s->first, s->second));

    for (const engine::EnrollEmployee& e : sheet->employees) {
      // Edits are worked out before any table changes, so the guesses compare the row with the
      // clocks as fetched.
      edits[e.id] = editsOf(e, *sheet, m.tables);
      rows[e.id] = &e;
    }
  }

  // The company name, like a row's fields, goes to the clocks only when
  // the user edited it.
  std::vector<std::u16string> companies;
  for (const ClockTables& t : m.tables) companies.push_back(t.companyName());
  bool companyEdited = false;
  if (sheet != nullptr)
    companyEdited = sheet->writtenCompany
                        ? sheet->company != *sheet->writtenCompany
                        : std::find(companies.begin(), companies.end(), sheet->company) == companies.end();
  // companies is empty only when there are no clocks; then the sheet's name, or nothing, is used.
  if (companyEdited || companies.empty()) out.company = sheet != nullptr ? sheet->company : std::u16string();
  else out.company = companies.front();
  // not_equal_to finds two neighbouring clocks whose company names differ, which means that not
  // all of them agree.
  if (std::adjacent_find(companies.begin(), companies.end(), std::not_equal_to<>()) != companies.end()) {
    std::vector<std::pair<std::u16string, std::u16string>> holders;
    for (std::size_t k = 0; k < clocks.size(); ++k)
      holders.emplace_back(clockText(clocks[k], m.tables[k].machine()), companies[k]);
    result.notes.push_back(companyNamesNote(holders, companyEdited ? &out.company : nullptr));
  }
  // Employees the clocks disagree on are named, not settled by the sheet.
  std::set<std::uint32_t> ids;
  for (const ClockTables& t : m.tables)
    for (const auto& [id, slot] : t.slots()) ids.insert(id);
  // Disagreements are noted before the sheet changes anything, so each note shows what the clocks
  // held when fetched.
  for (std::uint32_t id : ids) {
    std::vector<FieldDisagreement> d = differencesOf(clocks, m.tables, id);
    if (d.empty()) continue;
    const auto row = rows.find(id);
    result.notes.push_back(row == rows.end() ? m.conflictNote(id, std::move(d), nullptr, Edits{})
                                             : m.conflictNote(id, std::move(d), row->second, edits.at(id)));
  }

  if (sheet != nullptr) {
    // True when the workbook's record of the clocks it wrote for this employee includes this
    // clock's machine number. A clock not listed now is therefore one the user took the employee
    // off.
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
      // The source is fixed before this row's additions, as the first clock that already held the
      // employee; a clock added while the row is handled never becomes the source.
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
        // Only the source's credentials are copied. Any other holder whose credentials differ is
        // noted once for the employee, across all clocks it is added to.
        for (std::size_t other = 0; other < clocks.size(); ++other) {
          const std::optional<std::size_t> otherSlot = m.tables[other].slotOf(e.id);
          if (other == *source || !otherSlot || conflictNoted.count(e.id) ||
              from.sameCredentials(fromSlot, m.tables[other], *otherSlot))
            continue;
          conflictNoted.insert(e.id);
          result.notes.push_back(otherCredentialsNote(e.id, clockText(clocks[other], m.tables[other].machine()),
                                                      clockText(clocks[*source], from.machine())));
        }
        m.add(k, e, edited, &from, fromSlot);
        result.clocks[k].added.push_back(e.id);
      }
    }
    // Runs after every row's additions, so a moved employee has already been copied from the clock
    // it now leaves.
    for (const engine::EnrollEmployee& e : sheet->employees) {
      const std::set<std::size_t> wanted = wantedClocks(e, byMachine);
      const bool remembered = sheet->written.count(e.id) != 0;
      for (std::size_t k = 0; k < clocks.size(); ++k) {
        if (wanted.count(k) || !m.tables[k].slotOf(e.id)) continue;
        // With no record of where the workbook wrote the employee, a clock not listed keeps it and
        // only a note is made; removal needs that record.
        if (!remembered) {
          result.notes.push_back(notRemovedNote(e.id, clockText(clocks[k], m.tables[k].machine())));
        } else if (leaves(e, k)) {
          m.tables[k].removeUser(e.id);
          result.clocks[k].removed.push_back(e.id);
        }
      }
    }
    // Capacity is checked per clock after all changes. The company name goes only to clocks whose
    // name differs from the chosen one.
    for (std::size_t k = 0; k < clocks.size(); ++k) {
      m.checkCapacity(k);
      if (companyEdited && companies[k] != out.company) {
        m.tables[k].setCompanyName(out.company);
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
      // Machines the row lists that no fetched clock uses go to row as unreached, so they survive
      // the rebuild of the machine list.
      std::vector<std::uint8_t> unreached;
      for (std::uint8_t machine : e.machines)
        if (!reached.count(machine)) unreached.push_back(machine);
      out.employees.push_back(m.row(e.id, &e, unreached));
    }
  // The std::set gives the employees outside the sheet in ascending ID order.
  std::set<std::uint32_t> others;
  for (const ClockTables& t : m.tables)
    for (const auto& [id, slot] : t.slots())
      if (!listed.count(id)) others.insert(id);
  for (std::uint32_t id : others) out.employees.push_back(m.row(id, nullptr, {}));
  return out;
}

}  // namespace operations

namespace operations {

// sink, when given, receives the merge result after the group entry runs, for the caller to read.
DownloadPlan enrollInfoPlan(std::shared_ptr<EnrollSyncResult> sink) {
  // The merge's result stays with the plan so that the question before the
  // write phase can show it.
  auto merged = std::make_shared<EnrollSyncResult>();
  ReportItem item;
  item.fileName = base::text::kEnrollInfoFile;
  item.fileFlags = file_flag::kLoad | file_flag::kSave;
  item.group = [sink, merged](engine::Session& session, engine::EmbeddedFileSystem& fs,
                              std::vector<FetchedClock>& fetched, bool allReached) -> int {
    // Returning 0 with no fetched clocks leaves "work_file" untouched.
    if (fetched.empty()) return 0;  // no clock reached: the workbook stays as it is
    const std::u16string fileName = base::loadText(base::text::kEnrollInfoFile);
    engine::EnrollWorkbook sheet;
    // "work_file" exists only when the kLoad flag found an existing workbook. Without one the
    // merge gets no sheet, and the workbook is built from the clocks alone.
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
  // Schedules, fingerprints and faces are fetched because copying an employee carries them. The
  // plan asks questions, as it is not unattended, and writes the changed data back to the clocks.
  return DownloadPlan{data_flag::kSchedule | data_flag::kFingerprints | data_flag::kFaces, {item}, false, true};
}

}  // namespace operations
