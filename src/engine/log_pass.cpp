// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/log_pass.h"

#include <algorithm>
#include <cstring>

#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/errors.h"
#include "engine/session.h"

namespace engine {

namespace cd = clockdata;

namespace {

// The stream is these 8 bytes, then employee records up to an end ID, then 8-byte punch records up
// to an end time.
constexpr std::uint8_t kMagic[8] = {'T', 'A', 'B', 'R', '1', '0', '0', '1'};
constexpr std::uint32_t kLogRecordSize = 8;
constexpr std::uint32_t kEndId = 0xFFFFFFFF;
constexpr std::uint32_t kEndIdAlt = 0xFFFFFFFE;
constexpr std::uint32_t kEndTime = 0xFFFFFFFE;  // this and above end the records

// Offsets inside an employee record.
constexpr std::size_t kId = 0;
constexpr std::size_t kName = 4;
constexpr std::size_t kDepartment = 12;
constexpr std::size_t kBaseDay = 20;
constexpr std::size_t kShifts = 24;
// A record from the stream gets 0xFFFFFFFF here, and one built from a clock user gets its user
// slot; written output sets it back to 0.
constexpr std::size_t kSlot = 124;  // in engine memory only; zero in the stream

// Puts the masked user ID above the time, so sorted keys group each user's punches in time order.
// For example, user 7 at time 100 gives (7 << 32) | 100.
constexpr std::uint64_t sortKey(std::uint32_t userId, std::uint32_t time) {
  return (std::uint64_t{userId & cd::attendance::kUserIdMask} << 32) | time;
}

}  // namespace

std::uint8_t LogEmployee::shift(std::uint32_t day) const {
  // Testing day < baseDay first keeps the unsigned subtraction from wrapping; days outside the
  // schedule window give kNoShift.
  if (day < baseDay || day - baseDay >= cd::kScheduleDays) return cd::kNoShift;
  return shifts[day - baseDay];
}

// low_ is two days before firstDay in seconds, clamped to 0; high_ is the end of the last day. For
// example, firstDay 10 and dayCount 3 give 691200 and 1123200.
LogPass::LogPass(Session& session, std::uint32_t firstDay, std::uint32_t dayCount)
    : session_(session),
      firstDay_(firstDay),
      low_(firstDay >= 2 ? std::uint64_t{firstDay - 2} * 86400 : 0),
      high_((std::uint64_t{firstDay} + dayCount) * 86400) {}

// A record can be split across chunks: pending_ keeps the partial bytes between calls, and each
// complete record goes to consume. The position argument is not used.
bool LogPass::chunk(std::uint32_t, const std::uint8_t* bytes, std::uint32_t length) {
  if (session_.failed()) return false;
  seen_ += length;
  for (std::uint32_t at = 0; at < length;) {
    switch (state_) {
      case State::kDone:
        return true;
      case State::kBlank:
        // A stream whose first 8 bytes are all 0xFF must be 0xFF to its end; any other byte
        // rejects it.
        for (; at < length; ++at) {
          if (bytes[at] != 0xFF) {
            session_.setError(kErrNotWorkbook);
            return false;
          }
        }
        return true;
      default:
        break;
    }
    // The record size for the current state: the magic, one employee record or one punch.
    const std::uint32_t size = state_ == State::kMagic       ? sizeof kMagic
                               : state_ == State::kEmployees ? kEmployeeRecordSize
                                                             : kLogRecordSize;
    const std::uint32_t take = std::min(size - pendingLength_, length - at);
    std::memcpy(pending_ + pendingLength_, bytes + at, take);
    pendingLength_ += take;
    at += take;
    // The record is still incomplete: leave the loop and keep its bytes for the next chunk.
    if (pendingLength_ < size) break;
    pendingLength_ = 0;
    consume(pending_);
    if (session_.failed()) return false;
  }
  return true;
}

void LogPass::consume(const std::uint8_t* record) {
  switch (state_) {
    case State::kMagic:
      if (std::memcmp(record, kMagic, sizeof kMagic) == 0) {
        state_ = State::kEmployees;
      } else if (std::all_of(record, record + sizeof kMagic, [](std::uint8_t b) { return b == 0xFF; })) {
        state_ = State::kBlank;
      } else {
        session_.setError(kErrNotWorkbook);
      }
      return;
    case State::kEmployees: {
      const std::uint32_t id = cd::getU32(record + kId);
      if (id == kEndId || id == kEndIdAlt) {
        state_ = State::kLogs;
        return;
      }
      std::uint8_t copy[kEmployeeRecordSize];
      std::memcpy(copy, record, sizeof copy);
      // A copy is needed because the incoming record must not be changed; the slot mark tells
      // stream employees apart from clock users.
      cd::putU32(copy + kSlot, 0xFFFFFFFF);
      addEmployee(copy);
      return;
    }
    case State::kLogs: {
      const std::uint32_t time = cd::getU32(record);
      if (time >= kEndTime) {
        state_ = State::kDone;
        return;
      }
      // Stream punches carry 0xFFFFFFFF as their sort value, while clock punches carry their ring
      // position.
      session_.logSort().add(sortKey(cd::attendance::userId(record), time), 0xFFFFFFFF);
      return;
    }
    default:
      return;
  }
}

Ref LogPass::recordAddress(std::uint32_t index) const { return records_ + std::size_t{index} * kEmployeeRecordSize; }

bool LogPass::addEmployee(const std::uint8_t* record) {
  if (session_.failed()) return false;
  const std::uint32_t id = cd::getU32(record + kId);
  // ids_ stays sorted and order_ runs parallel to it: order_[i] is the arrival index, and so the
  // store position, of the i-th smallest ID.
  const std::uint32_t at = static_cast<std::uint32_t>(std::lower_bound(ids_, ids_ + count_, id) - ids_);
  if (at < count_ && ids_[at] == id) return true;  // the first record of a user ID stays
  if (count_ == kMaxEmployees) {
    session_.setError(kErrTooManyEmployees);
    return false;
  }
  // Space for kMaxEmployees records is allocated once, on the first new ID.
  if (records_ == 0) {
    records_ = session_.store().allocate(kMaxEmployees * kEmployeeRecordSize);
    if (session_.failed()) return false;
  }
  session_.store().writeBytes(recordAddress(count_), record, kEmployeeRecordSize);
  // Shifts both tails up one place to open position at, keeping ids_ sorted and order_ aligned
  // with it.
  std::memmove(ids_ + at + 1, ids_ + at, (count_ - at) * sizeof ids_[0]);
  std::memmove(order_ + at + 1, order_ + at, (count_ - at) * sizeof order_[0]);
  ids_[at] = id;
  order_[at] = static_cast<std::uint16_t>(count_);
  ++count_;
  return !session_.failed();
}

void LogPass::registerBoundUsers() {
  const ClockViews& views = session_.clock().views();
  // Schedules start one day before firstDay (0 when firstDay is 0) and cover kScheduleDays days
  // from there.
  const std::uint32_t baseDay = firstDay_ > 0 ? firstDay_ - 1 : 0;
  for (std::uint32_t slot = 0; slot < views.users.records && !session_.failed(); ++slot) {
    const std::uint8_t* user = views.users.record(slot);
    if (cd::user::isFree(user)) continue;
    std::uint8_t record[kEmployeeRecordSize] = {};
    cd::putU32(record + kId, cd::user::id(user));
    if (const std::uint8_t* names = session_.clock().userNameRecord(slot)) {
      std::memcpy(record + kName, names + cd::user_name::kName, 8);
      std::memcpy(record + kDepartment, names + cd::user_name::kDepartment, 8);
    }
    cd::putU32(record + kBaseDay, baseDay);
    for (std::uint32_t d = 0; d < cd::kScheduleDays; ++d) record[kShifts + d] = session_.clock().userShift(slot, baseDay + d);
    cd::putU32(record + kSlot, slot);
    // Stream employees were added before this runs, so for a repeated ID the stream record is kept
    // and the clock's is dropped.
    addEmployee(record);
  }
}

void LogPass::feedBoundLog() {
  const ClockViews& views = session_.clock().views();
  const std::uint32_t n = views.logRecordCount();
  const std::uint64_t ring = std::uint64_t{views.logMaxIndex} + 1;
  const std::uint64_t total = std::uint64_t{n} * kLogRecordSize;
  ExternalSort& sort = session_.logSort();
  for (std::uint32_t k = 0; k < n && !session_.failed(); ++k) {
    // Reads the ring from logReadIndex, wrapping at logMaxIndex + 1. For example, max 9, read
    // index 8 and n = 4 give positions 8, 9, 0 and 1.
    const auto position = static_cast<std::uint32_t>((views.logReadIndex + std::uint64_t{k}) % ring);
    const std::uint8_t* record = views.logRecord(position);
    sort.add(sortKey(cd::attendance::userId(record), cd::attendance::time(record)), position);
    // Every 1024 records, progress is reported as a percentage of the log's bytes; a false answer
    // stops feeding.
    if ((k + 1) % 1024 == 0 && !session_.reportProgress(static_cast<int>((std::uint64_t{k + 1} * kLogRecordSize * 100) / total))) return;
  }
}

void LogPass::finish(ContentBuffer& output) {
  if (session_.failed()) return;
  // The stream ended before a full magic arrived.
  if (state_ == State::kMagic) {  // shorter than the magic
    session_.setError(kErrNotWorkbook);
    return;
  }
  registerBoundUsers();
  feedBoundLog();
  // The sort has to be finished before startPunches and nextPunches can seek and read it.
  session_.logSort().finish();
  if (session_.failed()) return;

  bufferAppend(output, kMagic, sizeof kMagic);
  std::uint8_t record[kEmployeeRecordSize];
  // Employees are written in ID order, through order_, with the slot field zeroed.
  for (std::uint32_t i = 0; i < count_ && !session_.failed(); ++i) {
    session_.store().readBytes(recordAddress(order_[i]), record, sizeof record);
    cd::putU32(record + kSlot, 0);
    bufferAppend(output, record, sizeof record);
  }
  std::memset(record, 0, sizeof record);
  cd::putU32(record + kId, kEndId);
  bufferAppend(output, record, sizeof record);

  // Punches are gathered kRecordsPerGroup at a time; a final partial group is appended after the
  // loop.
  std::uint8_t group[kRecordsPerGroup * kLogRecordSize];
  std::uint32_t grouped = 0;
  for (std::uint32_t i = 0; i < count_; ++i) {
    if (session_.checkCanceled()) return;
    startPunches(i);
    std::uint32_t times[ExternalSort::kBlockEntries];
    while (const std::uint32_t n = nextPunches(times, ExternalSort::kBlockEntries)) {
      for (std::uint32_t k = 0; k < n; ++k) {
        cd::putU32(group + grouped * kLogRecordSize, times[k]);
        cd::putU32(group + grouped * kLogRecordSize + 4, ids_[i] & cd::attendance::kUserIdMask);
        if (++grouped == kRecordsPerGroup) {
          bufferAppend(output, group, sizeof group);
          grouped = 0;
        }
      }
    }
  }
  if (grouped > 0) bufferAppend(output, group, grouped * kLogRecordSize);
}

bool LogPass::employee(std::uint32_t index, LogEmployee& out) const {
  if (index >= count_ || session_.failed()) return false;
  std::uint8_t record[kEmployeeRecordSize];
  session_.store().readBytes(recordAddress(order_[index]), record, sizeof record);
  out.userId = cd::getU32(record + kId);
  // 0xFFFFFFFF, the mark of a stream employee, reads as -1.
  out.slot = static_cast<std::int32_t>(cd::getU32(record + kSlot));
  for (int c = 0; c < 4; ++c) {
    out.name[c] = cd::getU16(record + kName + 2 * c);
    out.department[c] = cd::getU16(record + kDepartment + 2 * c);
  }
  out.baseDay = cd::getU32(record + kBaseDay);
  std::memcpy(out.shifts, record + kShifts, sizeof out.shifts);
  return !session_.failed();
}

void LogPass::startPunches(std::uint32_t index) {
  // An index out of range or a failed session leaves nothing to walk, so nextPunches returns 0.
  walking_ = index < count_ && !session_.failed();
  if (!walking_) return;
  walkId_ = ids_[index] & cd::attendance::kUserIdMask;
  // Since no real key is all ones, the first matching entry is always emitted.
  lastKey_ = ~std::uint64_t{0};
  // The walk begins at this user's first key at or after low_, which is clamped to 32 bits.
  session_.logSort().seek(sortKey(walkId_, static_cast<std::uint32_t>(std::min<std::uint64_t>(low_, 0xFFFFFFFF))));
}

std::uint32_t LogPass::nextPunches(std::uint32_t* times, std::uint32_t max) {
  std::uint32_t produced = 0;
  while (walking_ && produced < max) {
    SortEntry entries[ExternalSort::kBlockEntries];
    const std::uint32_t n = session_.logSort().next(entries, std::min(max - produced, ExternalSort::kBlockEntries));
    if (n == 0) walking_ = false;
    for (std::uint32_t k = 0; k < n && walking_; ++k) {
      const auto time = static_cast<std::uint32_t>(entries[k].key);
      // Because keys arrive sorted, the first entry of another user or at high_ or later ends the
      // walk; entries already read past it are dropped.
      if ((entries[k].key >> 32) != walkId_ || time >= high_) {
        walking_ = false;
      } else if (entries[k].key != lastKey_) {
        lastKey_ = entries[k].key;
        times[produced++] = time;
      }
    }
  }
  return produced;
}

}  // namespace engine
