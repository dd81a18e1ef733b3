// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/archive_step.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "base/utf.h"
#include "operations/download.h"

namespace operations {

namespace {

constexpr std::uint32_t kDay = 86400;
constexpr std::size_t kRecord = clockdata::kAttendanceLogRecordSize;

// Reads two 32-bit values at offsets 0 and 4 and packs them into one 64-bit key. Records with
// equal keys count as the same record when merging.
std::uint64_t rawKey(const std::uint8_t* r) {
  return std::uint64_t{clockdata::getU32(r)} << 32 | clockdata::getU32(r + 4);
}

}  // namespace

archive::ClockBatch archiveBatch(const config::ClockRecord& clock, const char* family, const TabroDeviceData& data,
                                 std::uint32_t dataFlags) {
  archive::ClockBatch batch;
  batch.clock.uniqueId = clock.unique_id;
  batch.clock.machineId = clockdata::settings::machineNumber(data.settings.data());
  batch.clock.family = base::fromUtf8(family == nullptr ? "" : family);
  batch.clock.name = clock.name;
  // Each log is attached only when its flag is set; otherwise the batch keeps its default empty
  // log fields.
  if (dataFlags & data_flag::kAttendanceLog) {
    batch.attendance = data.attendanceLog.data();
    batch.attendanceRecords = data.attendanceLogRecords();
  }
  if (dataFlags & data_flag::kManagementLog) {
    batch.management = data.managementLog.data();
    batch.managementRecords = data.managementLogRecords();
  }
  // Free slots add no employee. Name and department stay empty unless the status marks a name and
  // the slot lies within the name records actually read.
  for (std::size_t slot = 0; slot < data.userSlots(); ++slot) {
    const std::uint8_t* user = data.users.data() + slot * clockdata::kUserSlotSize;
    if (clockdata::user::isFree(user)) continue;
    archive::Employee employee;
    employee.id = clockdata::user::id(user);
    if (clockdata::user::hasName(clockdata::user::status(user)) && slot < data.userNameRecords()) {
      const std::uint8_t* record = data.userAttributes.data() + slot * clockdata::kUserNameSize;
      employee.name = clockdata::user_name::name(record);
      employee.department = clockdata::user_name::department(record);
    }
    batch.employees.push_back(std::move(employee));
  }
  return batch;
}

bool ringReachesBack(const std::vector<std::uint8_t>& ring, std::uint32_t periodStart) {
  // Subtracting a day would underflow here.
  if (periodStart < kDay) return true;  // nothing lies before the clocks' first day
  const std::uint32_t dayBefore = periodStart - kDay;
  // Only whole records are scanned, and any trailing bytes are ignored. The first record older
  // than the day before periodStart ends the scan with true.
  for (std::size_t at = 0; at + kRecord <= ring.size(); at += kRecord)
    if (clockdata::attendance::time(ring.data() + at) < dayBefore) return true;
  return false;
}

ArchiveSpan archiveSpan(std::uint32_t periodStart, std::uint32_t periodDays) {
  // For periodStart 864000 and periodDays 7, from is 777600 and to is 864000 + 8 * 86400 =
  // 1555200. The end is computed in 64 bits and clamped to the largest 32-bit value.
  const std::uint64_t from = periodStart >= kDay ? periodStart - kDay : 0;
  const std::uint64_t to = std::uint64_t{periodStart} + (std::uint64_t{periodDays} + 1) * kDay;
  return {static_cast<std::uint32_t>(from),
          static_cast<std::uint32_t>(std::min<std::uint64_t>(to, std::numeric_limits<std::uint32_t>::max()))};
}

std::vector<std::uint8_t> mergeArchivedRecords(const std::vector<std::uint8_t>& ring,
                                               const std::vector<std::uint8_t>& archived) {
  std::unordered_set<std::uint64_t> held;
  held.reserve(ring.size() / kRecord);
  // Ring keys are entered first, so an archived record already in the ring is skipped. A key
  // repeated within the archive is kept only once, because its first insert already added it.
  for (std::size_t at = 0; at + kRecord <= ring.size(); at += kRecord) held.insert(rawKey(ring.data() + at));
  std::vector<const std::uint8_t*> missing;
  for (std::size_t at = 0; at + kRecord <= archived.size(); at += kRecord)
    if (held.insert(rawKey(archived.data() + at)).second) missing.push_back(archived.data() + at);
  // A stable sort keeps archived records with equal times in archive order.
  std::stable_sort(missing.begin(), missing.end(), [](const std::uint8_t* a, const std::uint8_t* b) {
    return clockdata::attendance::time(a) < clockdata::attendance::time(b);
  });

  std::vector<std::uint8_t> merged;
  merged.reserve(ring.size() + missing.size() * kRecord);
  auto next = missing.begin();
  // The ring's order is kept as is. Before each ring record go the missing records whose time is
  // not later than that record's, so on equal times the archived record comes first.
  for (std::size_t at = 0; at + kRecord <= ring.size(); at += kRecord) {
    const std::uint32_t time = clockdata::attendance::time(ring.data() + at);
    for (; next != missing.end() && clockdata::attendance::time(*next) <= time; ++next)
      merged.insert(merged.end(), *next, *next + kRecord);
    merged.insert(merged.end(), ring.data() + at, ring.data() + at + kRecord);
  }
  // Missing records later than the last ring record are appended at the end.
  for (; next != missing.end(); ++next) merged.insert(merged.end(), *next, *next + kRecord);
  return merged;
}

}  // namespace operations
