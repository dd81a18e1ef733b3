// SPDX-License-Identifier: GPL-3.0-or-later
// The management log of a node of many clocks, engine only: one sheet per
// clock written in one pass, against the same workbook built clock by
// clock over the work file (each run carrying the earlier sheets over).
// Reported: time, the workbook's size and the process's peak resident set
// during the benchmark (the clocks' data included: 12 bytes a record).
// VODUDE2R_BENCH_WORKBOOK=FILE keeps the last workbook in FILE.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/ui_handler.h"
#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/host/engine_host.h"
#include "engine/report_operations.h"
#include "peak_memory.h"

namespace {

constexpr std::size_t kArenaBytes = 1 << 20;

using bench_support::resetPeakRss;

using bench_support::peakRssKb;

class QuietUi : public IUiHandler {
 public:
  bool isCanceled() override { return false; }
  int showMessage(const char16_t*, const char16_t*, unsigned) override { return 1; }
  void setStatus(const char16_t*, const char16_t*, int) override {}
};

// What a management-log download fetches of a clock: the settings image and
// the log (the user tables are left out: they do not reach this workbook).
std::vector<TabroDeviceData> node(std::uint32_t clocks, std::uint32_t records) {
  namespace cd = clockdata;
  std::vector<TabroDeviceData> node(clocks);
  for (std::uint32_t c = 0; c < clocks; ++c) {
    TabroDeviceData& data = node[c];
    cd::putU32(data.settings.data() + cd::settings::kMachineNumber, 1 + c % 255);
    data.managementLog.assign(std::size_t{records} * cd::kManagementLogRecordSize, 0);
    for (std::uint32_t i = 0; i < records; ++i) {
      std::uint8_t* r = data.managementLog.data() + std::size_t{i} * cd::kManagementLogRecordSize;
      cd::putU32(r, 500000000 + i * 97);
      cd::putU32(r + 4, (i % 50 + 1) | ((i % 10) << 27));
      cd::putU32(r + 8, (i + 100) | ((i % 32) << 27));
    }
  }
  return node;
}

template <typename Run>
void measure(benchmark::State& state, Run run) {
  resetPeakRss();
  std::vector<TabroDeviceData> clocks = node(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  std::vector<std::uint8_t> arena(kArenaBytes);
  QuietUi ui;
  engine::Session session(arena.data(), arena.size());
  session.setUiHandler(&ui);
  std::size_t output = 0;
  for (auto _ : state) {
    engine::EmbeddedFileSystem fs;
    const int code = run(session, fs, clocks);
    if (code != 0) {
      state.SkipWithError(("download failed: engine error " + std::to_string(code)).c_str());
      break;
    }
    output = fs.find(u"work_file")->size();
    // For a look at the workbook in a spreadsheet program (skews the figures).
    if (const char* keep = std::getenv("VODUDE2R_BENCH_WORKBOOK")) {
      const auto bytes = fs.contents(u"work_file");
      std::ofstream(keep, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
    }
  }
  state.counters["workbook_mb"] = static_cast<double>(output) / (1024.0 * 1024.0);
  state.counters["peak_rss_mb"] = static_cast<double>(peakRssKb()) / 1024.0;
}

void BM_ManagementLogOnePass(benchmark::State& state) {
  measure(state, [](engine::Session& session, engine::EmbeddedFileSystem& fs, std::vector<TabroDeviceData>& clocks) {
    std::vector<TabroDeviceData*> pointers;
    for (TabroDeviceData& clock : clocks) pointers.push_back(&clock);
    return engine::downloadManagementLog(session, fs, pointers);
  });
}

void BM_ManagementLogClockByClock(benchmark::State& state) {
  measure(state, [](engine::Session& session, engine::EmbeddedFileSystem& fs, std::vector<TabroDeviceData>& clocks) {
    for (TabroDeviceData& clock : clocks) {
      session.bind(clock);
      if (const int code = engine::downloadManagementLog(session, fs); code != 0) return code;
    }
    return 0;
  });
}

// The full company of 255 clocks makes a workbook of about 240 MiB, which
// the engine's page file keeps on disk.
BENCHMARK(BM_ManagementLogOnePass)
    ->Args({60, 5500})
    ->Args({125, 10001})
    ->Args({255, 10001})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// The former way, for comparison; the full company takes minutes this way.
BENCHMARK(BM_ManagementLogClockByClock)->Args({60, 5500})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
