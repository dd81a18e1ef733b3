// SPDX-License-Identifier: GPL-3.0-or-later
// The archive in one SQLite database per user.
//
// Schema (PRAGMA user_version 1, application_id "VD2R"):
//   clocks(id, unique_id UNIQUE, machine_id, family, name)
//   attendance(clock, time, word)          WITHOUT ROWID, key = all three
//   management(clock, time, word1, word2)  WITHOUT ROWID, key = all four
//   employees(clock, user_id, name, department)  key = clock, user_id
// Version 2 adds:
//   clock_facts(unique_id, key, number, text)   key = unique_id, key
// The records' tables are their own uniqueness index: a record costs its
// key once, with no rowid and no second b-tree.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>

#include "archive/archive.h"
#include "base/bytes.h"
#include "base/texts.h"
#include "base/utf.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace archive {

namespace {

// open() runs migrate() on any archive whose user_version is below this number and refuses any
// archive above it. migrate() writes this number into user_version.
constexpr int kSchemaVersion = 2;
// migrate() writes this value into the header, and open() checks it on every archive whose
// user_version is above zero.
constexpr int kApplicationId = 0x56443252;  // "VD2R"
// The window and the CLI share the file; a writer holds it for well under
// a second, so waiting this long means something is stuck.
constexpr int kBusyTimeoutMs = 10000;
// A batch is a clock's whole log, oldest first, and every ingest is all or
// nothing: once this many consecutive records read back from the batch's
// end are archived, the records logged before them were archived with an
// earlier batch. Looking them all up would cost the daily download far more
// than adding what is new.
constexpr std::size_t kArchivedRun = 256;

// Picks between the two fixed strings on each call, so messages follow the current UI language.
std::u16string tr(const char16_t* english, const char16_t* chinese) {
  return base::uiLanguage() == base::kLangEnglish ? english : chinese;
}

std::u16string quoted(const std::filesystem::path& path) { return u"\"" + base::fromUtf8(path.string()) + u"\""; }

// The user's words for a failed SQLite call on the archive at path.
std::u16string failureText(int code, const std::filesystem::path& path, const char* detail) {
  const std::u16string file = quoted(path);
  // An empty or null detail from SQLite falls back to the generic text for the result code.
  const std::u16string why = detail != nullptr && *detail ? base::fromUtf8(detail) : base::fromUtf8(sqlite3_errstr(code));
  // Masking keeps the primary result code, so extended codes such as SQLITE_IOERR_WRITE or
  // SQLITE_BUSY_SNAPSHOT reach the cases for their family.
  switch (code & 0xFF) {
    case SQLITE_FULL:
      return tr(u"The disk is full: the punch archive ", u"磁盘已满：打卡记录档案 ") + file +
             tr(u" cannot take the new records. Nothing was added.", u" 无法写入新记录，未添加任何记录。");
    case SQLITE_IOERR:
      return tr(u"The punch archive ", u"打卡记录档案 ") + file +
             tr(u" could not be read or written (", u" 无法读写（") + why +
             tr(u"; the disk may be full or failing). Nothing was changed.", u"；磁盘可能已满或出错），未做任何更改。");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return tr(u"The punch archive ", u"打卡记录档案 ") + file +
             tr(u" is in use by another program. Please try again later.", u" 正被其他程序使用，请稍后再试。");
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return tr(u"The file ", u"文件 ") + file +
             tr(u" is not a punch archive or is damaged.", u" 不是打卡记录档案或已损坏。");
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return tr(u"The punch archive ", u"打卡记录档案 ") + file + tr(u" cannot be opened (", u" 无法打开（") + why +
             tr(u").", u"）。");
    default:
      return tr(u"The punch archive ", u"打卡记录档案 ") + file + tr(u" failed (", u" 出错（") + why +
             tr(u").", u"）。");
  }
}

// Owns one prepared statement. Every failing SQLite call throws an ArchiveError worded by
// failureText for the archive's path. It cannot be copied or moved, so callers that need a
// collection of them keep them behind pointers.
class Statement {
 public:
  // A failed prepare leaves stmt_ null, and the destructor does not run, so nothing leaks.
  Statement(sqlite3* db, const std::filesystem::path& path, const char* sql) : db_(db), path_(path) {
    const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) throw ArchiveError(failureText(rc, path_, sqlite3_errmsg(db_)));
  }
  // sqlite3_finalize accepts a null statement, so this is harmless for an unprepared one.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // The callers' uint32_t times and words widen here without changing value.
  Statement& bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such as base::fromUtf8(f.key) may
  // die before step(). The length is in bytes, two per UTF-16 unit.
  Statement& bind(int index, const std::u16string& text) {
    check(sqlite3_bind_text16(stmt_, index, text.data(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT));
    return *this;
  }
  // True for a row, false when done.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw ArchiveError(failureText(rc, path_, sqlite3_errmsg(db_)));
  }
  // Bindings survive a reset. Loops therefore bind the clock at ?1 once and rebind only the later
  // parameters for each row.
  void reset() {
    sqlite3_reset(stmt_);
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  // min() and max() over no rows return NULL, which summary() tells apart from a real time of zero
  // with this.
  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::u16string text(int column) const {
    // text16 must come before bytes16, so the byte count is that of the UTF-16 form. A NULL column
    // gives an empty string.
    const auto* p = static_cast<const char16_t*>(sqlite3_column_text16(stmt_, column));
    if (p == nullptr) return {};
    return std::u16string(p, static_cast<std::size_t>(sqlite3_column_bytes16(stmt_, column)) / 2);
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw ArchiveError(failureText(rc, path_, sqlite3_errmsg(db_)));
  }
  sqlite3* db_;
  // Holds a reference, so the path passed in must outlive the statement. Here it is always the
  // archive's own path_ or backup's target.
  const std::filesystem::path& path_;
  sqlite3_stmt* stmt_ = nullptr;
};

using base::getU32;
using base::putU32;

// SQLite integers are signed; a unique ID keeps its 64 bits.
std::int64_t stored(std::uint64_t uniqueId) { return static_cast<std::int64_t>(uniqueId); }
// The inverse of stored(). For example, unique ID 0xFFFFFFFFFFFFFFFF is stored as -1 and comes
// back unchanged.
std::uint64_t uniqueOf(std::int64_t value) { return static_cast<std::uint64_t>(value); }

// A missing file, such as an absent -wal file after a clean close, counts as zero bytes.
std::uint64_t fileSize(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Keeps one SQLite connection to the archive file. open() must succeed before any other method is
// used; openArchive does this. Writes run inside BEGIN IMMEDIATE transactions, and multi-statement
// reads run inside one read transaction.
class SqliteArchive final : public Archive {
 public:
  explicit SqliteArchive(std::filesystem::path path) : path_(std::move(path)) {}
  // sqlite3_close_v2 does nothing on a null handle, so an archive whose open() failed early is
  // still destroyed cleanly.
  ~SqliteArchive() override { sqlite3_close_v2(db_); }

  void open();
  IngestResult ingest(const ClockBatch& batch) override;
  std::vector<std::uint8_t> attendanceRecords(std::uint64_t uniqueId, std::uint32_t from, std::uint32_t to) override;
  std::vector<std::uint8_t> managementRecords(std::uint64_t uniqueId, std::uint32_t from, std::uint32_t to) override;
  std::vector<Employee> employees(std::uint64_t uniqueId) override;
  std::u16string where() const override { return base::fromUtf8(path_.string()); }
  void forEachPunch(std::uint32_t from, std::uint32_t to, const std::vector<std::uint64_t>& clocks,
                    const std::function<void(const PunchRow&)>& row) override;
  Summary summary() override;
  // The range is half-open, from inclusive and to exclusive, as in every time query here. A unique
  // ID with no clock row counts zero.
  std::uint64_t countAttendance(std::uint64_t uniqueId, std::uint32_t from, std::uint32_t to) override {
    return count("SELECT count(*) FROM attendance a JOIN clocks c ON a.clock=c.id"
                 " WHERE c.unique_id=?1 AND a.time>=?2 AND a.time<?3",
                 uniqueId, from, to);
  }
  std::uint64_t countManagement(std::uint64_t uniqueId, std::uint32_t from, std::uint32_t to) override {
    return count("SELECT count(*) FROM management m JOIN clocks c ON m.clock=c.id"
                 " WHERE c.unique_id=?1 AND m.time>=?2 AND m.time<?3",
                 uniqueId, from, to);
  }
  void note(const FactUpdate& update) override;
  std::map<std::uint64_t, ClockFacts> facts(const std::vector<std::uint64_t>& clocks) override;
  void backup(const std::filesystem::path& to) override;

 private:
  // A transaction rolled back unless committed, also when the commit fails.
  class Transaction {
   public:
    // If BEGIN fails, the constructor throws, and the destructor never runs.
    Transaction(SqliteArchive& archive, const char* begin) : archive_(archive) { archive_.exec(begin); }
    ~Transaction() {
      // Autocommit is off only while a transaction is still open. That happens after an exception,
      // or after a COMMIT that failed, for example with SQLITE_BUSY. A successful commit leaves
      // nothing to roll back.
      if (!sqlite3_get_autocommit(archive_.db_)) sqlite3_exec(archive_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() { archive_.exec("COMMIT"); }

   private:
    SqliteArchive& archive_;
  };

  // id is the internal clocks.id that the record tables refer to. The identity carries the
  // device's 64-bit unique ID.
  struct ClockRow {
    std::int64_t id;
    ClockIdentity identity;
  };

  [[noreturn]] void fail(int rc) { throw ArchiveError(failureText(rc, path_, sqlite3_errmsg(db_))); }
  // The message is copied before sqlite3_free, because failureText runs after the buffer is
  // released.
  void exec(const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      std::string detail = message != nullptr ? message : "";
      sqlite3_free(message);
      throw ArchiveError(failureText(rc, path_, detail.c_str()));
    }
  }
  // A statement that returns no row reads as 0, which open() treats like a fresh user_version.
  std::int64_t pragma(const char* sql) {
    Statement s(db_, path_, sql);
    return s.step() ? s.integer(0) : 0;
  }
  void migrate();
  // Binds ?1 to the unique ID and ?2 and ?3 to the time range for the countAttendance and
  // countManagement queries.
  std::uint64_t count(const char* sql, std::uint64_t uniqueId, std::uint32_t from, std::uint32_t to) {
    Statement s(db_, path_, sql);
    s.bind(1, stored(uniqueId)).bind(2, from).bind(3, to);
    return s.step() ? static_cast<std::uint64_t>(s.integer(0)) : 0;
  }
  std::vector<ClockRow> clockRows();
  std::int64_t upsertClock(const ClockIdentity& clock);
  // The SQL and record size for one log table. addRecords binds the first width/4 little words of
  // each record, the time first, at ?2 onward.
  struct LogTable {
    std::size_t width;  // bytes per raw record
    const char* any;
    const char* known;
    const char* insert;
  };
  // 8 bytes per record: a time and one word. management records are 12 bytes: a time and two
  // words.
  static constexpr LogTable kAttendanceTable{
      8, "SELECT 1 FROM attendance WHERE clock=?1 LIMIT 1",
      "SELECT 1 FROM attendance WHERE clock=?1 AND time=?2 AND word=?3",
      "INSERT OR IGNORE INTO attendance(clock, time, word) VALUES(?1, ?2, ?3)"};
  static constexpr LogTable kManagementTable{
      12, "SELECT 1 FROM management WHERE clock=?1 LIMIT 1",
      "SELECT 1 FROM management WHERE clock=?1 AND time=?2 AND word1=?3 AND word2=?4",
      "INSERT OR IGNORE INTO management(clock, time, word1, word2) VALUES(?1, ?2, ?3, ?4)"};
  std::size_t addRecords(const LogTable& table, std::int64_t clock, const std::uint8_t* records, std::size_t count,
                         bool unordered);

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
};

// Prepares the file, opens it, rejects files that are not this archive, switches to WAL and
// migrates. Any failure throws ArchiveError with text for the user.
void SqliteArchive::open() {
  // defaultArchivePath returns an empty path when there is no data folder.
  if (path_.empty())
    throw ArchiveError(tr(u"There is no folder for the punch archive (neither XDG_DATA_HOME nor HOME is set).",
                          u"没有存放打卡记录档案的文件夹（XDG_DATA_HOME 与 HOME 均未设置）。"));
  std::error_code ec;
  try {
    // Creates the folder and then an empty file through the platform helpers before SQLite touches
    // the path. This leaves SQLite only existing files to open.
    if (path_.has_parent_path() && !std::filesystem::is_directory(path_.parent_path(), ec))
      platform::createPrivateDirectory(path_.parent_path());
    if (!std::filesystem::exists(path_, ec)) platform::createPrivateFile(path_);
  } catch (const base::Win32Exception& e) {
    throw ArchiveError(failureText(SQLITE_CANTOPEN, path_, std::strerror(static_cast<int>(e.error()))));
  }
  const int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);

  // Reading the header finds a file that is no database at all.
  const std::int64_t version = pragma("PRAGMA user_version");
  // The check against a newer version comes first, so a newer archive gets that message rather
  // than a generic failure.
  if (version > kSchemaVersion)
    throw ArchiveError(tr(u"The punch archive ", u"打卡记录档案 ") + quoted(path_) +
                       tr(u" was written by a newer version of this program; this version cannot use it.",
                          u" 由本程序的更新版本写入，此版本无法使用。"));
  // A nonzero user_version with a foreign application_id marks another program's database.
  if (version > 0 && pragma("PRAGMA application_id") != kApplicationId) fail(SQLITE_NOTADB);
  // A database with tables but user_version 0 is not ours. An empty one, just created, has neither
  // and goes on to migrate().
  if (pragma("SELECT count(*) FROM sqlite_master") > 0 && version == 0) fail(SQLITE_NOTADB);

  // WAL: readers (a report, an export) never wait for the writer; a writer
  // killed midway leaves a log that the next opener discards.
  {
    Statement mode(db_, path_, "PRAGMA journal_mode=WAL");
    // SQLite answers with the mode actually in effect. Anything other than "wal" means WAL could
    // not be enabled, and the archive is refused.
    if (!mode.step() || mode.text(0) != u"wal") fail(SQLITE_CANTOPEN);
  }
  // FULL makes each commit durable on disk before ingest() returns.
  exec("PRAGMA synchronous=FULL");
  // version is the value read before the write lock. migrate() reads it again under the lock.
  if (version < kSchemaVersion) migrate();
}

// Brings the schema from any earlier version to the current one, in one
// transaction; another process may have done it meanwhile.
void SqliteArchive::migrate() {
  // IMMEDIATE takes the write lock at once, so two processes opening an old archive together
  // cannot both create the tables. The second waits, then sees the new version.
  Transaction t(*this, "BEGIN IMMEDIATE");
  const std::int64_t version = pragma("PRAGMA user_version");
  // For example, a version-1 archive skips this block and gets only clock_facts below.
  if (version < 1) {
    exec(
        "CREATE TABLE clocks(id INTEGER PRIMARY KEY, unique_id INTEGER NOT NULL UNIQUE,"
        " machine_id INTEGER NOT NULL, family TEXT NOT NULL, name TEXT NOT NULL);"
        "CREATE TABLE attendance(clock INTEGER NOT NULL, time INTEGER NOT NULL, word INTEGER NOT NULL,"
        " PRIMARY KEY(clock, time, word)) WITHOUT ROWID;"
        "CREATE TABLE management(clock INTEGER NOT NULL, time INTEGER NOT NULL, word1 INTEGER NOT NULL,"
        " word2 INTEGER NOT NULL, PRIMARY KEY(clock, time, word1, word2)) WITHOUT ROWID;"
        "CREATE TABLE employees(clock INTEGER NOT NULL, user_id INTEGER NOT NULL, name TEXT NOT NULL,"
        " department TEXT NOT NULL, PRIMARY KEY(clock, user_id)) WITHOUT ROWID;");
  }
  if (version < 2) {
    exec(
        "CREATE TABLE clock_facts(unique_id INTEGER NOT NULL, key TEXT NOT NULL, number INTEGER NOT NULL,"
        " text TEXT NOT NULL, PRIMARY KEY(unique_id, key)) WITHOUT ROWID;");
  }
  // Stamps both header fields only when something was created, inside the same transaction as the
  // tables.
  if (version < kSchemaVersion) {
    exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  }
  t.commit();
}

// Returns the clocks.id for the identity's unique ID. A new clock gets a row. A known clock keeps
// its id, while its machine ID, family and name are overwritten with the batch's values.
std::int64_t SqliteArchive::upsertClock(const ClockIdentity& clock) {
  Statement s(db_, path_,
              "INSERT INTO clocks(unique_id, machine_id, family, name) VALUES(?1, ?2, ?3, ?4)"
              " ON CONFLICT(unique_id) DO UPDATE SET machine_id=excluded.machine_id, family=excluded.family,"
              " name=excluded.name RETURNING id");
  s.bind(1, stored(clock.uniqueId)).bind(2, clock.machineId).bind(3, clock.family).bind(4, clock.name);
  // RETURNING yields a row both for a fresh insert and for the DO UPDATE path, so no row here is
  // unexpected.
  if (!s.step()) fail(SQLITE_INTERNAL);
  const std::int64_t id = s.integer(0);
  // Steps the statement through to SQLITE_DONE.
  while (s.step()) {
  }
  return id;
}

// Adds a log's records (width bytes each: a time and one or two words),
// looking up only the newest ones: see kArchivedRun.
std::size_t SqliteArchive::addRecords(const LogTable& table, std::int64_t clock, const std::uint8_t* records,
                                      std::size_t count, bool unordered) {
  // Attendance has 8/4 = 2 fields, bound at ?2 and ?3. Management has 3, bound at ?2 to ?4.
  const int words = table.width / 4;
  auto bindRecord = [words](Statement& s, const std::uint8_t* r) {
    for (int w = 0; w < words; ++w) s.bind(2 + w, getU32(r + 4 * w));
  };
  // Index of the oldest record to insert. It stays 0 when the batch is unordered, when the clock
  // has no records yet, or when no run of kArchivedRun archived records is found.
  std::size_t first = 0;
  Statement any(db_, path_, table.any);
  any.bind(1, clock);
  if (!unordered && any.step()) {
    Statement known(db_, path_, table.known);
    known.bind(1, clock);
    std::size_t run = 0;
    // Walks from the newest record backward, counting consecutive records already in the table. A
    // missing one resets the run to zero.
    for (std::size_t i = count; i-- > 0;) {
      bindRecord(known, records + table.width * i);
      const bool archived = known.step();
      known.reset();
      run = archived ? run + 1 : 0;
      // For example, with 1000 records of which the newest 10 are new, the run starts at index 989
      // and reaches 256 at index 734. Records 734 to 999 are then inserted: 256 are ignored and 10
      // are added.
      if (run == kArchivedRun) {
        first = i;
        break;
      }
    }
  }
  Statement insert(db_, path_, table.insert);
  insert.bind(1, clock);
  std::size_t added = 0;
  // The records of the archived run itself are sent again. INSERT OR IGNORE drops them, so they
  // cost little and nothing is lost at the boundary.
  for (std::size_t i = first; i < count; ++i) {
    bindRecord(insert, records + table.width * i);
    insert.step();
    // INSERT OR IGNORE changes one row for a new record and none for a duplicate, so this counts
    // only what was really added, duplicates inside the batch included.
    added += static_cast<std::size_t>(sqlite3_changes(db_));
    insert.reset();
  }
  return added;
}

// Adds one clock's batch in a single write transaction. Any exception, including a failed commit,
// rolls back the clock update, the records and the employees together.
IngestResult SqliteArchive::ingest(const ClockBatch& batch) {
  IngestResult result;
  Transaction t(*this, "BEGIN IMMEDIATE");
  const std::int64_t clock = upsertClock(batch.clock);
  // A null pointer or zero count leaves that table and its result count untouched.
  if (batch.attendance != nullptr && batch.attendanceRecords > 0)
    result.attendanceAdded = addRecords(kAttendanceTable, clock, batch.attendance, batch.attendanceRecords,
                                          batch.unordered);
  if (batch.management != nullptr && batch.managementRecords > 0)
    result.managementAdded = addRecords(kManagementTable, clock, batch.management, batch.managementRecords,
                                          batch.unordered);
  // An empty employee list keeps the archived employees. A non-empty one replaces the clock's
  // whole list.
  if (!batch.employees.empty()) {
    Statement clear(db_, path_, "DELETE FROM employees WHERE clock=?1");
    clear.bind(1, clock);
    clear.step();
    // OR REPLACE means a user ID listed twice in the batch keeps its last name and department.
    Statement insert(db_, path_,
                     "INSERT OR REPLACE INTO employees(clock, user_id, name, department) VALUES(?1, ?2, ?3, ?4)");
    insert.bind(1, clock);
    for (const Employee& e : batch.employees) {
      insert.bind(2, e.id).bind(3, e.name).bind(4, e.department);
      insert.step();
      insert.reset();
    }
  }
  t.commit();
  return result;
}

// Returns the matching records packed as 8 bytes each, a time then a word, ordered by time and
// then word. An unknown clock gives an empty vector.
std::vector<std::uint8_t> SqliteArchive::attendanceRecords(std::uint64_t uniqueId, std::uint32_t from,
                                                           std::uint32_t to) {
  Statement s(db_, path_,
              "SELECT a.time, a.word FROM attendance a JOIN clocks c ON a.clock=c.id"
              " WHERE c.unique_id=?1 AND a.time>=?2 AND a.time<?3 ORDER BY a.time, a.word");
  s.bind(1, stored(uniqueId)).bind(2, from).bind(3, to);
  std::vector<std::uint8_t> out;
  while (s.step()) {
    const std::size_t at = out.size();
    out.resize(at + 8);
    putU32(&out[at], static_cast<std::uint32_t>(s.integer(0)));
    putU32(&out[at + 4], static_cast<std::uint32_t>(s.integer(1)));
  }
  return out;
}

std::vector<std::uint8_t> SqliteArchive::managementRecords(std::uint64_t uniqueId, std::uint32_t from,
                                                           std::uint32_t to) {
  Statement s(db_, path_,
              "SELECT m.time, m.word1, m.word2 FROM management m JOIN clocks c ON m.clock=c.id"
              " WHERE c.unique_id=?1 AND m.time>=?2 AND m.time<?3 ORDER BY m.time, m.word1, m.word2");
  s.bind(1, stored(uniqueId)).bind(2, from).bind(3, to);
  std::vector<std::uint8_t> out;
  while (s.step()) {
    const std::size_t at = out.size();
    out.resize(at + 12);
    // Writes time, word1 and word2 at offsets 0, 4 and 8 of each 12-byte record.
    for (int w = 0; w < 3; ++w) putU32(&out[at + 4 * static_cast<std::size_t>(w)], static_cast<std::uint32_t>(s.integer(w)));
  }
  return out;
}

// Returns the clock's employees ordered by user ID, or an empty list for an unknown clock.
std::vector<Employee> SqliteArchive::employees(std::uint64_t uniqueId) {
  Statement s(db_, path_,
              "SELECT e.user_id, e.name, e.department FROM employees e JOIN clocks c ON e.clock=c.id"
              " WHERE c.unique_id=?1 ORDER BY e.user_id");
  s.bind(1, stored(uniqueId));
  std::vector<Employee> out;
  while (s.step()) out.push_back({static_cast<std::uint32_t>(s.integer(0)), s.text(1), s.text(2)});
  return out;
}

// Returns every clock, sorted by unique ID.
std::vector<SqliteArchive::ClockRow> SqliteArchive::clockRows() {
  Statement s(db_, path_, "SELECT id, unique_id, machine_id, family, name FROM clocks");
  std::vector<ClockRow> rows;
  while (s.step()) {
    rows.push_back({s.integer(0),
                    {uniqueOf(s.integer(1)), static_cast<std::uint32_t>(s.integer(2)), s.text(3), s.text(4)}});
  }
  // Sorting on the unsigned ID puts IDs at or above 2^63 last. An ORDER BY on the signed column
  // would put them first, as negatives.
  std::sort(rows.begin(), rows.end(),
            [](const ClockRow& a, const ClockRow& b) { return a.identity.uniqueId < b.identity.uniqueId; });
  return rows;
}

// Calls row once for each attendance punch in [from, to) from the chosen clocks, or from all
// clocks when clocks is empty. Punches are ordered by time, then by clock unique ID, then by word.
void SqliteArchive::forEachPunch(std::uint32_t from, std::uint32_t to, const std::vector<std::uint64_t>& clocks,
                                 const std::function<void(const PunchRow&)>& row) {
  // One snapshot for the whole walk, even while a download adds records.
  Transaction t(*this, "BEGIN");
  // Filters against the list by linear search. IDs in the list that have no clock row are skipped.
  std::vector<ClockRow> chosen;
  for (ClockRow& c : clockRows())
    if (clocks.empty() || std::find(clocks.begin(), clocks.end(), c.identity.uniqueId) != clocks.end())
      chosen.push_back(std::move(c));

  // Each clock's records come ordered by time from its key; merging them
  // streams any number of punches in order without sorting them.
  struct Stream {
    // Points into chosen, which stays unchanged while the streams live.
    const ClockRow* clock;
    // Statement cannot be moved, so it is held by pointer to let Stream move into the vector.
    std::unique_ptr<Statement> records;
    // User ID to name and department, loaded once per clock so each punch needs no query.
    std::unordered_map<std::uint32_t, std::pair<std::u16string, std::u16string>> employees;
    // The time of the row the statement is currently on. Its word is read from the statement when
    // the stream is popped.
    std::uint32_t time = 0;
  };
  std::vector<Stream> streams;
  streams.reserve(chosen.size());
  for (const ClockRow& c : chosen) {
    Stream s{&c, std::make_unique<Statement>(db_, path_,
                                             "SELECT time, word FROM attendance WHERE clock=?1 AND time>=?2"
                                             " AND time<?3 ORDER BY time, word"),
             {}};
    s.records->bind(1, c.id).bind(2, from).bind(3, to);
    Statement staff(db_, path_, "SELECT user_id, name, department FROM employees WHERE clock=?1");
    staff.bind(1, c.id);
    while (staff.step())
      s.employees.emplace(static_cast<std::uint32_t>(staff.integer(0)), std::make_pair(staff.text(1), staff.text(2)));
    streams.push_back(std::move(s));
  }
  // priority_queue keeps the greatest element on top. "Later" ordering therefore puts the earliest
  // time there, and among equal times the smaller unique ID.
  auto later = [&streams](std::size_t a, std::size_t b) {
    if (streams[a].time != streams[b].time) return streams[a].time > streams[b].time;
    return streams[a].clock->identity.uniqueId > streams[b].clock->identity.uniqueId;
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heads(later);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    // Clocks without punches in range never enter the heap.
    if (streams[i].records->step()) {
      streams[i].time = static_cast<std::uint32_t>(streams[i].records->integer(0));
      heads.push(i);
    }
  }
  PunchRow punch;
  while (!heads.empty()) {
    const std::size_t i = heads.top();
    heads.pop();
    Stream& s = streams[i];
    // Read before the stream's statement is stepped, since stepping replaces the current row.
    const auto word = static_cast<std::uint32_t>(s.records->integer(1));
    punch.time = s.time;
    // The low 27 bits are the user ID and the bits above them the status. For example, word
    // 0x08000005 gives user 5 with status 1.
    punch.userId = word & 0x7FFFFFF;
    punch.status = word >> 27;
    if (auto e = s.employees.find(punch.userId); e != s.employees.end()) {
      punch.name = e->second.first;
      punch.department = e->second.second;
    } else {
      // punch is reused between rows, so unknown users must not inherit the previous row's name
      // and department.
      punch.name.clear();
      punch.department.clear();
    }
    punch.clockName = s.clock->identity.name;
    punch.uniqueId = s.clock->identity.uniqueId;
    punch.machineId = s.clock->identity.machineId;
    // If the callback throws, the Transaction rolls back, ending the read snapshot.
    row(punch);
    if (s.records->step()) {
      s.time = static_cast<std::uint32_t>(s.records->integer(0));
      heads.push(i);
    }
  }
  // Finalizes every record statement before the read transaction ends.
  streams.clear();
  t.commit();
}

// Returns per-clock counts and the first and last punch times, all from one read snapshot, plus
// the current size of the archive on disk.
Summary SqliteArchive::summary() {
  Summary out;
  {
    Transaction t(*this, "BEGIN");
    Statement attendance(db_, path_, "SELECT count(*), min(time), max(time) FROM attendance WHERE clock=?1");
    Statement management(db_, path_, "SELECT count(*) FROM management WHERE clock=?1");
    for (ClockRow& c : clockRows()) {
      ClockSummary s;
      s.clock = std::move(c.identity);
      attendance.bind(1, c.id);
      if (attendance.step()) {
        s.attendanceRecords = static_cast<std::uint64_t>(attendance.integer(0));
        // With no attendance rows, count is 0 and min and max are NULL, so firstPunch and
        // lastPunch keep their defaults.
        if (!attendance.isNull(1)) s.firstPunch = static_cast<std::uint32_t>(attendance.integer(1));
        if (!attendance.isNull(2)) s.lastPunch = static_cast<std::uint32_t>(attendance.integer(2));
      }
      attendance.reset();
      management.bind(1, c.id);
      if (management.step()) s.managementRecords = static_cast<std::uint64_t>(management.integer(0));
      management.reset();
      out.clocks.push_back(std::move(s));
    }
    t.commit();
  }
  // In WAL mode, recent commits live in the -wal file until a checkpoint, so its size is part of
  // the archive's footprint.
  out.fileBytes = fileSize(path_) + fileSize(path_.string() + "-wal");
  return out;
}

void SqliteArchive::note(const FactUpdate& update) {
  // An empty update opens no transaction and takes no write lock.
  if (update.empty()) return;
  Transaction t(*this, "BEGIN IMMEDIATE");
  Statement replace(db_, path_,
                    "INSERT OR REPLACE INTO clock_facts(unique_id, key, number, text) VALUES(?1, ?2, ?3, ?4)");
  Statement keep(db_, path_, "INSERT OR IGNORE INTO clock_facts(unique_id, key, number, text) VALUES(?1, ?2, ?3, ?4)");
  for (const auto& [uniqueId, facts] : update) {
    for (const Fact& f : facts) {
      // A kept fact is written only if the clock has no value for that key yet. Any other fact
      // overwrites the stored number and text.
      Statement& put = f.keep ? keep : replace;
      put.bind(1, stored(uniqueId)).bind(2, base::fromUtf8(f.key)).bind(3, f.number).bind(4, f.text);
      put.step();
      put.reset();
    }
  }
  t.commit();
}

// Returns facts grouped by unique ID and keyed by fact key. An empty clocks list returns facts for
// every clock.
std::map<std::uint64_t, ClockFacts> SqliteArchive::facts(const std::vector<std::uint64_t>& clocks) {
  std::map<std::uint64_t, ClockFacts> out;
  Statement s(db_, path_, "SELECT unique_id, key, number, text FROM clock_facts");
  while (s.step()) {
    const std::uint64_t id = uniqueOf(s.integer(0));
    // Filters in C++ after reading every row. Clocks without facts are absent from the map.
    if (!clocks.empty() && std::find(clocks.begin(), clocks.end(), id) == clocks.end()) continue;
    Fact f{base::toUtf8(s.text(1)), s.integer(2), s.text(3)};
    // The key is copied out first because f is moved in the same call.
    std::string key = f.key;
    out[id].insert_or_assign(std::move(key), std::move(f));
  }
  return out;
}

// Writes a standalone copy of the archive to the path given, replacing any file already there.
// Failures remove the partial copy and name the target in the error.
void SqliteArchive::backup(const std::filesystem::path& to) {
  // The copy is made beside the target and renamed over it, so the target
  // is never a half-written database.
  std::random_device random;
  // The random suffix keeps concurrent backups to the same target from sharing a temporary file.
  const std::filesystem::path temp = to.string() + ".tmp" + std::to_string(random());
  // Removes the temporary file and any rollback journal left beside it, ignoring errors.
  auto cleanUp = [&temp] {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    std::filesystem::remove(temp.string() + "-journal", ec);
  };
  try {
    // The file is created first, so SQLite is opened below without SQLITE_OPEN_CREATE.
    platform::createPrivateFile(temp);
  } catch (const base::Win32Exception& e) {
    throw ArchiveError(failureText(SQLITE_CANTOPEN, to, std::strerror(static_cast<int>(e.error()))));
  }
  sqlite3* copy = nullptr;
  int rc = sqlite3_open_v2(temp.c_str(), &copy, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(copy, kBusyTimeoutMs);
    if (sqlite3_backup* b = sqlite3_backup_init(copy, "main", db_, "main")) {
      // All pages in one step: one read snapshot of the archive, however
      // much another process adds meanwhile.
      do {
        rc = sqlite3_backup_step(b, -1);
        // Busy or locked steps are retried after 50 ms until the step finishes or fails otherwise.
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
      } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
      sqlite3_backup_finish(b);
      // SQLITE_DONE means every page was copied. Afterwards the copy's own error code can still
      // report a failure on the destination.
      rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
      if (rc == SQLITE_OK) rc = sqlite3_errcode(copy);
    } else {
      rc = sqlite3_errcode(copy);
    }
    // The copy is one self-contained file, without a write-ahead log.
    if (rc == SQLITE_OK) rc = sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  }
  // The message is taken while the handle is still open. It is empty when opening never produced
  // one.
  const std::string detail = copy != nullptr ? sqlite3_errmsg(copy) : "";
  // A failure to close, for example a failed final flush, still fails the backup.
  const int closed = sqlite3_close(copy);
  if (rc == SQLITE_OK) rc = closed;
  if (rc != SQLITE_OK) {
    cleanUp();
    throw ArchiveError(failureText(rc, to, detail.c_str()));
  }
  std::error_code ec;
  // Renaming replaces the target in one step, so readers see either the old file or the full copy.
  std::filesystem::rename(temp, to, ec);
  if (ec) {
    cleanUp();
    throw ArchiveError(failureText(SQLITE_CANTOPEN, to, ec.message().c_str()));
  }
}

}  // namespace

// Empty when platform::dataHome() is empty. open() reports that case to the user.
std::filesystem::path defaultArchivePath() {
  const std::filesystem::path data = platform::dataHome();
  return data.empty() ? data : data / "vodude2r" / "archive.sqlite";
}

// If open() throws, the unique_ptr destroys the archive and closes any handle already opened.
std::unique_ptr<Archive> openArchive(const std::filesystem::path& path) {
  auto archive = std::make_unique<SqliteArchive>(path);
  archive->open();
  return archive;
}

}  // namespace archive
