// SPDX-License-Identifier: GPL-3.0-or-later
// The log pass of the attendance reports: the "/GLOG" stream handler that
// gathers the report's employees and sorts the attendance log by user and
// time, so that the report code can walk each employee's punches in order.
//
// Input stream: all 0xFF (no earlier report), or "TABR1001" followed by
// 168-byte employee records up to one whose user ID is -1 or -2, then 8-byte
// log records (time, user ID) up to a time of 0xFFFFFFFF or 0xFFFFFFFE.
// Employees and records found there come from an earlier report of the same
// batch (another clock) and are carried over: where a user ID appears on
// both, the earlier record is kept.
//
// Employee record (168 bytes): user ID, name and department (4 UTF-16
// characters each), the day number of the first schedule day, 100 shift
// bytes (0-based, 0xFF none) already resolved for the days from that day
// on, then zero bytes.
//
// finish() registers the users of the clock bound to the session (slot
// order, each with its shifts from the day before the period on), feeds the
// whole bound log into the session's external sort with key
// (user ID << 32) | time, and writes the output stream: the magic, the
// employees by user ID, a closing record of -1, the punches of each employee
// inside the period widened by one day on either side (written 255 records
// at a time). The caller adds the 4096-byte 0xFF trailer.
#pragma once

#include <cstdint>

#include "engine/formats/compound_file.h"
#include "engine/host/paged_store.h"

namespace engine {

class Session;

struct LogEmployee {
  std::uint32_t userId = 0;
  std::int32_t slot = -1;  // on the bound clock; -1 for an employee carried over
  char16_t name[4] = {};
  char16_t department[4] = {};
  std::uint32_t baseDay = 0;
  std::uint8_t shifts[100] = {};
  // The 0-based shift on a day, 0xFF for none or outside the 100 days.
  std::uint8_t shift(std::uint32_t day) const;
};

class LogPass : public StreamPass {
 public:
  static constexpr std::uint32_t kMaxEmployees = 2000;
  static constexpr std::uint32_t kEmployeeRecordSize = 168;
  static constexpr std::uint32_t kRecordsPerGroup = 255;

  // The report period as day numbers (2000-01-01 is day 1), run on the
  // session's bound clock, paged store and external sort.
  LogPass(Session& session, std::uint32_t firstDay, std::uint32_t dayCount);

  bool chunk(std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t length) override;
  void finish(ContentBuffer& output) override;

  Session& session() const { return session_; }

  // After finish: the employees in user ID order.
  std::uint32_t employeeCount() const { return count_; }
  bool employee(std::uint32_t index, LogEmployee& out) const;

  // The punch times of one employee inside the widened period, ascending,
  // each time once; nextPunches returns 0 at the end. One walk at a time.
  void startPunches(std::uint32_t index);
  std::uint32_t nextPunches(std::uint32_t* times, std::uint32_t max);

 private:
  enum class State : std::uint8_t { kMagic, kBlank, kEmployees, kLogs, kDone };
  void consume(const std::uint8_t* record);
  bool addEmployee(const std::uint8_t* record);
  Ref recordAddress(std::uint32_t index) const;
  void registerBoundUsers();
  void feedBoundLog();

  Session& session_;
  std::uint32_t firstDay_;
  std::uint64_t low_;   // first time of the widened period
  std::uint64_t high_;  // first time after it
  State state_ = State::kMagic;
  std::uint32_t seen_ = 0;  // input bytes
  std::uint8_t pending_[kEmployeeRecordSize];
  std::uint32_t pendingLength_ = 0;

  Ref records_ = 0;  // kMaxEmployees records, in order of registration
  std::uint32_t count_ = 0;
  std::uint32_t ids_[kMaxEmployees];      // sorted
  std::uint16_t order_[kMaxEmployees];    // registration index of ids_[i]

  std::uint32_t walkId_ = 0;
  std::uint64_t lastKey_ = 0;
  bool walking_ = false;
};

}  // namespace engine
