// SPDX-License-Identifier: GPL-3.0-or-later
// The punch archive's part in a report run: what a fetch brought in is added
// to the archive before any workbook is written, and a clock whose log ring
// no longer reaches back to the period of a report is completed from it.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/archive.h"
#include "clockdata/tabro_device_data.h"
#include "config/configuration.h"

namespace operations {

// The batch of one fetched clock: the logs the run fetched (per the run's
// data flags) and its employees as listed now. Points into data.
archive::ClockBatch archiveBatch(const config::ClockRecord& clock, const char* family, const TabroDeviceData& data,
                                 std::uint32_t dataFlags);

// Whether the ring (8-byte attendance records, oldest first) holds a record
// older than the day before the period's first day; if not, punches of the
// period or of that day may have been overwritten (or cleared) on the clock.
bool ringReachesBack(const std::vector<std::uint8_t>& ring, std::uint32_t periodStart);

// The seconds [from, to) of the archive that a period's reports read: the
// period and one day on either side.
struct ArchiveSpan {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};
ArchiveSpan archiveSpan(std::uint32_t periodStart, std::uint32_t periodDays);

// The ring completed by the archived records (time order), each record once:
// the archived records the ring does not hold, in time order, placed before
// the first ring record that is not earlier than they are (a record the ring
// lost was logged before the ring's records of its second); the ring keeps
// its own order.
std::vector<std::uint8_t> mergeArchivedRecords(const std::vector<std::uint8_t>& ring,
                                               const std::vector<std::uint8_t>& archived);

}  // namespace operations
