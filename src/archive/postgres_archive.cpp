// SPDX-License-Identifier: GPL-3.0-or-later
// The archive in a PostgreSQL database that several managers share.
//
// Schema "vodude2r" (meta.version 1):
//   meta(version)
//   clocks(id, unique_id UNIQUE, machine_id, family, name)
//   attendance(clock, time, word)          key = all three
//   management(clock, time, word1, word2)  key = all four
//   employees(clock, user_id, name, department)  key = clock, user_id
//   clock_facts(unique_id, key, number, text)    key = unique_id, key
// The same natural keys as the SQLite archive: a record that two managers
// fetch from one clock at the same moment is stored once. A manager's role
// needs no right to change the schema once it is there (README.md).
//
// An ingest is one transaction per clock. Its first statement updates the
// clock's row, which holds that row's lock until the commit, so ingests of
// one clock follow each other while other clocks go on in parallel. The
// records are copied (COPY) into a temporary staging table and added with
// one INSERT ... ON CONFLICT DO NOTHING.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "archive/archive.h"
#include "base/bytes.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/archive_setting.h"

namespace archive {

namespace {

// The version open() expects in vodude2r.meta: a larger one is refused, and a smaller one or none
// is migrated.
constexpr int kSchemaVersion = 1;
// Serializes creating and migrating the schema among managers.
constexpr const char* kSchemaLock = "1447309906";  // "VD2R"
// Seconds to wait for the server before the run fails; a host that drops
// packets would otherwise hold a download for minutes.
constexpr const char* kConnectTimeout = "10";
// As the SQLite archive: once this many consecutive records read back from
// the batch's end are archived, the records before them were archived with
// an earlier batch.
constexpr std::size_t kArchivedRun = 256;
// The newest records looked up first; each further look doubles.
constexpr std::size_t kFirstWindow = 4096;
// Rows per FETCH from forEachPunch's cursor, so a walk over any range holds at most this many
// result rows at once.
constexpr int kFetchRows = 50000;

// Picks the English or the Chinese text by the user-interface language.
std::u16string tr(const char16_t* english, const char16_t* chinese) {
  return base::uiLanguage() == base::kLangEnglish ? english : chinese;
}

// The server's (or libpq's) words on one line.
std::u16string serverWords(const char* message) {
  // Line breaks and tabs become one space only between other characters, so leading and trailing
  // ones vanish: "ERROR: x\nDETAIL: y\n" gives "ERROR: x DETAIL: y". A null message gives empty
  // text.
  std::string text = message != nullptr ? message : "";
  std::string out;
  bool space = false;
  for (const char c : text) {
    if (c == '\n' || c == '\t' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return base::fromUtf8(out);
}

using base::getU32;
using base::putU32;

// bigint is signed, so a unique ID keeps its 64 bits as a signed number: an ID with the top bit
// set is stored negative and read back by casting to std::uint64_t again.
std::int64_t stored(std::uint64_t uniqueId) { return static_cast<std::int64_t>(uniqueId); }

// Parses a result's decimal text; an empty value, which libpq gives for NULL, parses as 0.
std::int64_t integerOf(const char* text) { return std::strtoll(text, nullptr, 10); }

// Twenty-four places hold any 64-bit value with its sign.
void appendNumber(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Text for COPY's text format: the separators escaped; PostgreSQL text
// cannot hold NUL.
void appendCopyText(std::string& out, const std::u16string& text) {
  // Works on the UTF-8 bytes: those of multi-byte characters never match these cases and pass
  // through, and a NUL is dropped rather than escaped.
  for (const char c : base::toUtf8(text)) {
    switch (c) {
      case '\0': break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

// Owns one PGresult and clears it on destruction. A move hands over the pointer and leaves the
// source empty, and copying is deleted, so each result is cleared once.
class Result {
 public:
  explicit Result(PGresult* r = nullptr) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(Result&& other) noexcept : r_(std::exchange(other.r_, nullptr)) {}
  Result& operator=(Result&& other) noexcept {
    if (this != &other) {
      PQclear(r_);
      r_ = std::exchange(other.r_, nullptr);
    }
    return *this;
  }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  PGresult* get() const { return r_; }
  int rows() const { return PQntuples(r_); }
  bool isNull(int row, int column) const { return PQgetisnull(r_, row, column) != 0; }
  std::int64_t integer(int row, int column) const { return integerOf(PQgetvalue(r_, row, column)); }
  std::u16string text(int row, int column) const { return base::fromUtf8(PQgetvalue(r_, row, column)); }
  // The rows an INSERT, UPDATE or DELETE affected, parsed from PQcmdTuples' text; empty text gives
  // 0.
  std::uint64_t changed() const { return std::strtoull(PQcmdTuples(r_), nullptr, 10); }

 private:
  PGresult* r_;
};

// One log for the shared code: a raw record is width bytes, a 32-bit time and then wordCount
// 32-bit words, so 8 bytes hold time and word, and 12 bytes time, word1 and word2.
struct LogTable {
  std::size_t width;      // bytes per raw record
  const char* table;      // vodude2r.<table>
  const char* stage;      // the temporary staging table
  const char* words;      // the word columns
  int wordCount;
};
constexpr LogTable kAttendanceTable{8, "vodude2r.attendance", "vodude2r_stage_attendance", "word", 1};
constexpr LogTable kManagementTable{12, "vodude2r.management", "vodude2r_stage_management", "word1, word2", 2};

class PostgresArchive final : public Archive {
 public:
  // shown_ is built from the member url_, not from the moved-from parameter; this depends on url_
  // being declared before shown_.
  explicit PostgresArchive(std::string url) : url_(std::move(url)), shown_(config::withoutPassword(url_)) {}
  ~PostgresArchive() override { PQfinish(conn_); }

  void open();
  IngestResult ingest(const ClockBatch& batch) override;
  std::vector<std::uint8_t> attendanceRecords(std::uint64_t uniqueId, std::uint32_t from, std::uint32_t to) override {
    return records(kAttendanceTable, uniqueId, from, to);
  }
  std::vector<std::uint8_t> managementRecords(std::uint64_t uniqueId, std::uint32_t from, std::uint32_t to) override {
    return records(kManagementTable, uniqueId, from, to);
  }
  std::vector<Employee> employees(std::uint64_t uniqueId) override;
  void forEachPunch(std::uint32_t from, std::uint32_t to, const std::vector<std::uint64_t>& clocks,
                    const std::function<void(const PunchRow&)>& row) override;
  Summary summary() override;
  std::uint64_t countAttendance(std::uint64_t uniqueId, std::uint32_t from, std::uint32_t to) override {
    return count(kAttendanceTable, uniqueId, from, to);
  }
  std::uint64_t countManagement(std::uint64_t uniqueId, std::uint32_t from, std::uint32_t to) override {
    return count(kManagementTable, uniqueId, from, to);
  }
  void note(const FactUpdate& update) override;
  std::map<std::uint64_t, ClockFacts> facts(const std::vector<std::uint64_t>& clocks) override;
  void backup(const std::filesystem::path& to) override;
  std::u16string where() const override { return base::fromUtf8(shown_); }

 private:
  // A transaction rolled back unless committed, also when the commit fails
  // or the connection is gone (the server then rolls it back itself).
  class Transaction {
   public:
    // Begins with the given statement so readers can ask for a snapshot isolation. A failing begin
    // throws before the object exists, so no rollback is sent for it.
    Transaction(PostgresArchive& archive, const char* begin) : archive_(archive) { archive_.exec(begin); }
    ~Transaction() {
      // Any state but idle (in a transaction, failed, unknown) gets a ROLLBACK whose result is
      // discarded, since a destructor must not throw.
      if (PQtransactionStatus(archive_.conn_) != PQTRANS_IDLE) PQclear(PQexec(archive_.conn_, "ROLLBACK"));
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() { archive_.exec("COMMIT"); }

   private:
    PostgresArchive& archive_;
  };

  struct ClockRow {
    std::int64_t id;
    ClockIdentity identity;
  };

  // Each failure becomes an ArchiveError naming the archive by its shown URL, without password,
  // followed by the server's words.
  [[noreturn]] void fail(const char* detail) {
    throw ArchiveError(tr(u"The punch archive on ", u"服务器上的打卡记录档案 ") + base::fromUtf8(shown_) +
                       tr(u" failed: ", u" 出错：") + serverWords(detail));
  }
  // r is wrapped first so it is cleared even when fail throws. A null result counts as fatal, and
  // its text then comes from the connection, as it does when the result's own message is empty.
  Result check(PGresult* r) {
    Result result(r);
    const ExecStatusType status = r != nullptr ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      fail(r != nullptr && *PQresultErrorMessage(r) ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
    return result;
  }
  Result exec(const char* sql) { return check(PQexec(conn_, sql)); }
  Result exec(const std::string& sql) { return exec(sql.c_str()); }
  // Parameters as text; a null pointer is SQL NULL.
  Result exec(const std::string& sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& p : params) values.push_back(p.c_str());
    // No parameter types or formats are given: every value goes as text and the server infers the
    // types from the statement.
    return check(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                              nullptr, 0));
  }
  // Sends rows in COPY's text format into `target` (a table and its columns).
  void copyIn(const std::string& target, const std::string& rows);
  void migrate();
  std::int64_t upsertClock(const ClockIdentity& clock);
  std::size_t addRecords(const LogTable& table, std::int64_t clock, const std::uint8_t* records, std::size_t count,
                         bool unordered);
  std::vector<ClockRow> clockRows();
  std::vector<std::uint8_t> records(const LogTable& table, std::uint64_t uniqueId, std::uint32_t from,
                                    std::uint32_t to);
  std::uint64_t count(const LogTable& table, std::uint64_t uniqueId, std::uint32_t from, std::uint32_t to);

  std::string url_;
  std::string shown_;
  PGconn* conn_ = nullptr;
};

void PostgresArchive::open() {
  // The URL's own settings win over these defaults.
  const char* const keywords[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char* const values[] = {kConnectTimeout, "vodude2r", url_.c_str(), nullptr};
  // The last argument makes libpq expand the dbname value as a full URL or connection string.
  conn_ = PQconnectdbParams(keywords, values, 1);
  if (conn_ == nullptr) fail("out of memory");
  if (PQstatus(conn_) != CONNECTION_OK)
    throw ArchiveError(tr(u"The punch archive on ", u"无法连接服务器上的打卡记录档案 ") + base::fromUtf8(shown_) +
                       tr(u" cannot be reached: ", u"：") + serverWords(PQerrorMessage(conn_)));
  // Notices (a table that already exists) are no news to the user.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  // Parameters and results travel as UTF-8, the form base::toUtf8 writes and base::fromUtf8 reads.
  exec("SET client_encoding TO 'UTF8'");

  auto version = [this]() -> std::int64_t {
    // to_regclass yields NULL instead of an error when the table is missing, so an empty database
    // reads as version 0; boolean true comes back as the text t.
    Result meta = exec("SELECT to_regclass('vodude2r.meta') IS NOT NULL");
    if (std::strcmp(PQgetvalue(meta.get(), 0, 0), "t") != 0) return 0;
    Result v = exec("SELECT max(version) FROM vodude2r.meta");
    return v.isNull(0, 0) ? 0 : v.integer(0, 0);
  };
  const std::int64_t found = version();
  if (found > kSchemaVersion)
    throw ArchiveError(tr(u"The punch archive on ", u"服务器上的打卡记录档案 ") + base::fromUtf8(shown_) +
                       tr(u" was written by a newer version of this program; this version cannot use it.",
                          u" 由本程序的更新版本写入，此版本无法使用。"));
  // Only version 0 or an older schema goes through migrate(), which needs the owner's rights; a
  // current schema needs none.
  if (found < kSchemaVersion) migrate();
}

// Brings the schema from any earlier version to the current one, in one
// transaction under a lock that other managers wait for; needs the rights of
// the schema's owner.
void PostgresArchive::migrate() {
  Transaction t(*this, "BEGIN");
  // The advisory lock lasts until this transaction ends, so a second manager starting at the same
  // moment waits here and then finds the tables made.
  exec(std::string("SELECT pg_advisory_xact_lock(") + kSchemaLock + ")");
  exec("CREATE SCHEMA IF NOT EXISTS vodude2r");
  exec("CREATE TABLE IF NOT EXISTS vodude2r.meta(version integer NOT NULL)");
  // Read again under the lock, because another manager may have migrated between open()'s look and
  // this one.
  Result v = exec("SELECT max(version) FROM vodude2r.meta");
  const std::int64_t version = v.isNull(0, 0) ? 0 : v.integer(0, 0);
  // Returning without commit lets the Transaction destructor roll back, so the schema stays
  // untouched.
  if (version > kSchemaVersion) return;  // open() tells on the next look
  // Version 0 only: all five tables are created by one multi-statement exec inside the open
  // transaction, so they appear together or not at all.
  if (version < 1) {
    exec(
        "CREATE TABLE vodude2r.clocks(id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
        " unique_id bigint NOT NULL UNIQUE, machine_id bigint NOT NULL, family text NOT NULL, name text NOT NULL);"
        "CREATE TABLE vodude2r.attendance(clock integer NOT NULL, time bigint NOT NULL, word bigint NOT NULL,"
        " PRIMARY KEY(clock, time, word));"
        "CREATE TABLE vodude2r.management(clock integer NOT NULL, time bigint NOT NULL, word1 bigint NOT NULL,"
        " word2 bigint NOT NULL, PRIMARY KEY(clock, time, word1, word2));"
        "CREATE TABLE vodude2r.employees(clock integer NOT NULL, user_id bigint NOT NULL, name text NOT NULL,"
        " department text NOT NULL, PRIMARY KEY(clock, user_id));"
        "CREATE TABLE vodude2r.clock_facts(unique_id bigint NOT NULL, key text NOT NULL, number bigint NOT NULL,"
        " text text NOT NULL, PRIMARY KEY(unique_id, key));");
  }
  // meta keeps one row, replaced with the current version even when that version was already
  // there.
  exec("DELETE FROM vodude2r.meta");
  exec("INSERT INTO vodude2r.meta(version) VALUES(" + std::to_string(kSchemaVersion) + ")");
  t.commit();
}

void PostgresArchive::copyIn(const std::string& target, const std::string& rows) {
  // The COPY starts through PQexec directly because check() treats PGRES_COPY_IN as a failure.
  Result start(PQexec(conn_, ("COPY " + target + " FROM STDIN").c_str()));
  if (PQresultStatus(start.get()) != PGRES_COPY_IN) fail(PQresultErrorMessage(start.get()));
  constexpr std::size_t kChunk = 1 << 20;
  // Data goes in pieces of at most 1 MiB, each within the int length PQputCopyData takes: 2.5 MiB
  // of rows is sent as 1, 1 and 0.5 MiB.
  for (std::size_t at = 0; at < rows.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, rows.size() - at);
    if (PQputCopyData(conn_, rows.data() + at, static_cast<int>(n)) != 1) fail(PQerrorMessage(conn_));
  }
  if (PQputCopyEnd(conn_, nullptr) != 1) fail(PQerrorMessage(conn_));
  std::optional<Result> failed;
  // Every pending result is drained so the connection is ready for the next command; the first one
  // that is not COMMAND_OK is kept and reported after the drain.
  while (PGresult* r = PQgetResult(conn_)) {
    Result result(r);
    if (PQresultStatus(r) != PGRES_COMMAND_OK && !failed) failed = std::move(result);
  }
  if (failed) fail(PQresultErrorMessage(failed->get()));
}

std::int64_t PostgresArchive::upsertClock(const ClockIdentity& clock) {
  // The upsert creates a new clock or refreshes an existing one's machine number, family and name,
  // and RETURNING gives its internal id either way; updating the row takes the clock's lock for
  // the ingest.
  Result r = exec(
      "INSERT INTO vodude2r.clocks(unique_id, machine_id, family, name) VALUES($1, $2, $3, $4)"
      " ON CONFLICT(unique_id) DO UPDATE SET machine_id=excluded.machine_id, family=excluded.family,"
      " name=excluded.name RETURNING id",
      {std::to_string(stored(clock.uniqueId)), std::to_string(clock.machineId), base::toUtf8(clock.family),
       base::toUtf8(clock.name)});
  if (r.rows() != 1) fail("no clock row");
  return r.integer(0, 0);
}

// Stages the batch's newest records window by window until the run of
// archived ones shows where the new ones begin (see kArchivedRun), then adds
// the staged records from there on.
std::size_t PostgresArchive::addRecords(const LogTable& table, std::int64_t clock, const std::uint8_t* records,
                                        std::size_t count, bool unordered) {
  const std::string stage = table.stage;
  const std::string clockId = std::to_string(clock);
  // The staging table lasts for the session and is emptied at each commit; a name per log keeps
  // attendance and management apart within one ingest. ord is the record's index in the batch.
  exec("CREATE TEMP TABLE IF NOT EXISTS " + stage + "(ord integer NOT NULL, time bigint NOT NULL, " +
       (table.wordCount == 1 ? std::string("word bigint NOT NULL") : "word1 bigint NOT NULL, word2 bigint NOT NULL") +
       ") ON COMMIT DELETE ROWS");
  auto stageRange = [&](std::size_t begin, std::size_t end) {
    std::string rows;
    // About twelve characters for each number with its tab, and one more number per word, so most
    // ranges are built without reallocation.
    rows.reserve((end - begin) * (12 + 12 * static_cast<std::size_t>(table.wordCount)));
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint8_t* r = records + table.width * i;
      // Each line is ord, then time and the words as unsigned decimals read from the raw record,
      // tab-separated.
      appendNumber(rows, static_cast<std::int64_t>(i));
      for (int w = 0; w <= table.wordCount; ++w) {
        rows += '\t';
        appendNumber(rows, getU32(r + 4 * w));
      }
      rows += '\n';
    }
    copyIn(stage + "(ord, time, " + table.words + ")", rows);
  };

  std::size_t first = 0;
  Result any = exec(std::string("SELECT 1 FROM ") + table.table + " WHERE clock=$1 LIMIT 1", {clockId});
  // An unordered batch, or a clock with no records yet in this log, is staged whole, as there is
  // no archived run to look for.
  if (unordered || any.rows() == 0) {
    stageRange(0, count);
  } else {
    const std::string match = table.wordCount == 1 ? "a.word=s.word" : "a.word1=s.word1 AND a.word2=s.word2";
    const std::string archived = "SELECT s.ord FROM " + stage + " s WHERE s.ord>=$2 AND s.ord<$3 AND EXISTS(SELECT 1 FROM " +
                                 table.table + " a WHERE a.clock=$1 AND a.time=s.time AND " + match + ")";
    // The search walks back from the batch's end: of 10000 records the first window stages 5904 to
    // 9999, and the next, doubled to 8192, reaches the start and stages 0 to 5903. Windows never
    // overlap, so each record is staged once.
    std::size_t end = count;
    std::size_t window = kFirstWindow;
    std::size_t run = 0;
    bool found = false;
    // The loop ends when the run is found or the batch's first record has been staged.
    while (end > 0 && !found) {
      const std::size_t begin = end > window ? end - window : 0;
      stageRange(begin, end);
      // Only this window's staged records that the log already holds come back, each marked by its
      // ord.
      Result known = exec(archived, {clockId, std::to_string(begin), std::to_string(end)});
      std::vector<bool> isArchived(end - begin, false);
      for (int row = 0; row < known.rows(); ++row)
        isArchived[static_cast<std::size_t>(known.integer(row, 0)) - begin] = true;
      // run is not reset between windows, so a run of archived records that straddles two windows
      // still counts as one.
      for (std::size_t i = end; i-- > begin;) {
        run = isArchived[i - begin] ? run + 1 : 0;
        if (run == kArchivedRun) {
          // first is the oldest record of the run; the insert starts there, and records before it
          // are taken as archived already and never inserted.
          first = i;
          found = true;
          break;
        }
      }
      end = begin;
      window *= 2;
    }
  }
  // With no run found, first stays 0 and every staged record is offered. ON CONFLICT DO NOTHING
  // skips archived ones, also those another manager added meanwhile, so the changed count is the
  // records truly new.
  Result added = exec(std::string("INSERT INTO ") + table.table + "(clock, time, " + table.words + ") SELECT $1, time, " +
                          table.words + " FROM " + stage + " WHERE ord>=$2 ON CONFLICT DO NOTHING",
                      {clockId, std::to_string(first)});
  return static_cast<std::size_t>(added.changed());
}

IngestResult PostgresArchive::ingest(const ClockBatch& batch) {
  IngestResult result;
  Transaction t(*this, "BEGIN");
  const std::int64_t clock = upsertClock(batch.clock);
  // A null pointer or a count of zero leaves that log untouched and its added count 0.
  if (batch.attendance != nullptr && batch.attendanceRecords > 0)
    result.attendanceAdded =
        addRecords(kAttendanceTable, clock, batch.attendance, batch.attendanceRecords, batch.unordered);
  if (batch.management != nullptr && batch.managementRecords > 0)
    result.managementAdded =
        addRecords(kManagementTable, clock, batch.management, batch.managementRecords, batch.unordered);
  if (!batch.employees.empty()) {
    const std::string clockId = std::to_string(clock);
    // A non-empty list replaces the clock's employees whole; an empty list leaves them as they
    // are.
    exec("DELETE FROM vodude2r.employees WHERE clock=$1", {clockId});
    // A list that names an ID twice keeps its last entry, as the file's does.
    std::map<std::uint32_t, const Employee*> byId;
    // A later entry overwrites an earlier one of the same ID, and the map also orders the rows by
    // ID.
    for (const Employee& e : batch.employees) byId[e.id] = &e;
    std::string rows;
    for (const auto& [id, e] : byId) {
      rows += clockId;
      rows += '\t';
      appendNumber(rows, id);
      rows += '\t';
      appendCopyText(rows, e->name);
      rows += '\t';
      appendCopyText(rows, e->department);
      rows += '\n';
    }
    copyIn("vodude2r.employees(clock, user_id, name, department)", rows);
  }
  // When anything above throws, the Transaction destructor rolls back and nothing of the batch
  // stays.
  t.commit();
  return result;
}

std::vector<std::uint8_t> PostgresArchive::records(const LogTable& table, std::uint64_t uniqueId, std::uint32_t from,
                                                   std::uint32_t to) {
  Result r = exec(std::string("SELECT r.time, ") + (table.wordCount == 1 ? "r.word" : "r.word1, r.word2") + " FROM " +
                      table.table + " r JOIN vodude2r.clocks c ON r.clock=c.id WHERE c.unique_id=$1 AND r.time>=$2" +
                      " AND r.time<$3 ORDER BY r.time, " + table.words,
                  {std::to_string(stored(uniqueId)), std::to_string(from), std::to_string(to)});
  // The reverse of staging: each row becomes its time and words as 32-bit values, width bytes per
  // row, in the query's order by time and words.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(r.rows()) * table.width);
  for (int row = 0; row < r.rows(); ++row)
    for (int w = 0; w <= table.wordCount; ++w)
      putU32(&out[static_cast<std::size_t>(row) * table.width + 4 * static_cast<std::size_t>(w)],
             static_cast<std::uint32_t>(r.integer(row, w)));
  return out;
}

std::uint64_t PostgresArchive::count(const LogTable& table, std::uint64_t uniqueId, std::uint32_t from,
                                     std::uint32_t to) {
  Result r = exec(std::string("SELECT count(*) FROM ") + table.table +
                      " r JOIN vodude2r.clocks c ON r.clock=c.id WHERE c.unique_id=$1 AND r.time>=$2 AND r.time<$3",
                  {std::to_string(stored(uniqueId)), std::to_string(from), std::to_string(to)});
  // count(*) is never NULL, so one row with a number always comes back.
  return static_cast<std::uint64_t>(r.integer(0, 0));
}

// Ordered by user ID; a clock that was never ingested gives an empty list.
std::vector<Employee> PostgresArchive::employees(std::uint64_t uniqueId) {
  Result r = exec(
      "SELECT e.user_id, e.name, e.department FROM vodude2r.employees e JOIN vodude2r.clocks c ON e.clock=c.id"
      " WHERE c.unique_id=$1 ORDER BY e.user_id",
      {std::to_string(stored(uniqueId))});
  std::vector<Employee> out;
  for (int row = 0; row < r.rows(); ++row)
    out.push_back({static_cast<std::uint32_t>(r.integer(row, 0)), r.text(row, 1), r.text(row, 2)});
  return out;
}

std::vector<PostgresArchive::ClockRow> PostgresArchive::clockRows() {
  Result r = exec("SELECT id, unique_id, machine_id, family, name FROM vodude2r.clocks");
  std::vector<ClockRow> rows;
  for (int row = 0; row < r.rows(); ++row)
    rows.push_back({r.integer(row, 0),
                    {static_cast<std::uint64_t>(r.integer(row, 1)), static_cast<std::uint32_t>(r.integer(row, 2)),
                     r.text(row, 3), r.text(row, 4)}});
  // Sorted by the unsigned unique ID, the order Summary's clocks follow, rather than the server's
  // order.
  std::sort(rows.begin(), rows.end(),
            [](const ClockRow& a, const ClockRow& b) { return a.identity.uniqueId < b.identity.uniqueId; });
  return rows;
}

void PostgresArchive::forEachPunch(std::uint32_t from, std::uint32_t to, const std::vector<std::uint64_t>& clocks,
                                   const std::function<void(const PunchRow&)>& row) {
  // One snapshot for the whole walk, even while other managers add records.
  Transaction t(*this, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  // The chosen clocks by internal id, to find each fetched row's clock; ids becomes an array
  // literal such as {3,7}.
  std::unordered_map<std::int64_t, ClockRow> chosen;
  std::string ids;
  for (ClockRow& c : clockRows()) {
    if (!clocks.empty() && std::find(clocks.begin(), clocks.end(), c.identity.uniqueId) == clocks.end()) continue;
    if (!ids.empty()) ids += ',';
    appendNumber(ids, c.id);
    chosen.emplace(c.id, std::move(c));
  }
  // No clock matches: nothing to walk, and the read-only transaction ends at once.
  if (chosen.empty()) {
    t.commit();
    return;
  }
  ids = "{" + ids + "}";
  // The chosen clocks' employees by internal clock id, then user ID, read once so no punch needs a
  // query of its own.
  std::unordered_map<std::int64_t, std::unordered_map<std::uint32_t, std::pair<std::u16string, std::u16string>>> staff;
  {
    Result e = exec("SELECT clock, user_id, name, department FROM vodude2r.employees WHERE clock = ANY($1::integer[])",
                    {ids});
    for (int r = 0; r < e.rows(); ++r)
      staff[e.integer(r, 0)].emplace(static_cast<std::uint32_t>(e.integer(r, 1)),
                                     std::make_pair(e.text(r, 2), e.text(r, 3)));
  }
  // By time, then unique ID as an unsigned number (the sign bit flipped
  // orders it among signed ones), then the record's word.
  exec("DECLARE punches NO SCROLL CURSOR FOR SELECT a.time, a.word, a.clock FROM vodude2r.attendance a"
       " JOIN vodude2r.clocks c ON a.clock=c.id WHERE a.clock = ANY($1::integer[]) AND a.time>=$2 AND a.time<$3"
       " ORDER BY a.time, c.unique_id # $4::bigint, a.word",
       {ids, std::to_string(from), std::to_string(to), "-9223372036854775808"});
  // A cursor declared without WITH HOLD lives only inside this transaction; each FETCH returns the
  // next rows in the cursor's order.
  const std::string fetch = "FETCH " + std::to_string(kFetchRows) + " FROM punches";
  PunchRow punch;
  for (;;) {
    Result batch = exec(fetch);
    const int rows = batch.rows();
    for (int r = 0; r < rows; ++r) {
      const auto word = static_cast<std::uint32_t>(batch.integer(r, 1));
      const std::int64_t clockId = batch.integer(r, 2);
      const ClockRow& clock = chosen.at(clockId);
      punch.time = static_cast<std::uint32_t>(batch.integer(r, 0));
      // The low 27 bits of the word are the user ID, the top 5 bits the status.
      punch.userId = word & 0x7FFFFFF;
      punch.status = word >> 27;
      // operator[] yields an empty map for a clock without employees, so its punches get empty
      // name and department.
      const auto& employees = staff[clockId];
      if (auto e = employees.find(punch.userId); e != employees.end()) {
        punch.name = e->second.first;
        punch.department = e->second.second;
      } else {
        // punch is reused for every row, so the previous row's name must be cleared.
        punch.name.clear();
        punch.department.clear();
      }
      punch.clockName = clock.identity.name;
      punch.uniqueId = clock.identity.uniqueId;
      punch.machineId = clock.identity.machineId;
      row(punch);
    }
    // A short batch means the cursor is exhausted; a count that is an exact multiple of kFetchRows
    // ends after one further, empty FETCH.
    if (rows < kFetchRows) break;
  }
  t.commit();
}

Summary PostgresArchive::summary() {
  Summary out;
  Transaction t(*this, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  struct Counts {
    std::uint64_t attendance = 0, management = 0;
    std::optional<std::uint32_t> first, last;
  };
  std::unordered_map<std::int64_t, Counts> counts;
  // Both logs are counted in one snapshot, so the counts and the clock list agree while other
  // managers ingest.
  Result a = exec("SELECT clock, count(*), min(time), max(time) FROM vodude2r.attendance GROUP BY clock");
  for (int r = 0; r < a.rows(); ++r) {
    Counts& c = counts[a.integer(r, 0)];
    c.attendance = static_cast<std::uint64_t>(a.integer(r, 1));
    c.first = static_cast<std::uint32_t>(a.integer(r, 2));
    c.last = static_cast<std::uint32_t>(a.integer(r, 3));
  }
  Result m = exec("SELECT clock, count(*) FROM vodude2r.management GROUP BY clock");
  for (int r = 0; r < m.rows(); ++r) counts[m.integer(r, 0)].management = static_cast<std::uint64_t>(m.integer(r, 1));
  // A clock with no records in either log keeps zero counts and no first or last punch.
  for (ClockRow& c : clockRows()) {
    ClockSummary s;
    s.clock = std::move(c.identity);
    if (auto found = counts.find(c.id); found != counts.end()) {
      s.attendanceRecords = found->second.attendance;
      s.managementRecords = found->second.management;
      s.firstPunch = found->second.first;
      s.lastPunch = found->second.last;
    }
    out.clocks.push_back(std::move(s));
  }
  // The on-disk size of the schema's ordinary tables with their indexes and TOAST; coalesce gives
  // 0 when there are none.
  Result size = exec(
      "SELECT coalesce(sum(pg_total_relation_size(c.oid)), 0) FROM pg_class c JOIN pg_namespace n"
      " ON n.oid=c.relnamespace WHERE n.nspname='vodude2r' AND c.relkind='r'");
  out.fileBytes = static_cast<std::uint64_t>(size.integer(0, 0));
  t.commit();
  return out;
}

void PostgresArchive::note(const FactUpdate& update) {
  // An empty update opens no transaction.
  if (update.empty()) return;
  Transaction t(*this, "BEGIN");
  const std::string insert = "INSERT INTO vodude2r.clock_facts(unique_id, key, number, text) VALUES($1, $2, $3, $4)";
  const std::string replace = insert + " ON CONFLICT(unique_id, key) DO UPDATE SET number=excluded.number, text=excluded.text";
  const std::string keep = insert + " ON CONFLICT DO NOTHING";
  for (const auto& [uniqueId, facts] : update)
    for (const Fact& f : facts)
      exec(f.keep ? keep : replace,
           {std::to_string(stored(uniqueId)), f.key, std::to_string(f.number), base::toUtf8(f.text)});
  t.commit();
}

std::map<std::uint64_t, ClockFacts> PostgresArchive::facts(const std::vector<std::uint64_t>& clocks) {
  std::map<std::uint64_t, ClockFacts> out;
  // Every fact is read and then filtered here, each row searched for in the caller's list. keep is
  // not stored and reads back false.
  Result r = exec("SELECT unique_id, key, number, text FROM vodude2r.clock_facts");
  for (int row = 0; row < r.rows(); ++row) {
    const auto id = static_cast<std::uint64_t>(r.integer(row, 0));
    if (!clocks.empty() && std::find(clocks.begin(), clocks.end(), id) == clocks.end()) continue;
    Fact f{PQgetvalue(r.get(), row, 1), r.integer(row, 2), r.text(row, 3)};
    std::string key = f.key;
    out[id].insert_or_assign(std::move(key), std::move(f));
  }
  return out;
}

// Always refuses; the path is not used.
void PostgresArchive::backup(const std::filesystem::path&) {
  throw ArchiveError(tr(u"The punch archive is kept on the database server ", u"打卡记录档案保存在数据库服务器 ") +
                     base::fromUtf8(shown_) +
                     tr(u"; back it up with the server's own tools (pg_dump), or copy it into a file with "
                        u"\"archive copy --to FILE\".",
                        u" 上；请使用服务器自身的工具（pg_dump）备份，或用 \"archive copy --to 文件\" 复制到文件中。"));
}

}  // namespace

// open() connects and checks or migrates the schema before the caller gets the archive; when it
// throws, the archive is destroyed with the unique_ptr.
std::unique_ptr<Archive> openPostgresArchive(const std::string& url) {
  auto archive = std::make_unique<PostgresArchive>(url);
  archive->open();
  return archive;
}

}  // namespace archive
