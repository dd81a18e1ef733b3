// SPDX-License-Identifier: GPL-3.0-or-later
// The punch archive at the sizes a site meets: a full M640 ring (300,001
// records) into an empty archive, the daily increment of a site of 1,000
// employees (4,000 records) into a full one, and the export of a million
// punches to CSV. Reports the time and the bytes per record on disk
// (database with its indexes, write-ahead log checkpointed). Each runs on
// the SQLite file and on a PostgreSQL server on loopback (a private one,
// tests/support/pg_cluster.h; its bytes are its tables' with their indexes).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "archive/archive.h"
#include "support/pg_cluster.h"
#include "support/temp_dir.h"

namespace {

constexpr std::uint32_t kFullRing = 300001;
constexpr std::uint32_t kDaily = 4000;

// A clock's ring: the records of days of a site whose 1,000 employees punch
// four times a day, oldest first, starting at record `first`.
std::vector<std::uint8_t> ring(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint8_t> out;
  out.reserve(std::size_t{count} * 8);
  auto put = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (std::uint32_t n = first; n < first + count; ++n) {
    const std::uint32_t day = n / kDaily, slot = n % kDaily;
    put(800000000 + day * 86400 + 8 * 3600 + slot * 7);
    put((1 + slot % 1000) | ((slot / 1000) << 27));
  }
  return out;
}

archive::ClockBatch batch(std::uint64_t uniqueId, const std::vector<std::uint8_t>& records) {
  archive::ClockBatch b;
  b.clock = {uniqueId, static_cast<std::uint32_t>(uniqueId & 0xFF), u"M640", u"Clock"};
  b.attendance = records.data();
  b.attendanceRecords = records.size() / 8;
  return b;
}

std::uint64_t bytesOnDisk(const std::filesystem::path& path) {
  std::uint64_t total = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path.string() + suffix, ec);
    if (!ec) total += size;
  }
  return total;
}

enum class Backend { kSqlite, kPostgres };

// A new empty archive: a file in dir, or a database of its own.
std::string newArchive(Backend backend, const testing_support::TempDir& dir) {
  return backend == Backend::kSqlite ? (dir.path() / "archive.sqlite").string()
                                     : testing_support::PgCluster::shared().createDatabase();
}

std::uint64_t bytesOf(Backend backend, const std::string& location) {
  if (backend == Backend::kSqlite) return bytesOnDisk(location);
  return archive::openLocation(location)->summary().fileBytes;
}

void FullRingIntoEmptyArchive(benchmark::State& state, Backend backend) {
  const auto records = ring(0, kFullRing);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testing_support::TempDir dir;
    const std::string location = newArchive(backend, dir);
    auto store = archive::openLocation(location);
    state.ResumeTiming();
    store->ingest(batch(1, records));
    state.PauseTiming();
    store.reset();  // the last close checkpoints the log into the database
    bytes = bytesOf(backend, location);
    state.ResumeTiming();
  }
  state.counters["bytes_per_record"] = static_cast<double>(bytes) / kFullRing;
}
BENCHMARK_CAPTURE(FullRingIntoEmptyArchive, sqlite, Backend::kSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(FullRingIntoEmptyArchive, postgresql, Backend::kPostgres)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void DailyIncrementIntoFullArchive(benchmark::State& state, Backend backend) {
  testing_support::TempDir dir;
  const std::string path = newArchive(backend, dir);
  auto store = archive::openLocation(path);
  store->ingest(batch(1, ring(0, kFullRing)));
  std::uint32_t day = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The ring the next day: the oldest 4,000 overwritten by new punches.
    ++day;
    const auto records = ring(day * kDaily, kFullRing);
    state.ResumeTiming();
    const auto added = store->ingest(batch(1, records));
    if (added.attendanceAdded != kDaily) state.SkipWithError("the increment was not added whole");
  }
  store.reset();
  state.counters["bytes_per_record"] =
      static_cast<double>(bytesOf(backend, path)) / (kFullRing + static_cast<double>(day) * kDaily);
}
BENCHMARK_CAPTURE(DailyIncrementIntoFullArchive, sqlite, Backend::kSqlite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(DailyIncrementIntoFullArchive, postgresql, Backend::kPostgres)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void ExportMillionPunchesToCsv(benchmark::State& state, Backend backend) {
  testing_support::TempDir dir;
  auto store = archive::openLocation(newArchive(backend, dir));
  // Four clocks of 250,000 punches each, merged by time on the way out.
  for (std::uint64_t clock = 1; clock <= 4; ++clock) store->ingest(batch(clock, ring(0, 250000)));
  const auto out = dir.path() / "punches.csv";
  std::size_t rows = 0;
  for (auto _ : state) {
    std::ofstream file(out, std::ios::binary);
    rows = archive::exportPunches(*store, 0, 0xFFFFFFFF, {}, {archive::ExportFormat::kCsv, true}, file);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["csv_mb"] = static_cast<double>(std::filesystem::file_size(out)) / (1024.0 * 1024.0);
}
BENCHMARK_CAPTURE(ExportMillionPunchesToCsv, sqlite, Backend::kSqlite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(ExportMillionPunchesToCsv, postgresql, Backend::kPostgres)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
