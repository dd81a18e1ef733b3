// SPDX-License-Identifier: GPL-3.0-or-later
// The punch archive: every attendance and management record the manager has
// ever fetched from a clock, kept on this computer. A clock's logs are rings
// that overwrite their oldest records, and a clock that is reset or replaced
// takes its history with it; the archive keeps what was collected, so that
// reports of any past period and exports for payroll systems stay possible.
//
// Records are stored as the clock holds them (its raw fields), unique on the
// clock and the raw record: a record fetched twice is stored once. Each
// ingest is one transaction, so a crash at any moment leaves the archive as
// it was before or after, never half.
//
// The interface hides the store: SQLite on this computer, or PostgreSQL on a
// server that every administrator's manager shares (the setting `archive`,
// config/archive_setting.h). Several managers may write one PostgreSQL
// archive at once; each record is still stored once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/exceptions.h"

namespace config {
struct Configuration;
}

namespace archive {

// A failure of the archive (cannot open, disk full, damaged file), with a
// message for the user in the user-interface language.
class ArchiveError : public base::Exception {
 public:
  using base::Exception::Exception;
};

// A clock as it was when its records were fetched.
struct ClockIdentity {
  std::uint64_t uniqueId = 0;
  std::uint32_t machineId = 0;  // the clock's machine number
  std::u16string family;        // "M640", "M210"
  std::u16string name;          // the clock's name in the organization
};

// An employee as a clock last listed them.
struct Employee {
  std::uint32_t id = 0;
  std::u16string name;
  std::u16string department;
  bool operator==(const Employee&) const = default;
};

// What one download fetched from one clock. The logs are the clock's raw
// records (8 bytes per attendance record, 12 per management record, as
// clockdata lays them out), oldest first; a null pointer or a count of 0
// adds nothing of that log.
struct ClockBatch {
  ClockIdentity clock;
  const std::uint8_t* attendance = nullptr;
  std::size_t attendanceRecords = 0;
  const std::uint8_t* management = nullptr;
  std::size_t managementRecords = 0;
  std::vector<Employee> employees;  // replaces the clock's employees when not empty
  // The logs are not a clock's ring but any records in any order (a copy
  // from another archive): every record is looked up, not only the newest.
  bool unordered = false;
};

struct IngestResult {
  std::size_t attendanceAdded = 0;  // records the archive did not hold yet
  std::size_t managementAdded = 0;
};

// One punch as exported: the record's fields, with the employee and clock
// it belongs to.
struct PunchRow {
  std::uint32_t time = 0;    // seconds since 2000-01-01 00:00, the clock's local time
  std::uint32_t userId = 0;  // the record's user ID (27 bits)
  unsigned status = 0;       // the record's status bits (the word's top 5 bits)
  std::u16string name;       // as the clock last listed the employee; empty if never listed
  std::u16string department;
  std::u16string clockName;
  std::uint64_t uniqueId = 0;
  std::uint32_t machineId = 0;
};

struct ClockSummary {
  ClockIdentity clock;
  std::uint64_t attendanceRecords = 0;
  std::uint64_t managementRecords = 0;
  std::optional<std::uint32_t> firstPunch;  // clock seconds, as PunchRow::time
  std::optional<std::uint32_t> lastPunch;
};

// One fact about a clock's state, kept under a key (see Archive::note).
struct Fact {
  std::string key;
  std::int64_t number = 0;
  std::u16string text;
  bool keep = false;  // a value already kept under the key stays
  bool operator==(const Fact&) const = default;
};
using ClockFacts = std::map<std::string, Fact>;  // by key
using FactUpdate = std::map<std::uint64_t, std::vector<Fact>>;  // by unique ID

struct Summary {
  std::vector<ClockSummary> clocks;  // by unique ID
  std::uint64_t fileBytes = 0;       // the database with its write-ahead log (the server: its tables)
};

class Archive {
 public:
  virtual ~Archive() = default;

  // Adds the batch in one transaction; the clock's identity is updated to
  // the batch's. Throws ArchiveError (nothing added) when it cannot.
  virtual IngestResult ingest(const ClockBatch& batch) = 0;

  // The clock's attendance records with from <= time < to, as raw 8-byte
  // records ordered by time (and by the raw word within one second).
  virtual std::vector<std::uint8_t> attendanceRecords(std::uint64_t uniqueId, std::uint32_t from,
                                                      std::uint32_t to) = 0;
  // The same of the management log: raw 12-byte records ordered by time,
  // then their words.
  virtual std::vector<std::uint8_t> managementRecords(std::uint64_t uniqueId, std::uint32_t from,
                                                      std::uint32_t to) = 0;
  // The clock's employees as it last listed them, by ID.
  virtual std::vector<Employee> employees(std::uint64_t uniqueId) = 0;

  // Calls row for every attendance record with from <= time < to of the
  // given clocks (all clocks when empty), ordered by time, then unique ID.
  virtual void forEachPunch(std::uint32_t from, std::uint32_t to, const std::vector<std::uint64_t>& clocks,
                            const std::function<void(const PunchRow&)>& row) = 0;

  virtual Summary summary() = 0;

  // How many attendance or management records of the clock have
  // from <= time < to.
  virtual std::uint64_t countAttendance(std::uint64_t uniqueId, std::uint32_t from, std::uint32_t to) = 0;
  virtual std::uint64_t countManagement(std::uint64_t uniqueId, std::uint32_t from, std::uint32_t to) = 0;

  // Facts about clocks' state (last contact, last failure, log fill, ...),
  // kept by key per unique ID whether or not the clock has records. note
  // replaces the given keys of the clocks in one transaction; facts reads
  // those of the given clocks (all when empty). The keys' meaning belongs
  // to the caller.
  virtual void note(const FactUpdate& update) = 0;
  virtual std::map<std::uint64_t, ClockFacts> facts(const std::vector<std::uint64_t>& clocks) = 0;

  // A consistent copy of the whole archive at `to` (replaced whole), safe
  // while another process writes to the archive. The server's archive
  // refuses with ArchiveError: its own tools (pg_dump) back it up.
  virtual void backup(const std::filesystem::path& to) = 0;

  // Where the archive lives, for the user: the file, or the server's URL
  // without a password.
  virtual std::u16string where() const = 0;
};

// $XDG_DATA_HOME/vodude2r/archive.sqlite ($HOME/.local/share when the
// variable is unset or not absolute); empty when neither is known.
std::filesystem::path defaultArchivePath();

// Opens the archive at path, creating it (and its folder, mode 0700) with
// mode 0600 on first use and bringing an older schema up to date. Throws
// ArchiveError when the file cannot be opened, is not an archive, or comes
// from a newer version of the program.
std::unique_ptr<Archive> openArchive(const std::filesystem::path& path);

// Opens the archive in the PostgreSQL database at url (libpq's URL or
// connection string; the password from ~/.pgpass, PGPASSFILE or a service
// file), creating its schema when the role may and bringing an older one up
// to date. Throws ArchiveError with the server's words when it cannot be
// reached or refuses, or when the schema comes from a newer version.
std::unique_ptr<Archive> openPostgresArchive(const std::string& url);

// The one way to the archive a setting names: "sqlite" or empty for the
// file at defaultArchivePath(), a postgresql:// URL for the server, any
// other text a SQLite file at that path.
std::unique_ptr<Archive> openLocation(const std::string& location);
// The location the configuration's setting `archive` names, and the archive
// there: the window, the command line and the scheduled download open the
// archive only through these.
std::string archiveLocation(const config::Configuration& cfg);
std::unique_ptr<Archive> openConfigured(const config::Configuration& cfg);

// Copies every clock's records, employees and facts of `from` into `to`:
// what `to` already holds stays once, so copying again adds nothing.
// clockDone is told each clock copied (may be empty).
struct CopyResult {
  std::size_t clocks = 0;
  std::uint64_t attendanceAdded = 0;
  std::uint64_t managementAdded = 0;
};
CopyResult copyArchive(Archive& from, Archive& to,
                       const std::function<void(const ClockIdentity&, const IngestResult&)>& clockDone = {});

// Export formats of forEachPunch's rows. CSV: a header row, RFC 4180 quoting,
// CRLF line ends, UTF-8 (with a byte order mark when bom is set, for
// spreadsheet programs). JSON: one array of objects with stable keys.
enum class ExportFormat { kCsv, kJson };
struct ExportOptions {
  ExportFormat format = ExportFormat::kCsv;
  bool bom = false;
};
// text as a JSON string (quoted, escaped), appended to out in UTF-8.
void appendJsonString(std::string& out, const std::u16string& text);

// Writes the rows of forEachPunch(from, to, clocks) to out; returns how many.
std::size_t exportPunches(Archive& archive, std::uint32_t from, std::uint32_t to,
                          const std::vector<std::uint64_t>& clocks, const ExportOptions& options, std::ostream& out);

}  // namespace archive
