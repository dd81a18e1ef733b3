// SPDX-License-Identifier: GPL-3.0-or-later
// The two report downloads on a full clock: the management log of a full
// ring (10001 records) and the attendance settings, with a 1 MiB arena (the
// size the engine was designed around: about 900 frames). Reported: time,
// the largest the engine's file store grew (page files and output), and the
// process's peak resident set.
#include <benchmark/benchmark.h>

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

using bench_support::peakRssKb;

// Samples the file store at every progress report.
class StoreWatch : public IUiHandler {
 public:
  explicit StoreWatch(engine::EmbeddedFileSystem*& fs) : fs_(fs) {}
  bool isCanceled() override { return false; }
  int showMessage(const char16_t*, const char16_t*, unsigned) override { return 1; }
  void setStatus(const char16_t*, const char16_t*, int) override {
    std::size_t bytes = 0;
    for (const auto& name : fs_->names()) bytes += fs_->find(name)->blocks().size() * engine::kFileBlockSize;
    peak = std::max(peak, bytes);
  }
  std::size_t peak = 0;

 private:
  engine::EmbeddedFileSystem*& fs_;
};

TabroDeviceData fullClock() {
  namespace cd = clockdata;
  TabroDeviceData data;
  data.clear();
  std::uint8_t* s = data.settings.data();
  cd::putU32(s + cd::settings::kMachineNumber, 1);
  for (int i = 0; i < 24; ++i) {
    for (int k = 0; k < 3; ++k) cd::settings::setSegmentWord(s, i, k, cd::segment::encode(480 + 240 * k, 600 + 240 * k));
    cd::settings::setBell(s, i, {8, 0, 1, 0, 5, 0x3E});
  }
  data.managementLog.assign(cd::kManagementLogCapacity * cd::kManagementLogRecordSize, 0);
  for (std::uint32_t i = 0; i < cd::kManagementLogCapacity; ++i) {
    std::uint8_t* r = data.managementLog.data() + i * cd::kManagementLogRecordSize;
    cd::putU32(r, 500000000 + i * 97);
    cd::putU32(r + 4, (i % 50 + 1) | ((i % 10) << 27));
    cd::putU32(r + 8, (i + 100) | ((i % 32) << 27));
  }
  return data;
}

void run(benchmark::State& state, int (*operation)(engine::Session&, engine::EmbeddedFileSystem&)) {
  TabroDeviceData data = fullClock();
  std::vector<std::uint8_t> arena(kArenaBytes);
  engine::EmbeddedFileSystem* current = nullptr;
  StoreWatch watch(current);
  engine::Session session(arena.data(), arena.size());
  session.setUiHandler(&watch);
  std::size_t output = 0;
  for (auto _ : state) {
    engine::EmbeddedFileSystem fs;
    current = &fs;
    session.bind(data);
    if (operation(session, fs) != 0) state.SkipWithError("download failed");
    output = fs.find(u"work_file")->size();
  }
  state.counters["workbook_kb"] = static_cast<double>(output) / 1024.0;
  state.counters["store_peak_kb"] = static_cast<double>(watch.peak) / 1024.0;
  state.counters["arena_kb"] = static_cast<double>(kArenaBytes) / 1024.0;
  state.counters["peak_rss_mb"] = static_cast<double>(peakRssKb()) / 1024.0;
}

void BM_ManagementLogFullRing(benchmark::State& state) { run(state, engine::downloadManagementLog); }
void BM_AttendSetting(benchmark::State& state) {
  run(state, [](engine::Session& session, engine::EmbeddedFileSystem& fs) {
    return engine::downloadAttendSetting(session, fs, engine::RunDates{});
  });
}

BENCHMARK(BM_AttendSetting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagementLogFullRing)->Unit(benchmark::kMillisecond);

}  // namespace
