// SPDX-License-Identifier: GPL-3.0-or-later
// A full fetch (every block, every template) of a fully loaded M640 and M210
// over reliable UDP on loopback, with the stand-in server and the simulated
// clock in-process: cold (no cache file) and warm (one changed log chunk).
// Reports seconds per fetch and the protocol bytes both ways.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "device/tabro_device.h"
#include "integration/sim_network.h"  // tests/integration: fixture shared with the tests
#include "support/temp_dir.h"

namespace {

void fetchAll(TabroDevice& device, TabroDeviceDataCache& cache) {
  TabroDeviceData data;
  device.refreshCache(cache, device::refresh::kAll);
  data.users = device.readUsers(cache, nullptr);
  data.userAttributes = device.readUserAttributes(cache, TabroDevice::userMask(data.users), nullptr);
  device.readSettings(data.settings);
  data.logCapacity = device.readLogCapacity();
  data.attendanceLog = device.readAttendanceLog(cache, nullptr);
  data.managementLog = device.readManagementLog(cache, nullptr);
  data.schedule = device.readSchedule(cache, nullptr);
  data.fingerprintIndex = device.readFingerprintIndex(cache, nullptr);
  const std::size_t templates = data.fingerprintIndex.size() / 4;
  data.fingerprintTemplates.assign(templates * clockdata::kFingerprintTemplateSize, 0);
  for (std::uint32_t i = 0; i < templates; ++i)
    if (data.fingerprintIndex[4 * i] != 0)
      device.readFingerprint(cache, data.fingerprintTemplates.data() + i * clockdata::kFingerprintTemplateSize, i);
  data.faceIndex = device.readFaceIndex(cache, nullptr);
  data.faceTemplates = device.readFaces(cache, TabroDevice::faceMask(data.users), nullptr);
  benchmark::DoNotOptimize(data);
}

void FullFetch(benchmark::State& state) {
  const auto family = state.range(0) == 0 ? clocksim::Family::M640 : clocksim::Family::M210;
  const bool warm = state.range(1) != 0;
  clocksim::ClockOptions options;
  options.family = family;
  options.uniqueId = 0x00000BE0'00000001ull;
  auto clock = std::make_shared<clocksim::Clock>(options);
  clocksim::SeedOptions seed;
  seed.users = 1000;
  seed.days = 400;  // more punches than either ring holds
  seed.full = true;
  clock->generate(seed);

  testing_support::SimNetwork net;
  net.addClock(clock);
  testing_support::TempDir dir;
  const auto file = dir.path() / "cache.bin";
  auto device = openClock(net.connect(options.uniqueId));
  if (warm) {
    auto cache = device->openCache(file);
    fetchAll(*device, *cache);
  }
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard lock(clock->mutex());
      if (warm)
        clock->appendAttendance(clock->clockTime(), 1);
      else
        std::filesystem::remove(file);
      clock->stats() = {};
    }
    state.ResumeTiming();
    auto cache = device->openCache(file);
    fetchAll(*device, *cache);
    std::lock_guard lock(clock->mutex());
    bytes += clock->stats().bytesIn + clock->stats().bytesOut;
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(FullFetch)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"m640_0_m210_1", "warm"})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
