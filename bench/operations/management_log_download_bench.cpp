// SPDX-License-Identifier: GPL-3.0-or-later
// The management-log download of a node of 60 clocks holding 5,500
// management records each, through the whole report job (fetch from every
// clock in parallel, the engine, the saved workbook) over reliable UDP on
// loopback, with the stand-in server and the simulated clocks in-process.
// cold: every clock's cache file removed first, so every chunk is fetched;
// warm: the caches of the run before, so only the block hashes are asked.
// The run adds the records to its own punch archive, as every download does.
// byClock: the engine run once per clock over the work file, as it was
// before the one-pass workbook, for comparison.
// Reports seconds per download, the workbook's size and how far the
// process's peak resident set rose above the simulated clocks' memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>

#include "base/timeline.h"
#include "device/tabro_device.h"
#include "integration/sim_network.h"  // tests/integration: fixture shared with the tests
#include "engine/report_operations.h"
#include "operations/download.h"
#include "operations/null_job.h"
#include "support/temp_dir.h"
#include "peak_memory.h"

namespace {

using bench_support::NullJob;

using bench_support::resetPeakRss;

using bench_support::statusKb;

void ManagementLogDownload(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  const auto clocks = static_cast<unsigned>(state.range(1));
  const auto records = static_cast<std::uint32_t>(state.range(2));
  const bool byClock = state.range(3) != 0;
  testing_support::SimNetwork net;
  testing_support::TempDir dir;
  operations::ReportContext c;
  c.folder = dir.path();
  // The run's own archive: a warm run finds the records of the run before.
  c.archiveFile = dir.path() / "archive.sqlite";
  const auto plan = operations::downloadPlan(operations::kManagementLogReport);
  c.dataFlags = plan->dataFlags;
  c.items = plan->items;
  if (byClock) {
    auto perClock = [](engine::Session& session, engine::EmbeddedFileSystem& fs, const engine::RunDates&) {
      return engine::downloadManagementLog(session, fs);
    };
    c.items = {operations::ReportItem{perClock, c.items.front().fileName, 1.0f, operations::file_flag::kSave}};
  }
  for (unsigned k = 0; k < clocks; ++k) {
    clocksim::ClockOptions options;
    options.uniqueId = 0x00006400'00000000ull + k + 1;
    options.machineId = static_cast<std::uint16_t>(1 + k % 255);
    auto clock = std::make_shared<clocksim::Clock>(options);
    {
      std::lock_guard lock(clock->mutex());
      for (std::uint32_t i = 0; i < records; ++i)
        clock->appendManagement(500000000 + i * 97, (i % 50 + 1) | ((i % 10) << 27), (i + 100) | ((i % 32) << 27));
    }
    net.addClock(clock);
    config::ClockRecord r;
    r.unique_id = options.uniqueId;
    c.clocks.push_back(r);
  }
  c.openClock = [&net](const config::ClockRecord& clock, jobs::BasicJob&) {
    // The steps the command line's opener names, for the timeline. With
    // hundreds of clocks on a busy machine an attempt can outlast the
    // fixture's wait: try again, as a user answering Retry would.
    std::optional<base::Step> connecting(std::in_place, "connect");
    std::shared_ptr<devconn::Provider_P2p> provider;
    for (int attempt = 0; !provider; ++attempt) {
      try {
        provider = net.connect(clock.unique_id);
      } catch (const std::runtime_error&) {
        if (attempt == 4) throw;
        base::Count("connect retries");
      }
    }
    connecting.reset();
    std::optional<base::Step> opening(std::in_place, "open");
    auto device = openClock(provider);
    opening.reset();
    base::Step authenticating("authenticate");
    device->verifyPassword(0);
    return device;
  };
  const std::filesystem::path caches = dir.path() / "caches";
  std::filesystem::create_directory(caches);
  c.cacheFile = [caches](const config::ClockRecord& clock) { return caches / (std::to_string(clock.unique_id) + ".bin"); };
  if (warm) {
    NullJob job;
    operations::runReportOperation(job, c);
  }
  // The simulated clocks hold their whole memory image (over 20 MiB each):
  // what counts is how far the download rises above them.
  resetPeakRss();
  const long baseline = statusKb("VmRSS:");
  std::filesystem::path workbook;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      std::filesystem::remove_all(caches);
      std::filesystem::create_directory(caches);
      state.ResumeTiming();
    }
    NullJob job;
    c.timeline = std::make_shared<base::Timeline>();
    const auto outcome = operations::runReportOperation(job, c);
    const auto fetched = std::count(outcome.fetched.begin(), outcome.fetched.end(), true);
    if (outcome.written.size() != 1 || fetched != clocks) {
      state.SkipWithError(("workbook not written, clocks fetched: " + std::to_string(fetched)).c_str());
      return;
    }
    workbook = outcome.written.front();
  }
  // The last run's timeline, in all (a line per clock would be hundreds).
  if (c.timeline) std::fprintf(stderr, "%s", c.timeline->report(false).c_str());
  state.counters["workbook_mb"] =
      static_cast<double>(std::filesystem::file_size(workbook)) / (1024.0 * 1024.0);
  state.counters["peak_rise_mb"] = static_cast<double>(statusKb("VmHWM:") - baseline) / 1024.0;
}
BENCHMARK(ManagementLogDownload)
    ->Args({0, 60, 5500, 0})
    ->Args({1, 60, 5500, 0})
    ->Args({1, 60, 5500, 1})
    ->ArgNames({"warm", "clocks", "records", "byClock"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
// A company at the limit of the machine numbers, 5,500 records each.
BENCHMARK(ManagementLogDownload)
    ->Args({0, 255, 5500, 0})
    ->Args({1, 255, 5500, 0})
    ->ArgNames({"warm", "clocks", "records", "byClock"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
// A company at the limit of the machine numbers, every management ring full.
BENCHMARK(ManagementLogDownload)
    ->Args({0, 255, 10001, 0})
    ->Args({1, 255, 10001, 0})
    ->ArgNames({"warm", "clocks", "records", "byClock"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
