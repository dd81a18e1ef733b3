// SPDX-License-Identifier: GPL-3.0-or-later
// Uploading a shift workbook of 1000 employees to a full M640 through the
// whole report job (fetch, reader, write phase) over reliable UDP on
// loopback, with the stand-in server and the simulated clock in-process.
// first: the clock's schedule still has its old base date, so the rebuilt
// table differs almost everywhere; repeat: the same workbook again, which
// must send only the settings. Reports seconds per upload, the bytes the
// manager sent, the exchanges (commands) and the schedule chunks written.
#include <benchmark/benchmark.h>

#include "engine/readers/upload_failure.h"
#include "integration/sim_network.h"  // tests/integration: fixture shared with the tests
#include "operations/null_job.h"
#include "operations/shift_merge.h"
#include "operations/upload.h"
#include "platform/local_time.h"
#include "support/temp_dir.h"

namespace {

using bench_support::NullJob;

constexpr std::uint64_t kClockId = 0x00000BE0'00000002ull;

operations::ReportContext context(testing_support::SimNetwork& net, const std::filesystem::path& dir,
                                  const operations::DownloadPlan& plan, bool writeBack) {
  operations::ReportContext c;
  c.folder = dir;
  c.dataFlags = plan.dataFlags;
  c.items = plan.items;
  c.writeBack = writeBack;
  config::ClockRecord r;
  r.unique_id = kClockId;
  c.clocks.push_back(r);
  c.openClock = [&net](const config::ClockRecord& clock, jobs::BasicJob&) {
    auto device = openClock(net.connect(clock.unique_id));
    device->verifyPassword(0);
    return device;
  };
  c.cacheFile = [dir](const config::ClockRecord&) { return dir / "cache.bin"; };
  return c;
}

void ShiftUpload(benchmark::State& state) {
  const bool repeat = state.range(0) != 0;
  clocksim::ClockOptions options;
  options.uniqueId = kClockId;
  auto clock = std::make_shared<clocksim::Clock>(options);
  clocksim::SeedOptions seed;
  seed.users = 1000;
  seed.days = 30;
  seed.full = true;
  clock->generate(seed);
  testing_support::SimNetwork net;
  net.addClock(clock);
  testing_support::TempDir dir;

  // The workbook as a download writes it today.
  {
    auto c = context(net, dir.path(), *operations::downloadPlan(operations::kShiftSettingReport), false);
    operations::prepareShiftSettingDownload(c, base::dayNumber(platform::localToday()));
    NullJob job;
    operations::runReportOperation(job, c);
  }
  const auto upload = context(net, dir.path(), *operations::uploadPlan(operations::kShiftSettingUpload), true);
  if (repeat) {
    NullJob job;
    operations::runReportOperation(job, upload);
  }
  std::uint64_t bytes = 0, exchanges = 0, scheduleChunks = 0, settings = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!repeat) {
      clock->generate(seed);
      std::filesystem::remove(dir.path() / "cache.bin");
    }
    {
      std::lock_guard lock(clock->mutex());
      clock->stats() = {};
    }
    state.ResumeTiming();
    NullJob job;
    operations::runReportOperation(job, upload);
    std::lock_guard lock(clock->mutex());
    const clocksim::Stats& s = clock->stats();
    bytes += s.bytesIn;
    for (const auto& [code, n] : s.commands) exchanges += n;
    scheduleChunks += s.commands.count(device::cmd::kWriteSchedule) ? s.commands.at(device::cmd::kWriteSchedule) : 0;
    settings += s.commands.count(device::cmd::kWriteSettings) ? s.commands.at(device::cmd::kWriteSettings) : 0;
  }
  using benchmark::Counter;
  state.counters["bytes_sent"] = Counter(static_cast<double>(bytes), Counter::kAvgIterations);
  state.counters["exchanges"] = Counter(static_cast<double>(exchanges), Counter::kAvgIterations);
  state.counters["schedule_chunks"] = Counter(static_cast<double>(scheduleChunks), Counter::kAvgIterations);
  state.counters["settings_writes"] = Counter(static_cast<double>(settings), Counter::kAvgIterations);
}
BENCHMARK(ShiftUpload)->Arg(0)->Arg(1)->ArgName("repeat")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
