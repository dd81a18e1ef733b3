// SPDX-License-Identifier: GPL-3.0-or-later
// The shift-schedule upload: reads the employees' 31 days from the edited
// shift workbook and rebuilds the bound 100-day schedule table around them.
//
// Sheet: D3 the start date (a date serial); from row 5 on, column A the
// user ID and columns D..AH the shift (1..26, blank for a day off) of the
// start date + 0 .. 30.
//
// The rebuilt table starts 62 days before today, so that the clock keeps
// about two months of history and a month ahead:
//   slot free                 -> 100 days without shift
//   user not in the workbook  -> the old days moved to the new base
//   user in the workbook      -> the old days, then the 31 uploaded days
#include <algorithm>
#include <map>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/dates.h"
#include "engine/errors.h"
#include "engine/host/engine_host.h"
#include "engine/readers/upload_sheet.h"
#include "engine/report_operations.h"

namespace engine {

namespace cd = clockdata;

namespace {

using readers::StoredCell;

constexpr std::uint16_t kStartRow = 2;
constexpr std::uint16_t kStartColumn = 3;
constexpr std::uint16_t kFirstEmployeeRow = 5;
constexpr std::uint16_t kFirstDayColumn = 3;
constexpr std::uint32_t kDays = 31;
constexpr std::uint32_t kMaxEmployees = 2000;
constexpr std::int64_t kMaxUserId = cd::kMaxUserId;
constexpr int kHistoryDays = 62;
constexpr int kAheadDays = 6;
constexpr std::uint32_t kSerialOfDayOne = 36526;  // 2000-01-01
constexpr std::uint32_t kGroupUsers = 276;        // users rewritten per buffer

struct Employee {
  std::uint32_t id;
  std::uint8_t days[kDays];  // 1-based shifts, 0 none
};

// The old table's shift of a user on an absolute day: inside the old window
// the stored byte, before it the same weekday of the window's last week,
// after it none.
std::uint8_t oldDay(const std::uint8_t* oldTable, const std::uint8_t* oldRow, std::int64_t day) {
  if (!cd::schedule::hasSchedule(oldTable)) return cd::kNoShift;
  const std::int64_t offset = day - cd::dayNumber(oldTable[0], oldTable[1], oldTable[2]);
  if (offset >= static_cast<std::int64_t>(cd::kScheduleDays)) return cd::kNoShift;
  if (offset >= 0) return oldRow[offset];
  const std::int64_t lastWeek = cd::kScheduleDays - 7;
  return oldRow[lastWeek + ((offset - lastWeek) % 7 + 7) % 7];
}

class ShiftScheduleBody : public OperationBody {
 public:
  explicit ShiftScheduleBody(Session& session) : session_(session) {}
  void run(EmbeddedFileSystem& fs) override {
    if (session_.clock().views().schedule == nullptr || session_.clock().views().settings == nullptr) {
      session_.setError(kErrCannotOpen);  // the schedule was not fetched
      return;
    }
    readers::UploadSheet sheet;
    readers::readUploadSheet(session_, fs, Operation::kShiftSettingUpload, sheet);
    if (session_.failed()) return;
    collect(sheet);
    if (session_.failed()) return;
    rebuild();
  }

 private:
  void collect(const readers::UploadSheet& sheet) {
    const std::uint32_t today = todayClockDay(session_.dates());
    bool haveStart = false;
    std::int32_t currentRow = -1;
    Employee* current = nullptr;
    for (const StoredCell& c : sheet.cells()) {
      if (session_.failed()) return;
      if (c.row == kStartRow && c.column == kStartColumn) {
        haveStart = readStart(c, today);
        if (!haveStart) return;
        continue;
      }
      if (c.row < kFirstEmployeeRow) continue;
      if (!haveStart) {
        // The start date comes before every employee row.
        session_.failUpload(kErrScheduleWindow, UploadProblem::kStartDate, readers::cellLocation(kStartRow, kStartColumn));
        return;
      }
      if (c.row != currentRow) {
        currentRow = c.row;
        current = nullptr;
      }
      if (c.column == 0) {
        current = readEmployee(c);
      } else if (c.column >= kFirstDayColumn && c.column < kFirstDayColumn + kDays && current != nullptr) {
        if (readers::isBlank(c)) continue;
        const std::int64_t shift = readers::cellInteger(c);
        if (shift < 1 || shift > 26) {
          session_.failUpload(kErrBadCell, UploadProblem::kShiftNumber, readers::cellLocation(c.row, c.column));
          return;
        }
        current->days[c.column - kFirstDayColumn] = static_cast<std::uint8_t>(shift);
      }
    }
    if (!haveStart && !session_.failed())
      session_.failUpload(kErrScheduleWindow, UploadProblem::kStartDate, readers::cellLocation(kStartRow, kStartColumn));
  }

  bool readStart(const StoredCell& c, std::uint32_t today) {
    const std::uint32_t location = readers::cellLocation(kStartRow, kStartColumn);
    if (c.kind != CellValue::kNumber || !(c.number >= kSerialOfDayOne) || c.number >= kSerialOfDayOne + 36525.0) {
      session_.failUpload(kErrScheduleWindow, UploadProblem::kStartDate, location);
      return false;
    }
    start_ = static_cast<std::uint32_t>(c.number) - (kSerialOfDayOne - 1);
    const std::int64_t offset = std::int64_t{start_} - today;
    if (offset < -kHistoryDays || offset > kAheadDays) {
      session_.failUpload(kErrScheduleWindow, UploadProblem::kStartDate, location);
      return false;
    }
    return true;
  }

  Employee* readEmployee(const StoredCell& c) {
    if (readers::isBlank(c)) return nullptr;
    const std::int64_t id = readers::cellInteger(c);
    const std::uint32_t location = readers::cellLocation(c.row, c.column);
    if (id < 1 || id > kMaxUserId) {
      session_.failUpload(kErrBadCell, UploadProblem::kUserId, location);
      return nullptr;
    }
    const auto key = static_cast<std::uint32_t>(id);
    if (index_.count(key) != 0) {
      session_.failUpload(kErrDuplicateId, UploadProblem::kDuplicateId, location);
      return nullptr;
    }
    if (employees_.size() >= kMaxEmployees) {
      session_.failUpload(kErrTooManyEmployees, UploadProblem::kTooManyEmployees, location);
      return nullptr;
    }
    index_[key] = employees_.size();
    employees_.push_back(Employee{key, {}});
    if (!session_.reportProgress(static_cast<int>((employees_.size() * 50 + 50) / kMaxEmployees))) return nullptr;
    return &employees_.back();
  }

  void rebuild() {
    const std::uint32_t today = todayClockDay(session_.dates());
    if (std::int64_t{start_} - today > kAheadDays) {
      session_.failUpload(kErrNoDirectory, UploadProblem::kStartDate, readers::cellLocation(kStartRow, kStartColumn));
      return;
    }
    const std::uint32_t base = today > static_cast<std::uint32_t>(kHistoryDays) ? today - kHistoryDays : 1;
    const ClockTime date = clockDay(base);
    std::uint8_t* table = session_.clock().views().schedule;
    const std::vector<std::uint8_t> old(table, table + cd::kScheduleSize);
    const TableView& users = session_.clock().views().users;

    std::vector<std::uint8_t> buffer(kGroupUsers * cd::kScheduleDays);
    for (std::uint32_t first = 0; first < cd::kUserCapacity; first += kGroupUsers) {
      if (!session_.reportProgress(50 + static_cast<int>(50 * first / cd::kUserCapacity))) return;
      const std::uint32_t count = std::min<std::uint32_t>(kGroupUsers, cd::kUserCapacity - first);
      for (std::uint32_t k = 0; k < count; ++k) fillRow(first + k, base, old.data(), users, buffer.data() + k * cd::kScheduleDays);
      std::copy(buffer.begin(), buffer.begin() + count * cd::kScheduleDays,
                table + cd::kScheduleHeaderSize + std::size_t{first} * cd::kScheduleDays);
    }
    table[0] = static_cast<std::uint8_t>(date.year - 2000);
    table[1] = static_cast<std::uint8_t>(date.month);
    table[2] = static_cast<std::uint8_t>(date.day);
  }

  void fillRow(std::uint32_t slot, std::uint32_t base, const std::uint8_t* old, const TableView& users,
               std::uint8_t* row) const {
    const std::uint8_t* user = users.record(slot);
    if (user == nullptr || cd::user::isFree(user)) {
      std::fill(row, row + cd::kScheduleDays, cd::kNoShift);
      return;
    }
    const std::uint8_t* oldRow = cd::schedule::row(old, slot);
    for (std::uint32_t j = 0; j < cd::kScheduleDays; ++j) row[j] = oldDay(old, oldRow, std::int64_t{base} + j);
    const auto found = index_.find(cd::user::id(user));
    if (found == index_.end()) return;
    const Employee& e = employees_[found->second];
    for (std::uint32_t d = 0; d < kDays; ++d) {
      const std::int64_t j = std::int64_t{start_} + d - base;
      if (j < 0 || j >= static_cast<std::int64_t>(cd::kScheduleDays)) continue;
      row[j] = e.days[d] == 0 ? cd::kNoShift : static_cast<std::uint8_t>(e.days[d] - 1);
    }
  }

  Session& session_;
  std::uint32_t start_ = 0;  // day number of the sheet's first day
  std::vector<Employee> employees_;
  std::map<std::uint32_t, std::size_t> index_;
};

}  // namespace

int uploadShiftSetting(Session& session, EmbeddedFileSystem& fs, const RunDates& dates) {
  session.clearUploadFailure();
  ShiftScheduleBody body(session);
  return session.runOperation(fs, operationInfo(Operation::kShiftSettingUpload), body, dates);
}

}  // namespace engine
