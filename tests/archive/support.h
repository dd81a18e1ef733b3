// SPDX-License-Identifier: GPL-3.0-or-later
// Records and checks shared by the archive's tests.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"

namespace archive_testing {

struct Attendance {
  std::uint32_t time;
  std::uint32_t userId;
  unsigned status = 0;
};

inline void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Raw 8-byte records as a clock's log holds them, in the given order.
inline std::vector<std::uint8_t> rawAttendance(const std::vector<Attendance>& records) {
  std::vector<std::uint8_t> out;
  for (const Attendance& r : records) {
    putU32(out, r.time);
    putU32(out, r.userId | static_cast<std::uint32_t>(r.status) << 27);
  }
  return out;
}

inline archive::ClockBatch batchOf(const archive::ClockIdentity& clock, const std::vector<std::uint8_t>& attendance) {
  archive::ClockBatch b;
  b.clock = clock;
  b.attendance = attendance.data();
  b.attendanceRecords = attendance.size() / 8;
  return b;
}

// A direct look at the database file, past the archive's own code.
class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~RawDatabase() { sqlite3_close(db_); }
  bool ok() const { return db_ != nullptr; }
  // The first column of the first row as text; "<error: ...>" on failure.
  std::string value(const std::string& sql) {
    if (db_ == nullptr) return "<error: not open>";
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return "<error: " + std::string(sqlite3_errmsg(db_)) + ">";
    std::string out;
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(s, 0);
      out = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    } else if (rc != SQLITE_DONE) {
      out = "<error: " + std::string(sqlite3_errmsg(db_)) + ">";
    }
    sqlite3_finalize(s);
    return out;
  }
  bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace archive_testing
