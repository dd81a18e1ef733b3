// SPDX-License-Identifier: GPL-3.0-or-later
// The one way to the configured archive, and copies between archives.
#include "archive/archive.h"
#include "base/utf.h"
#include "config/archive_setting.h"
#include "config/configuration.h"

namespace archive {

std::unique_ptr<Archive> openLocation(const std::string& location) {
  if (config::isDatabaseUrl(location)) return openPostgresArchive(location);
  if (location.empty() || location == config::kSqliteArchive) return openArchive(defaultArchivePath());
  return openArchive(location);
}

std::string archiveLocation(const config::Configuration& cfg) { return base::toUtf8(cfg.archive); }

std::unique_ptr<Archive> openConfigured(const config::Configuration& cfg) { return openLocation(archiveLocation(cfg)); }

CopyResult copyArchive(Archive& from, Archive& to,
                       const std::function<void(const ClockIdentity&, const IngestResult&)>& clockDone) {
  CopyResult result;
  constexpr std::uint32_t kAll = 0xFFFFFFFF;
  for (const ClockSummary& c : from.summary().clocks) {
    // One clock at a time: a clock's records are one ingest, all or none.
    const std::vector<std::uint8_t> attendance = from.attendanceRecords(c.clock.uniqueId, 0, kAll);
    const std::vector<std::uint8_t> management = from.managementRecords(c.clock.uniqueId, 0, kAll);
    ClockBatch batch;
    batch.clock = c.clock;
    batch.attendance = attendance.data();
    batch.attendanceRecords = attendance.size() / 8;
    batch.management = management.data();
    batch.managementRecords = management.size() / 12;
    batch.employees = from.employees(c.clock.uniqueId);
    batch.unordered = true;
    const IngestResult added = to.ingest(batch);
    ++result.clocks;
    result.attendanceAdded += added.attendanceAdded;
    result.managementAdded += added.managementAdded;
    if (clockDone) clockDone(c.clock, added);
  }
  // The facts of every clock, also those without records.
  FactUpdate facts;
  for (auto& [uniqueId, clockFacts] : from.facts({}))
    for (auto& [key, fact] : clockFacts) facts[uniqueId].push_back(std::move(fact));
  to.note(facts);
  return result;
}

}  // namespace archive
