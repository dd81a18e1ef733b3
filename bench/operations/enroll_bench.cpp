// SPDX-License-Identifier: GPL-3.0-or-later
// Synchronizing the employee workbook of a group of two M640 clocks through
// the whole report job (fetch of users, schedules, fingerprints and faces,
// merge, workbook, write phase) over reliable UDP on loopback: the first
// clock full (1000 users, 500 faces, 5000 fingerprints), the second with 900
// users, and a sheet that adds the second clock to 100 employees of the
// first, as many of them with a face as the second clock has face slots
// free (the rest without). The second clock's cache is dropped before each
// run, so its whole fetch is timed too. Reports seconds per synchronization,
// the bytes the manager sent, the templates written and the process's peak
// RSS.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <set>

#include "base/texts.h"
#include "base/timeline.h"
#include "base/utf.h"
#include "device/protocol.h"
#include "engine/enroll_info.h"
#include "engine/upload_workbook.h"  // tests/engine: hand-made workbooks
#include "integration/sim_network.h"  // tests/integration: fixture shared with the tests
#include "operations/null_job.h"
#include "operations/enroll_sync.h"
#include "support/temp_dir.h"

namespace {

namespace cd = clockdata;

using bench_support::NullJob;

constexpr std::uint64_t kIds[] = {0x00000BE0'00000011ull, 0x00000BE0'00000012ull};

clocksim::SeedOptions seedOf(std::size_t k, unsigned users) {
  clocksim::SeedOptions seed;
  seed.seed = 7 + k;
  seed.users = users;
  seed.days = 2;
  seed.full = true;
  return seed;
}

std::shared_ptr<clocksim::Clock> makeClock(std::size_t k, unsigned users) {
  clocksim::ClockOptions options;
  options.uniqueId = kIds[k];
  options.machineId = static_cast<std::uint16_t>(k + 1);
  auto clock = std::make_shared<clocksim::Clock>(options);
  clock->generate(seedOf(k, users));
  return clock;
}

// The 100 employees of the first clock to copy: up to 50 with a face (no
// more than the second clock has face slots free), the rest without.
engine_testing::UploadSheetDef sheet(clocksim::Clock& first, clocksim::Clock& second) {
  std::set<std::uint32_t> onSecond;
  std::size_t freeFaceSlots = 0;
  {
    std::lock_guard lock(second.mutex());
    const std::uint8_t* users = second.block(device::kUsersBlock);
    for (std::size_t slot = 0; slot < cd::kUserCapacity; ++slot) {
      const std::uint8_t* u = users + slot * cd::kUserSlotSize;
      if (!cd::user::isFree(u)) onSecond.insert(cd::user::id(u));
      else if (slot < cd::kFaceCapacity) ++freeFaceSlots;
    }
  }
  engine_testing::UploadSheetDef s;
  s.text(0, 0, u"dravo_tabro-v1.0");
  std::lock_guard lock(first.mutex());
  const std::uint8_t* users = first.block(device::kUsersBlock);
  const std::uint8_t* names = first.block(device::kUserAttributesBlock);
  std::size_t faces = 0, plain = 0;
  int row = engine::kEnrollFirstRow;
  for (std::size_t slot = 0; slot < cd::kUserCapacity && faces + plain < 100; ++slot) {
    const std::uint8_t* u = users + slot * cd::kUserSlotSize;
    if (cd::user::isFree(u) || onSecond.count(cd::user::id(u))) continue;
    const bool face = (cd::user::status(u) & cd::user::kFaceBit) != 0;
    if (face ? faces >= std::min<std::size_t>(50, freeFaceSlots) : plain >= 100 - std::min<std::size_t>(50, freeFaceSlots))
      continue;
    (face ? faces : plain)++;
    const std::uint32_t id = cd::user::id(u);
    const char16_t* const privileges[] = {u"员工", u"管理员", u"超级管理员"};
    s.number(row, 0, id);
    s.text(row, 1, cd::user_name::name(names + slot * cd::kUserNameSize));
    s.text(row, 2, cd::user_name::department(names + slot * cd::kUserNameSize));
    s.text(row, 3, u"1, 2");
    s.text(row, 4, privileges[std::min(2u, cd::user::privilege(cd::user::status(u)))]);
    s.text(row, 11, base::fromUtf8(std::to_string(id)) + u":1");
    ++row;
  }
  return s;
}

long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void EnrollSync(benchmark::State& state) {
  base::setUiLanguage(base::kLangEnglish);  // the workbook's file name
  testing_support::SimNetwork net;
  std::shared_ptr<clocksim::Clock> clocks[] = {makeClock(0, 1000), makeClock(1, 900)};
  for (auto& c : clocks) net.addClock(c);
  testing_support::TempDir dir;
  const auto workbook = engine_testing::uploadWorkbook({sheet(*clocks[0], *clocks[1])});

  operations::ReportContext c;
  auto result = std::make_shared<operations::EnrollSyncResult>();
  const operations::DownloadPlan plan = operations::enrollInfoPlan(result);
  c.folder = dir.path();
  c.dataFlags = plan.dataFlags;
  c.items = plan.items;
  c.writeBack = plan.writeBack;
  for (std::uint64_t id : kIds) {
    config::ClockRecord r;
    r.unique_id = id;
    r.name = u"clock";
    c.clocks.push_back(r);
  }
  c.openClock = [&net](const config::ClockRecord& clock, jobs::BasicJob&) {
    // The steps the command line's opener names, for the timeline.
    std::optional<base::Step> connecting(std::in_place, "connect");
    auto provider = net.connect(clock.unique_id);
    connecting.reset();
    std::optional<base::Step> opening(std::in_place, "open");
    auto device = openClock(provider);
    opening.reset();
    base::Step authenticating("authenticate");
    device->verifyPassword(0);
    return device;
  };
  c.cacheFile = [&dir](const config::ClockRecord& r) { return dir.path() / ("cache-" + std::to_string(r.unique_id)); };

  std::uint64_t bytes = 0, fingerprints = 0, faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    clocks[1]->generate(seedOf(1, 900));  // the second clock as it was
    for (auto& clock : clocks) {
      std::lock_guard lock(clock->mutex());
      clock->stats() = {};
    }
    std::filesystem::remove(dir.path() / ("cache-" + std::to_string(kIds[1])));
    std::ofstream(dir.path() / "EnrollInfo.xls", std::ios::binary)
        .write(reinterpret_cast<const char*>(workbook.data()), static_cast<std::streamsize>(workbook.size()));
    c.timeline = std::make_shared<base::Timeline>();
    state.ResumeTiming();
    NullJob job;
    operations::runReportOperation(job, c);
    state.PauseTiming();
    for (auto& clock : clocks) {
      std::lock_guard lock(clock->mutex());
      const clocksim::Stats& s = clock->stats();
      bytes += s.bytesIn;
      fingerprints += s.commands.count(device::cmd::kWriteFingerprint) ? s.commands.at(device::cmd::kWriteFingerprint) : 0;
      faces += s.commands.count(device::cmd::kWriteFace) ? s.commands.at(device::cmd::kWriteFace) : 0;
    }
    state.ResumeTiming();
  }
  if (c.timeline) std::fprintf(stderr, "%s", c.timeline->report().c_str());
  const operations::EnrollClockChanges& second = result->clocks.at(1);
  state.counters["employees_added"] = static_cast<double>(second.added.size());
  using benchmark::Counter;
  state.counters["bytes_sent"] = Counter(static_cast<double>(bytes), Counter::kAvgIterations);
  state.counters["fingerprints_written"] = Counter(static_cast<double>(fingerprints), Counter::kAvgIterations);
  state.counters["faces_written"] = Counter(static_cast<double>(faces), Counter::kAvgIterations);
  state.counters["peak_rss_MiB"] = static_cast<double>(peakRssKiB()) / 1024.0;
}
BENCHMARK(EnrollSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
