// SPDX-License-Identifier: GPL-3.0-or-later
// The EnrollInfo button over two simulated clocks: the first run writes the
// workbook, an edited workbook synchronizes the clocks, and the clocks'
// memory shows what arrived. The generated clocks share user IDs with
// different names, departments and privileges, as two clocks enrolled
// separately do: an unedited workbook must leave every clock alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <fstream>
#include <map>
#include <sstream>

#include "base/utf.h"
#include "device/protocol.h"
#include "engine/xls_probe.h"
#include "operations/enroll_sync.h"
#include "operations/outcome_texts.h"
#include "operations/report_fixture.h"

namespace {

namespace cd = clockdata;
using namespace report_testing;

// Unique IDs of the two simulated clocks; the confirmation test checks the planned clocks'
// unique_id against kSecond.
constexpr std::uint64_t kFirst = 0x00006400'00000001ull;
constexpr std::uint64_t kSecond = 0x00006400'00000002ull;

// The commands counted as sending employee data. writes() sums them, so a zero total means no user
// record, attribute, schedule, fingerprint or face reached that clock; settings writes are counted
// separately in the tests.
const std::uint16_t kWrites[] = {device::cmd::kWriteUsers,      device::cmd::kWriteUserAttributes,
                                 device::cmd::kWriteSchedule,   device::cmd::kWriteFingerprintIndex,
                                 device::cmd::kWriteFingerprint, device::cmd::kWriteFace,
                                 device::cmd::kWriteFaceIndex};

// One employee as a clock's memory holds it.
struct Held {
  // Index of the matching entry in the users block; fingerprint and face index entries refer to
  // employees by this slot number.
  std::size_t slot = 0;
  std::vector<std::uint8_t> user, attributes, face;
  // Keyed by the finger byte of the index entry, not by index position, so templates stored at
  // different positions on two clocks still compare equal.
  std::map<unsigned, std::vector<std::uint8_t>> fingerprints;  // by finger
};

// Scans the users block for the first slot whose ID matches and copies that slot's user bytes,
// attribute bytes, fingerprints and face; returns nullopt if no slot holds the ID.
std::optional<Held> held(clocksim::Clock& clock, std::uint32_t id) {
  // The clock's mutex is held for the whole copy, so all blocks are read in one consistent state.
  std::lock_guard lock(clock.mutex());
  const std::uint8_t* users = clock.block(device::kUsersBlock);
  for (std::size_t slot = 0; slot < cd::kUserCapacity; ++slot) {
    const std::uint8_t* u = users + slot * cd::kUserSlotSize;
    if (cd::user::id(u) != id) continue;
    Held h;
    h.slot = slot;
    h.user.assign(u, u + cd::kUserSlotSize);
    const std::uint8_t* a = clock.block(device::kUserAttributesBlock) + slot * cd::kUserNameSize;
    h.attributes.assign(a, a + cd::kUserNameSize);
    const std::uint8_t* index = clock.block(device::kFingerprintIndexBlock);
    for (std::size_t i = 0; i < clock.layout().block(device::kFingerprintIndexBlock).capacity; ++i) {
      const std::uint8_t* e = index + 4 * i;
      // Each index entry is 4 bytes: byte 0 is zero when the entry is free, byte 1 is the finger,
      // bytes 2–3 the owning slot. The template sits at the same position i in the templates
      // block.
      if (e[0] == 0 || cd::getU16(e + 2) != slot) continue;
      const std::uint8_t* t = clock.block(device::kFingerprintTemplatesBlock) + i * cd::kFingerprintTemplateSize;
      h.fingerprints[e[1]].assign(t, t + cd::kFingerprintTemplateSize);
    }
    const std::uint8_t* faceIndex = clock.block(device::kFaceIndexBlock);
    for (std::size_t i = 0; i < clock.layout().block(device::kFaceIndexBlock).capacity; ++i)
      if (faceIndex[4 * i] != 0 && cd::getU16(faceIndex + 4 * i + 2) == slot) {
        // Unlike fingerprints, the face template is addressed by the user's slot rather than by
        // the index position i.
        const std::uint8_t* f = clock.block(device::kFaceTemplatesBlock) + slot * cd::kFaceTemplateSize;
        h.face.assign(f, f + cd::kFaceTemplateSize);
      }
    return h;
  }
  return std::nullopt;
}

// An employee of the first clock that the second lacks, with a face.
std::uint32_t onlyOnFirst(Fixture& f) {
  // Counts down, so it returns the highest qualifying ID; IDs above 200 are never tried, and 0
  // means none was found, which callers assert against.
  for (std::uint32_t id = 200; id > 0; --id) {
    const auto h = held(*f.clocks[0], id);
    if (h && !h->face.empty() && !held(*f.clocks[1], id)) return id;
  }
  return 0;
}

// Reads text at byte offset `at` of an attributes record; offset 2 is used as the name and offset
// 10 as the department.
std::u16string text(const std::vector<std::uint8_t>& attributes, std::size_t at) {
  return cd::getText(attributes.data() + at, 4);
}

// The sheet as a user leaves it: one row per employee given, each with its
// machine list and the list remembered from the download.
struct Row {
  std::uint32_t id;
  // The machine list the user leaves in column 3, e.g. u"1, 2".
  std::u16string machines;
  // The list from the download, written into column 11 as "id:list"; comparing it with `machines`
  // shows which clocks were added or dropped.
  std::u16string remembered;
  // Empty name and department are left out of the sheet entirely, not written as empty cells.
  std::u16string name = u"";
  std::u16string privilege = u"员工";
  std::u16string department = u"";
};

// The row that leaves an employee's name, department and privilege as the
// clock holds them.
Row rowOf(const Held& h, std::u16string machines, std::u16string remembered) {
  // The stored privilege is clamped to 2, so a value of 3 gives min(2, 3) = 2 and maps to 超级管理员
  // like 2 does.
  const char16_t* const privileges[] = {u"员工", u"管理员", u"超级管理员"};
  return Row{cd::user::id(h.user.data()), std::move(machines), std::move(remembered), text(h.attributes, 2),
             privileges[std::min(2u, cd::user::privilege(cd::getU32(h.user.data() + 4)))], text(h.attributes, 10)};
}

// Builds a sheet with the marker text in cell (0,0) and the company in (2,2), then one row per Row
// from kEnrollFirstRow on. Columns are 0 ID, 1 name, 2 department, 3 machines, 4 privilege and 11
// the remembered list; for ID 42 with remembered "1", column 11 holds "42:1".
engine_testing::UploadSheetDef sheetOf(const std::vector<Row>& rows) {
  engine_testing::UploadSheetDef s;
  s.text(0, 0, u"dravo_tabro-v1.0");
  s.text(2, 2, u"Acme");
  int r = engine::kEnrollFirstRow;
  for (const Row& row : rows) {
    s.number(r, 0, row.id);
    if (!row.name.empty()) s.text(r, 1, row.name);
    if (!row.department.empty()) s.text(r, 2, row.department);
    s.text(r, 3, row.machines);
    s.text(r, 4, row.privilege);
    s.text(r, 11, base::fromUtf8(std::to_string(row.id)) + u":" + row.remembered);
    ++r;
  }
  return s;
}

struct EnrollFixture : Fixture {
  // kFirst is added with 1 and kSecond with 2: the machine numbers the sheets' machine lists name.
  EnrollFixture() {
    add(kFirst, 1, {}, 60);
    add(kSecond, 2, {}, 5);
  }
  // Creates a fresh result for the plan to fill and runs the operation with optional dry run and
  // confirmation hook. If the operation throws, the exception propagates and no result is
  // returned.
  std::shared_ptr<operations::EnrollSyncResult> run(
      bool dryRun = false,
      std::function<bool(jobs::BasicJob&, const operations::PlannedWrite&)> confirm = nullptr) {
    auto result = std::make_shared<operations::EnrollSyncResult>();
    const operations::DownloadPlan plan = operations::enrollInfoPlan(result);
    ReportContext c = context(plan, plan.writeBack);
    c.dryRun = dryRun;
    c.confirmWrite = std::move(confirm);
    TestJob job;
    runReportOperation(job, c);
    return result;
  }
  std::filesystem::path path() const { return dir.path() / "EnrollInfo.xls"; }
  // Returns the workbook's raw bytes; comparing them before and after a run shows whether the run
  // rewrote the file.
  std::string workbook() {
    std::ifstream in(dir.path() / "EnrollInfo.xls", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::uint64_t writes(std::size_t clock) {
    std::uint64_t n = 0;
    for (std::uint16_t command : kWrites) n += count(*clocks[clock], command);
    return n;
  }
};

TEST(EnrollWorkflow, AnEmployeeAddedToTheSecondClockArrivesThereByteForByte) {
  EnrollFixture f;
  // The first run finds no workbook and creates one from the clocks.
  f.run();  // the first run writes the workbook
  ASSERT_FALSE(f.workbook().empty());
  const std::uint32_t id = onlyOnFirst(f);
  ASSERT_NE(id, 0u);
  // Copied before the second run so the face comparison below shows the first clock's data
  // survived unchanged.
  const Held source = *held(*f.clocks[0], id);

  // Machines "1, 2" against remembered "1" means the employee is to be added to machine 2.
  f.putWorkbook("EnrollInfo.xls", {sheetOf({rowOf(source, u"1, 2", u"1")})});
  f.resetAll();
  const auto result = f.run();
  ASSERT_EQ(result->clocks.size(), 2u);
  EXPECT_EQ(result->clocks[1].added, (std::vector<std::uint32_t>{id}));

  const auto copied = held(*f.clocks[1], id);
  ASSERT_TRUE(copied);
  const auto after = *held(*f.clocks[0], id);
  EXPECT_EQ(copied->user, after.user);
  EXPECT_EQ(copied->attributes, after.attributes);
  EXPECT_EQ(copied->fingerprints, after.fingerprints);
  // Guards against the equality above passing only because both maps are empty.
  EXPECT_FALSE(copied->fingerprints.empty());
  EXPECT_EQ(copied->face, after.face);
  EXPECT_EQ(after.face, source.face);
  EXPECT_EQ(f.writes(0), 0u);  // the sheet left the first clock's record as it was
  EXPECT_EQ(count(*f.clocks[1], device::cmd::kWriteFace), 1u);

  // The rewritten workbook lists the employee on both clocks: running it
  // again sends nothing.
  f.resetAll();
  f.run();
  for (std::size_t k = 0; k < 2; ++k) {
    // On failure, appends each write command's count, as " command:count", to the message.
    EXPECT_EQ(f.writes(k), 0u) << k << [&] {
      std::string s;
      for (std::uint16_t command : kWrites) s += " " + std::to_string(command) + ":" + std::to_string(count(*f.clocks[k], command));
      return s;
    }();
    EXPECT_EQ(count(*f.clocks[k], device::cmd::kWriteSettings), 0u) << k;
  }
}

TEST(EnrollWorkflow, ARemovedMachineNumberRemovesTheEmployeeFromThatClockOnly) {
  EnrollFixture f;
  std::uint32_t both = 0;
  // Picks the lowest ID below 20 enrolled on both clocks.
  for (std::uint32_t id = 1; id < 20 && both == 0; ++id)
    if (held(*f.clocks[0], id) && held(*f.clocks[1], id)) both = id;
  ASSERT_NE(both, 0u);
  const Held kept = *held(*f.clocks[0], both);
  // Remembered "1,2" but machines "1": machine 2 was dropped from the list, so only the second
  // clock should lose the employee.
  f.putWorkbook("EnrollInfo.xls", {sheetOf({rowOf(kept, u"1", u"1,2")})});
  const auto result = f.run();
  EXPECT_EQ(result->clocks[1].removed, (std::vector<std::uint32_t>{both}));
  EXPECT_FALSE(held(*f.clocks[1], both));
  EXPECT_EQ(held(*f.clocks[0], both)->user, kept.user);
}

TEST(EnrollWorkflow, ASheetThatCannotGoToTheClocksWritesNothing) {
  // "1, 3" names a machine that has no clock in this fixture; "1, 2" is valid but comes with five
  // extra super managers on machine 2.
  for (const char16_t* machines : {u"1, 3", u"1, 2"}) {
    SCOPED_TRACE(base::toUtf8(machines));
    EnrollFixture f;
    const std::uint32_t id = onlyOnFirst(f);
    ASSERT_NE(id, 0u);
    // "1, 2" overflows the second clock's super managers instead.
    std::vector<Row> rows{{id, machines, u"1", u"", u"超级管理员"}};
    for (std::uint32_t extra = 1; extra <= 5 && std::u16string(machines) == u"1, 2"; ++extra)
      rows.push_back({90000000 + extra, u"2", u"", u"", u"超级管理员"});
    f.putWorkbook("EnrollInfo.xls", {sheetOf(rows)});
    const std::string before = f.workbook();
    TestJob job;
    auto plan = operations::enrollInfoPlan(nullptr);
    // The whole run is rejected before any clock or the workbook is touched, which the next three
    // checks confirm.
    EXPECT_THROW(runReportOperation(job, f.context(plan, true)), InfoException);
    EXPECT_EQ(f.writes(0) + f.writes(1), 0u);
    EXPECT_EQ(count(*f.clocks[0], device::cmd::kWriteSettings) + count(*f.clocks[1], device::cmd::kWriteSettings), 0u);
    EXPECT_EQ(f.workbook(), before);
  }
}

TEST(EnrollWorkflow, ADryRunOnlyReads) {
  EnrollFixture f;
  const std::uint32_t id = onlyOnFirst(f);
  // Row with the defaults: no name or department and privilege 员工.
  f.putWorkbook("EnrollInfo.xls", {sheetOf({{id, u"1, 2", u"1"}})});
  const std::string before = f.workbook();
  f.resetAll();
  const auto result = f.run(true);
  EXPECT_EQ(result->clocks[1].added, (std::vector<std::uint32_t>{id}));
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(f.writes(k) + count(*f.clocks[k], device::cmd::kWriteSettings), 0u) << k;
    // A dry run still downloads users from each clock to compute the plan.
    EXPECT_GT(count(*f.clocks[k], device::cmd::kReadUsers), 0u) << k;
  }
  EXPECT_FALSE(held(*f.clocks[1], id));
  EXPECT_EQ(f.workbook(), before);
  const auto lines = operations::enrollSummary(*result, true);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[1].find(u"would add 1 (" + base::fromUtf8(std::to_string(id)) + u")"), std::u16string::npos)
      << base::toUtf8(lines[1]);
}

// The workbook's rows as xlrd sees them: ID -> (row, name, notes cell).
struct SheetRow {
  int row;
  // Name from column 1, machines from column 3, notes from column 10.
  std::string name, notes, machines;
};
// Reads the workbook with xlrd and keys rows by the numeric ID in column 0, from kEnrollFirstRow
// on; the ID goes through stod, so "42.0" becomes 42. textAt yields an empty string for missing or
// non-text cells.
std::map<std::uint32_t, SheetRow> sheetRows(const std::filesystem::path& file) {
  const engine_testing::XlrdBook book = engine_testing::readWithXlrd(file);
  EXPECT_EQ(book.error, "");
  std::map<std::uint32_t, SheetRow> rows;
  if (book.sheets.empty()) return rows;
  const auto& cells = book.sheets[0].cells;
  auto textAt = [&](int r, int c) {
    const auto it = cells.find({r, c});
    return it == cells.end() || it->second.type != engine_testing::kXlText ? std::string() : it->second.value;
  };
  for (const auto& [at, cell] : cells)
    if (at.second == 0 && at.first >= engine::kEnrollFirstRow && cell.type == engine_testing::kXlNumber)
      rows[static_cast<std::uint32_t>(std::stod(cell.value))] = {at.first, textAt(at.first, 1), textAt(at.first, 10),
                                                                 textAt(at.first, 3)};
  return rows;
}

// Re-saves the workbook as another program does (xlrd read, xlwt write: the
// "/ENROLL" stream is lost), with cells set to the texts given.
void resave(const std::filesystem::path& file, const std::vector<std::tuple<int, int, std::u16string>>& edits) {
  // Builds a Python dict literal of (row, column) to text. Each text is passed as hex of its UTF-8
  // bytes ("A" becomes "41") and decoded in Python, so no quoting is needed.
  std::string changes = "{";
  for (const auto& [row, column, value] : edits) {
    std::string hex;
    for (unsigned char ch : base::toUtf8(value)) {
      const char digits[] = "0123456789abcdef";
      hex += {digits[ch >> 4], digits[ch & 15]};
    }
    changes += "(" + std::to_string(row) + "," + std::to_string(column) + "): bytes.fromhex('" + hex + "').decode(),";
  }
  changes += "}";
  // The script copies every non-empty cell and replaces edited ones; an edit outside the sheet's
  // existing rows and columns is never written because the loops only cover that range.
  const std::string out = engine_testing::runPython(
      "import sys, xlrd, xlwt\n"
      "edits = " + changes + "\n"
      "sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
      "book = xlwt.Workbook(encoding='utf-8')\n"
      "copy = book.add_sheet(sheet.name)\n"
      "for r in range(sheet.nrows):\n"
      "    for c in range(sheet.ncols):\n"
      "        cell = sheet.cell(r, c)\n"
      "        if (r, c) in edits: copy.write(r, c, edits[(r, c)])\n"
      "        elif cell.ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK): copy.write(r, c, cell.value)\n"
      "book.save(sys.argv[1])\n",
      file);
  // Any Python error text fails the test here.
  EXPECT_EQ(out, "");
}

// The 40 renamed employees of the trial: two clocks enrolled separately
// share IDs with other names, and the workbook shows the first clock's.
TEST(EnrollWorkflow, AnUneditedWorkbookChangesNoClockAndListsTheConflicts) {
  EnrollFixture f;
  // The first run writes the workbook, whose conflict notes are checked below.
  const auto written = f.run();
  std::map<std::uint32_t, SheetRow> rows = sheetRows(f.path());
  std::uint32_t conflicting = 0;
  // Takes the first ID in the sheet that both clocks hold under different names.
  for (const auto& [id, row] : rows)
    if (conflicting == 0 && held(*f.clocks[1], id) &&
        text(held(*f.clocks[0], id)->attributes, 2) != text(held(*f.clocks[1], id)->attributes, 2))
      conflicting = id;
  ASSERT_NE(conflicting, 0u);
  const std::string name0 = base::toUtf8(text(held(*f.clocks[0], conflicting)->attributes, 2));
  const std::string name1 = base::toUtf8(text(held(*f.clocks[1], conflicting)->attributes, 2));
  EXPECT_EQ(rows[conflicting].name, name0);
  const std::string& notes = rows[conflicting].notes;
  // rfind at position 0 checks that the notes start with this text.
  EXPECT_EQ(notes.rfind("※Not the same on every clock: name '" + name0 + "' on machine 1, '" + name1 + "' on machine 2", 0), 0u)
      << notes;
  const std::string conflictNote = "Employee " + std::to_string(conflicting) + " is not the same on every time clock: name '" +
                                   name0 + "' on time clock 'clock' (machine 1), '" + name1 + "' on time clock 'clock' (machine 2)";
  const std::string kept = "; each clock keeps its own until the row is edited.";
  auto noted = [&](const std::vector<std::u16string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::u16string& l) {
      const std::string s = base::toUtf8(l);
      return s.rfind(conflictNote, 0) == 0 && s.ends_with(kept);
    });
  };
  EXPECT_TRUE(noted(operations::enrollSummary(*written, false)));

  const std::string before = f.workbook();
  auto expectNothingSent = [&](const char* what) {
    SCOPED_TRACE(what);
    f.resetAll();
    // The hook fails the test if the run asks for confirmation, since nothing should be planned.
    const auto result = f.run(false, [](jobs::BasicJob&, const operations::PlannedWrite&) -> bool {
      ADD_FAILURE() << "asked although nothing is to be written";
      return false;
    });
    ASSERT_TRUE(result->synchronized);
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_FALSE(result->clocks[k].any()) << k;
      EXPECT_EQ(f.writes(k) + count(*f.clocks[k], device::cmd::kWriteSettings), 0u) << k;
      // Exactly one disable per clock; a write phase would have added another.
      EXPECT_EQ(count(*f.clocks[k], device::cmd::kDisable), 1u) << k;  // the fetch's only
    }
    EXPECT_TRUE(noted(result->notes));
    const auto summary = operations::enrollSummary(*result, false);
    EXPECT_EQ(base::toUtf8(summary.at(0)), "Machine 1 'clock': no change");
    EXPECT_TRUE(noted(summary));
  };
  expectNothingSent("as written");
  // The rewritten workbook carries the same conflict note.
  EXPECT_EQ(sheetRows(f.path())[conflicting].notes, notes);  // the rewritten workbook names it again
  // With no edits this only strips the "/ENROLL" stream, testing that the run then still reads the
  // sheet as unedited.
  resave(f.path(), {});
  expectNothingSent("re-saved without the stream");
}

TEST(EnrollWorkflow, AnEditedFieldGoesToTheClocksAndNothingElse) {
  EnrollFixture f;
  f.run();
  const std::map<std::uint32_t, SheetRow> rows = sheetRows(f.path());
  std::uint32_t conflicting = 0, other = 0, single = 0;
  for (const auto& [id, row] : rows) {
    if (row.notes.find("※") != std::string::npos && row.notes.find("name") != std::string::npos)
      (conflicting == 0 ? conflicting : other) = id;
    if (single == 0 && row.machines == "1") single = id;
  }
  ASSERT_NE(other, 0u);
  ASSERT_NE(single, 0u);
  // Both clocks' records of the untouched conflicting row, to prove the rename reaches only the
  // edited row.
  const Held otherBefore[] = {*held(*f.clocks[0], other), *held(*f.clocks[1], other)};
  const Held singleBefore = *held(*f.clocks[0], single);

  // The new name of a row the clocks disagree on goes to both; a new
  // department of a row on one clock goes there alone.
  resave(f.path(), {{rows.at(conflicting).row, 1, u"改名"}, {rows.at(single).row, 2, u"新部门"}});
  f.resetAll();
  const auto result = f.run();
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const Held now = *held(*f.clocks[k], conflicting);
    EXPECT_EQ(text(now.attributes, 2), u"改名");
    EXPECT_EQ(held(*f.clocks[k], other)->attributes, otherBefore[k].attributes);
    EXPECT_EQ(held(*f.clocks[k], other)->user, otherBefore[k].user);
  }
  const Held singleNow = *held(*f.clocks[0], single);
  EXPECT_EQ(text(singleNow.attributes, 10), u"新部门");
  EXPECT_EQ(text(singleNow.attributes, 2), text(singleBefore.attributes, 2));
  EXPECT_EQ(singleNow.user, singleBefore.user);
  // Updated IDs are listed in ascending order, hence min then max.
  EXPECT_EQ(result->clocks[0].updated, (std::vector<std::uint32_t>{std::min(conflicting, single), std::max(conflicting, single)}));
  EXPECT_EQ(result->clocks[1].updated, (std::vector<std::uint32_t>{conflicting}));
  EXPECT_EQ(count(*f.clocks[1], device::cmd::kWriteSettings), 0u);
}

TEST(EnrollWorkflow, TheQuestionBeforeWritingCanStopTheRun) {
  EnrollFixture f;
  f.run();
  const std::uint32_t id = onlyOnFirst(f);
  const auto rows = sheetRows(f.path());
  // Changes the machine list of a first-clock-only employee to both machines.
  resave(f.path(), {{rows.at(id).row, 3, u"1, 2"}});
  const std::string edited = f.workbook();
  // The planned clocks point into the run's context: keep their IDs.
  std::vector<operations::PlannedWrite> asked;
  std::vector<std::vector<std::uint64_t>> askedIds;
  auto answer = [&](bool yes) {
    // Each call records the plan and the IDs of its clocks, then answers with `yes`.
    return [&asked, &askedIds, yes](jobs::BasicJob&, const operations::PlannedWrite& planned) {
      asked.push_back(planned);
      askedIds.emplace_back();
      for (const auto* clock : planned.clocks) askedIds.back().push_back(clock->unique_id);
      return yes;
    };
  };
  f.resetAll();
  // Declining cancels the run with CancelException before anything is written.
  EXPECT_THROW(f.run(false, answer(false)), CancelException);
  ASSERT_EQ(asked.size(), 1u);
  // Only the second clock would receive something: the employee.
  EXPECT_EQ(askedIds[0], std::vector<std::uint64_t>{kSecond});
  const std::string line = base::toUtf8(asked[0].summary.at(1));
  EXPECT_NE(line.find("would add 1 (" + std::to_string(id) + ")"), std::string::npos) << line;
  EXPECT_EQ(f.writes(0) + f.writes(1), 0u);
  EXPECT_FALSE(held(*f.clocks[1], id));
  EXPECT_EQ(f.workbook(), edited);

  // Agreeing lets the run write, so the second confirmation is recorded and the workbook is
  // rewritten.
  f.run(false, answer(true));
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(held(*f.clocks[1], id));
  EXPECT_NE(f.workbook(), edited);
}

}  // namespace
