// SPDX-License-Identifier: GPL-3.0-or-later
// The archive's store: each record kept once however often it is fetched,
// the punches read back with their employees and clocks, files of earlier
// versions opened and foreign ones refused, and the backup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/texts.h"
#include "base/utf.h"
#include "backends.h"
#include "support.h"
#include "support/temp_dir.h"

namespace {

using archive_testing::Attendance;
using archive_testing::batchOf;
using archive_testing::rawAttendance;
using archive_testing::RawDatabase;

// Gate's unique ID is the lower of the two, so Gate comes first wherever clocks are ordered by
// unique ID.
const archive::ClockIdentity kFront{0x0123ABCD00000002ull, 3, u"M640", u"Front door"};
const archive::ClockIdentity kGate{0x0123ABCD00000001ull, 12, u"M210", u"Gate"};

// Reads raw bytes, so a file can be compared exactly before and after a refused open.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Produces count punches one minute apart, with users cycling through 0 to 49. For example,
// punches(100, 3) gives times 100, 160 and 220 for users 0, 1 and 2.
std::vector<Attendance> punches(std::uint32_t firstTime, std::size_t count) {
  std::vector<Attendance> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back({firstTime + static_cast<std::uint32_t>(i) * 60, static_cast<std::uint32_t>(i % 50), 0});
  return out;
}

std::vector<Attendance> concat(std::initializer_list<std::vector<Attendance>> parts) {
  std::vector<Attendance> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Collects every row that forEachPunch passes to its callback. An empty clocks list reads all
// clocks, as the rows(0, 1000, {}) check shows.
std::vector<archive::PunchRow> allPunches(archive::Archive& a, std::uint32_t from, std::uint32_t to,
                                          const std::vector<std::uint64_t>& clocks = {}) {
  std::vector<archive::PunchRow> rows;
  a.forEachPunch(from, to, clocks, [&](const archive::PunchRow& r) { rows.push_back(r); });
  return rows;
}

class ArchiveIngest : public archive_testing::OnEachBackend {};
// Runs each test of this fixture once for every backend the macro provides.
ARCHIVE_ON_EACH_BACKEND(ArchiveIngest);

TEST_P(ArchiveIngest, ARecordFetchedAgainIsStoredOnce) {
  auto a = open();
  // ring1 holds 1000 punches starting at time 100000.
  const auto ring1 = punches(100000, 1000);
  // Each step is what a later download of the same clock's ring holds.
  const auto ring2 = concat({std::vector<Attendance>(ring1.begin() + 300, ring1.end()), punches(200000, 300)});
  const auto setBack = concat({ring2, punches(10, 50)});  // the clock's time set back: older times come last
  const auto shortRun = concat({punches(5000, 20), std::vector<Attendance>(ring1.begin(), ring1.begin() + 100),
                                punches(7000, 20)});  // new records before a short run of archived ones
  const auto twice = concat({punches(300000, 5), punches(300000, 5)});  // a record the log holds twice
  struct Step {
    const char* what;
    std::vector<Attendance> ring;
    std::size_t added;
  } steps[] = {
      {"first download", ring1, 1000},
      {"the same ring again", ring1, 0},
      {"the ring overwrote its oldest records", ring2, 300},
      {"newer records with older times", setBack, 50},
      {"the log cleared, then a few new records", punches(400000, 10), 10},
      {"new records around a short archived run", shortRun, 40},
      {"a record logged twice", twice, 5},
  };
  // The added counts sum to 1405 (1000 + 0 + 300 + 50 + 10 + 40 + 5). The stored size and the
  // summary are checked against that total.
  std::size_t total = 0;
  for (const Step& s : steps) {
    const auto raw = rawAttendance(s.ring);
    EXPECT_EQ(a->ingest(batchOf(kFront, raw)).attendanceAdded, s.added) << s.what;
    total += s.added;
  }
  // The same records from another clock are that clock's own.
  const auto raw1 = rawAttendance(ring1);
  // Records are kept per clock, so Gate takes all 1000 even though Front already holds identical
  // records.
  EXPECT_EQ(a->ingest(batchOf(kGate, raw1)).attendanceAdded, 1000u);

  // Each stored attendance record is 8 bytes, so the byte count is 8 times the number of records.
  const std::vector<std::uint8_t> stored = a->attendanceRecords(kFront.uniqueId, 0, 0xFFFFFFFF);
  ASSERT_EQ(stored.size(), 8 * total);
  for (std::size_t i = 8; i < stored.size(); i += 8) {
    // Reads bytes 0 to 3 and then bytes 4 to 7 as little-endian numbers and joins them into one
    // key, with the first number in the high half. Bytes 01 00 00 00 02 00 00 00, for example,
    // give 0x0000000100000002. Strictly rising keys mean the records are sorted and none is
    // repeated.
    const auto key = [&](std::size_t at) {
      std::uint64_t k = 0;
      for (int b = 3; b >= 0; --b) k = k << 8 | stored[at + static_cast<std::size_t>(b)];
      for (int b = 7; b >= 4; --b) k = k << 8 | stored[at + static_cast<std::size_t>(b)];
      return k;
    };
    ASSERT_LT(key(i - 8), key(i)) << "records must come by time, then word, each once";
  }

  // Management records: 12 bytes, unique the same way.
  std::vector<std::uint8_t> log;
  for (std::uint32_t i = 0; i < 3; ++i) {
    archive_testing::putU32(log, 1000 + i);
    archive_testing::putU32(log, 1);
    archive_testing::putU32(log, i);
  }
  archive::ClockBatch m;
  m.clock = kFront;
  m.management = log.data();
  m.managementRecords = 3;
  EXPECT_EQ(a->ingest(m).managementAdded, 3u);
  // The same batch given again adds nothing.
  EXPECT_EQ(a->ingest(m).managementAdded, 0u);
  EXPECT_EQ(a->managementRecords(kFront.uniqueId, 0, 0xFFFFFFFF), log);
  // Counts only the record at time 1001. The upper bound 1002 is excluded, so exactly one record
  // is counted.
  EXPECT_EQ(a->countManagement(kFront.uniqueId, 1001, 1002), 1u);
  EXPECT_EQ(a->countAttendance(kGate.uniqueId, 0, 0xFFFFFFFF), 1000u);

  // Front's first punch, 10, comes from the setBack step. Its last punch, 400540, comes from the
  // step with a cleared log: 400000 + 9 × 60.
  const archive::Summary summary = a->summary();
  ASSERT_EQ(summary.clocks.size(), 2u);
  EXPECT_EQ(summary.clocks[0].clock.uniqueId, kGate.uniqueId);  // by unique ID
  EXPECT_EQ(summary.clocks[1].attendanceRecords, total);
  EXPECT_EQ(summary.clocks[1].managementRecords, 3u);
  EXPECT_EQ(summary.clocks[1].firstPunch, 10u);
  EXPECT_EQ(summary.clocks[1].lastPunch, 400000u + 9 * 60);
  EXPECT_GT(summary.fileBytes, 0u);
}

class ArchiveRead : public archive_testing::OnEachBackend {};
ARCHIVE_ON_EACH_BACKEND(ArchiveRead);

TEST_P(ArchiveRead, PunchesComeInOrderWithTheirEmployeesAndClocks) {
  auto a = open();
  // The records are given out of time order, and user 8 and user 2 have no employee entry.
  const auto front = rawAttendance({{200, 8, 0}, {100, 7, 1}, {300, 5, 0}, {300, 2, 3}});
  auto batch = batchOf(kFront, front);
  batch.employees = {{7, u"Li Lei", u"Sales"}, {5, u"Wang", u"R&D"}};
  a->ingest(batch);
  const auto gate = rawAttendance({{100, 7, 0}, {150, 3, 0}});
  a->ingest(batchOf(kGate, gate));

  using Row = std::tuple<std::uint32_t, std::uint64_t, std::uint32_t, unsigned, std::u16string, std::u16string,
                         std::u16string, std::uint32_t>;
  // Turns each PunchRow into a tuple, so that whole result lists can be compared with a single
  // EXPECT_EQ.
  auto rows = [&](std::uint32_t from, std::uint32_t to, const std::vector<std::uint64_t>& clocks) {
    std::vector<Row> out;
    for (const auto& r : allPunches(*a, from, to, clocks))
      out.emplace_back(r.time, r.uniqueId, r.userId, r.status, r.name, r.department, r.clockName, r.machineId);
    return out;
  };
  // By time, then unique ID, then the record's word; employees are the
  // clock's own (the gate never listed user 7).
  EXPECT_EQ(rows(0, 1000, {}), (std::vector<Row>{
                                   {100, kGate.uniqueId, 7, 0, u"", u"", u"Gate", 12},
                                   {100, kFront.uniqueId, 7, 1, u"Li Lei", u"Sales", u"Front door", 3},
                                   {150, kGate.uniqueId, 3, 0, u"", u"", u"Gate", 12},
                                   {200, kFront.uniqueId, 8, 0, u"", u"", u"Front door", 3},
                                   {300, kFront.uniqueId, 5, 0, u"Wang", u"R&D", u"Front door", 3},
                                   {300, kFront.uniqueId, 2, 3, u"", u"", u"Front door", 3},
                               }));
  // from is included, to is not; a clock list picks clocks.
  EXPECT_EQ(rows(100, 200, {kFront.uniqueId}),
            (std::vector<Row>{{100, kFront.uniqueId, 7, 1, u"Li Lei", u"Sales", u"Front door", 3}}));
  // A clock ID the archive does not hold yields no rows.
  EXPECT_TRUE(rows(0, 1000, {0x42}).empty());

  // A later batch renames the clock and replaces its employees; one with no
  // employees keeps them.
  archive::ClockIdentity renamed = kFront;
  renamed.name = u"Main door";
  auto again = batchOf(renamed, front);
  again.employees = {{7, u"Li Lei", u"Support"}};
  a->ingest(again);
  // Given with no employees, this batch keeps the list that the previous batch set.
  a->ingest(batchOf(renamed, front));
  EXPECT_EQ(rows(100, 101, {kFront.uniqueId}),
            (std::vector<Row>{{100, kFront.uniqueId, 7, 1, u"Li Lei", u"Support", u"Main door", 3}}));
  EXPECT_EQ(std::get<4>(rows(300, 301, {kFront.uniqueId})[0]), u"");  // Wang is no longer listed
  EXPECT_EQ(a->employees(kFront.uniqueId), (std::vector<archive::Employee>{{7, u"Li Lei", u"Support"}}));

  // A unique ID with its top bit set is still ordered as the unsigned
  // number it is.
  const archive::ClockIdentity high{0xF000000000000001ull, 1, u"M640", u"Annex"};
  a->ingest(batchOf(high, rawAttendance({{150, 1, 0}})));
  EXPECT_EQ(std::get<1>(rows(150, 151, {})[0]), kGate.uniqueId);
  EXPECT_EQ(std::get<1>(rows(150, 151, {})[1]), high.uniqueId);

  // The raw records of one clock, in time order and by word within a second.
  EXPECT_EQ(a->attendanceRecords(kFront.uniqueId, 200, 301),
            rawAttendance({{200, 8, 0}, {300, 5, 0}, {300, 2, 3}}));
  // An unknown clock gives an empty byte vector rather than an error.
  EXPECT_TRUE(a->attendanceRecords(0x42, 0, 1000).empty());
}

// The archive's folder must end up with mode 0700. The database file and its -wal and -shm files,
// which exist while the archive is open, must each have mode 0600.
TEST(ArchiveOpen, CreatesAPrivateFolderAndFile) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "data" / "vodude2r" / "archive.sqlite";
  auto a = archive::openArchive(path);
  const auto raw = rawAttendance(punches(100, 10));
  a->ingest(batchOf(kFront, raw));
  struct stat st {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    ASSERT_EQ(::stat((path.string() + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
  EXPECT_EQ(RawDatabase(path).value("PRAGMA journal_mode"), "wal");
}

// The first version's schema, as files written by it hold it.
constexpr const char* kVersion1 =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE clocks(id INTEGER PRIMARY KEY, unique_id INTEGER NOT NULL UNIQUE,"
    " machine_id INTEGER NOT NULL, family TEXT NOT NULL, name TEXT NOT NULL);"
    "CREATE TABLE attendance(clock INTEGER NOT NULL, time INTEGER NOT NULL, word INTEGER NOT NULL,"
    " PRIMARY KEY(clock, time, word)) WITHOUT ROWID;"
    "CREATE TABLE management(clock INTEGER NOT NULL, time INTEGER NOT NULL, word1 INTEGER NOT NULL,"
    " word2 INTEGER NOT NULL, PRIMARY KEY(clock, time, word1, word2)) WITHOUT ROWID;"
    "CREATE TABLE employees(clock INTEGER NOT NULL, user_id INTEGER NOT NULL, name TEXT NOT NULL,"
    " department TEXT NOT NULL, PRIMARY KEY(clock, user_id)) WITHOUT ROWID;"
    "INSERT INTO clocks VALUES(1, 82098115179446273, 12, 'M210', 'Gate');"
    "INSERT INTO attendance VALUES(1, 100, 134217735);"  // user 7, status 1
    "INSERT INTO employees VALUES(1, 7, 'Li Lei', 'Sales');"
    "PRAGMA application_id=1447309906;"
    "PRAGMA user_version=1;";

// Each case builds a file, then either opens it and uses it, or expects the open to fail with a
// message naming both the reason and the file, leaving the file's bytes unchanged.
TEST(ArchiveOpen, EarlierVersionsOpenAndForeignFilesAreRefused) {
  testing_support::TempDir dir;
  struct Case {
    const char* what;
    std::string sql;        // run on a new SQLite database; empty: write `bytes` instead
    std::string bytes;
    const char* refusal;    // part of the message; null when the file opens
  } cases[] = {
      {"an empty file", "", "", nullptr},
      {"the first version", kVersion1, "", nullptr},
      {"a newer version", std::string(kVersion1) + "PRAGMA user_version=3;", "", "newer version"},
      {"another program's database", "CREATE TABLE t(x);", "", "not a punch archive"},
      {"no database at all", "", std::string(5000, 'x'), "not a punch archive"},
  };
  base::setUiLanguage(base::kLangEnglish);
  for (const Case& c : cases) {
    const auto path = dir.path() / (std::string(c.what) + ".sqlite");
    if (!c.sql.empty()) {
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(raw, c.sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << c.what;
      sqlite3_close(raw);
    } else {
      std::ofstream(path, std::ios::binary) << c.bytes;
    }
    // Snapshot of the file, used to show that a refused open leaves it exactly as it was.
    const std::string before = slurp(path);
    if (c.refusal == nullptr) {
      std::unique_ptr<archive::Archive> a;
      ASSERT_NO_THROW(a = archive::openArchive(path)) << c.what;
      const auto raw = rawAttendance({{100, 7, 1}, {200, 7, 0}});
      // For the first-version file, held is 1, because its Gate punch at 100 (user 7, status 1) is
      // already there. Only the punch at 200 is then added. For an empty file, held is 0 and both
      // punches are added.
      const std::size_t held = a->attendanceRecords(kGate.uniqueId, 0, 1000).size() / 8;
      EXPECT_EQ(a->ingest(batchOf(kGate, raw)).attendanceAdded, 2 - held) << c.what;
      EXPECT_EQ(allPunches(*a, 0, 1000).size(), 2u) << c.what;
      if (held == 1) {
        EXPECT_EQ(allPunches(*a, 0, 1000)[0].name, u"Li Lei") << c.what;
      }
      // Closes the archive before the raw read of user_version and the second open.
      a.reset();
      // Brought up to date: the clocks' facts can be kept.
      EXPECT_EQ(RawDatabase(path).value("PRAGMA user_version"), "2") << c.what;
      EXPECT_NO_THROW(a = archive::openArchive(path)) << c.what;
      // Storing and reading back a fact shows the upgraded file can now keep clock facts.
      a->note({{kGate.uniqueId, {archive::Fact{"contact", 5, u""}}}});
      EXPECT_EQ(a->facts({kGate.uniqueId}).at(kGate.uniqueId).at("contact").number, 5) << c.what;
      a.reset();
    } else {
      try {
        archive::openArchive(path);
        // Reached only if openArchive returned without throwing.
        ADD_FAILURE() << c.what << " was opened";
      } catch (const archive::ArchiveError& e) {
        const std::string message = base::toUtf8(e.message());
        EXPECT_NE(message.find(c.refusal), std::string::npos) << c.what << ": " << message;
        EXPECT_NE(message.find(path.filename().string()), std::string::npos) << message;
      }
      EXPECT_EQ(slurp(path), before) << c.what << " was changed";
    }
  }
}

TEST(ArchiveBackup, GivesAWholeDatabaseWithTheSameRows) {
  testing_support::TempDir dir;
  auto a = archive::openArchive(dir.path() / "archive.sqlite");
  const auto raw = rawAttendance(punches(1000, 5000));
  auto batch = batchOf(kFront, raw);
  // Non-ASCII names check that text survives the copy unchanged.
  batch.employees = {{7, u"李雷", u"销售部"}};
  a->ingest(batch);
  const auto target = dir.path() / "copy" / "backup.sqlite";
  std::filesystem::create_directory(target.parent_path());
  // The target already holds an unrelated file, which backup must replace.
  std::ofstream(target) << "an older file that the backup replaces";
  a->backup(target);

  // The copy uses the delete journal mode rather than WAL and passes SQLite's integrity check.
  EXPECT_EQ(RawDatabase(target).value("PRAGMA journal_mode"), "delete");
  EXPECT_EQ(RawDatabase(target).value("PRAGMA integrity_check"), "ok");
  auto copy = archive::openArchive(target);
  EXPECT_EQ(copy->attendanceRecords(kFront.uniqueId, 0, 0xFFFFFFFF), a->attendanceRecords(kFront.uniqueId, 0, 0xFFFFFFFF));
  const auto rows = allPunches(*copy, 0, 0xFFFFFFFF);
  ASSERT_EQ(rows.size(), 5000u);
  // Rows come by time and these punches are one minute apart, so row 7 is the 8th punch. Its user
  // is 7 % 50 = 7, which is the named employee.
  EXPECT_EQ(rows[7].name, u"李雷");
  // Closes the copy before listing the folder, which must then hold the backup file alone, with no
  // journal or WAL files beside it.
  copy.reset();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(target.parent_path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"backup.sqlite"});  // nothing left beside it
}

}  // namespace
