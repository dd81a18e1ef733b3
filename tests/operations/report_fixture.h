// SPDX-License-Identifier: GPL-3.0-or-later
// The report job over simulated clocks as the workflow tests drive it: a
// job that records its texts and progress, clocks generated with a seed,
// and a fixture that builds the job's context for them in a temporary
// folder. Exchanges are counted at the clocks.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/texts.h"
#include "clock-sim/clock.h"
#include "device/tabro_device.h"
#include "engine/upload_workbook.h"
#include "integration/sim_network.h"
#include "operations/download.h"
#include "operations/upload.h"
#include "support/temp_dir.h"

namespace report_testing {

namespace cd = clockdata;
using operations::ReportContext;
using operations::runReportOperation;

// A job without a window: progress recorded, cancel calls the handler.
class TestJob : public jobs::BasicJob {
 public:
  // Keeps every non-null text and the latest fraction; when cancelAbove is armed (0 or more) and a
  // fraction passes it, it disarms first so it fires once, then marks the job canceled and runs
  // the handler while still holding the lock.
  void setProgress(const char16_t* text, float fraction) override {
    std::lock_guard lock(mutex_);
    if (text != nullptr) texts.insert(text);
    last = fraction;
    if (cancelAbove >= 0 && fraction > cancelAbove) {
      cancelAbove = -1;
      canceled = true;
      if (handler) handler();
    }
  }
  // Answers every message box with 2 without showing anything.
  int showMessage(const std::u16string&, const std::u16string&, unsigned) override { return 2; }
  bool isCanceled() override { return canceled; }
  // The swap installs the new handler and returns the previous one, so a caller can put it back
  // later.
  std::function<void()> setCancelHandler(std::function<void()> h) override {
    std::lock_guard lock(mutex_);
    std::swap(h, handler);
    return h;
  }
  // Any step that needs a window fails this job with an exception.
  void dispatch(std::unique_ptr<jobs::IDispatchRecord>) override { throw base::Exception(u"no window"); }

  std::recursive_mutex mutex_;  // the cancel handler may report progress
  std::set<std::u16string> texts;
  float last = 0.0f;
  float cancelAbove = -1.0f;  // cancel the first time progress passes it
  std::atomic<bool> canceled{false};
  std::function<void()> handler;
};

// The seed is the machine number, so clocks given the same machine get the same generated users
// and three days of records, and clocks with different machines get different ones.
inline std::shared_ptr<clocksim::Clock> makeClock(std::uint64_t id, std::uint16_t machine, clocksim::Faults faults = {},
                                                 unsigned users = 40) {
  clocksim::ClockOptions o;
  o.uniqueId = id;
  o.machineId = machine;
  o.faults = std::move(faults);
  auto clock = std::make_shared<clocksim::Clock>(o);
  clocksim::SeedOptions seed;
  seed.users = users;
  seed.days = 3;
  seed.seed = machine;
  clock->generate(seed);
  return clock;
}

// Reads the counter under the clock's lock, because the simulator updates it from its own threads;
// a command the clock never received reads as 0.
inline std::uint64_t count(clocksim::Clock& clock, std::uint16_t command) {
  std::lock_guard lock(clock.mutex());
  return clock.stats().commands[command];
}

// Replacing the whole Stats with a default one makes later counts cover only the exchanges that
// follow.
inline void resetStats(clocksim::Clock& clock) {
  std::lock_guard lock(clock.mutex());
  clock.stats() = clocksim::Stats{};
}

// Decodes the clock's wire settings into a fixed-size image under the lock, so tests can compare
// all settings bytes before and after an operation.
inline std::array<std::uint8_t, cd::kSettingsSize> settingsOf(clocksim::Clock& clock) {
  std::lock_guard lock(clock.mutex());
  std::array<std::uint8_t, cd::kSettingsSize> image{};
  cd::settings::fromWire(clock.settingsWire().data(), image.data());
  return image;
}

// Reaches the clocks of net (no communication password), each with its
// cache file in folder.
inline void reachSimClocks(ReportContext& c, testing_support::SimNetwork& net, const std::filesystem::path& folder) {
  c.openClock = [&net](const config::ClockRecord& r, jobs::BasicJob&) {
    auto device = openClock(net.connect(r.unique_id));
    if (!device->verifyPassword(0)) throw base::Exception(u"password");
    return device;
  };
  c.cacheFile = [folder](const config::ClockRecord& r) {
    return folder / ("cache-" + std::to_string(r.unique_id) + ".bin");
  };
}

struct Fixture {
  // Both constructor and destructor set English, so texts compare in English and a test that
  // switches the language does not carry it into the next one.
  Fixture() { base::setUiLanguage(base::kLangEnglish); }
  ~Fixture() { base::setUiLanguage(base::kLangEnglish); }
  testing_support::SimNetwork net;
  testing_support::TempDir dir;
  std::vector<std::shared_ptr<clocksim::Clock>> clocks;
  std::set<std::size_t> skipped;  // clocks the opener skips (Ignore)

  void add(std::uint64_t id, std::uint16_t machine, clocksim::Faults faults = {}, unsigned users = 40) {
    clocks.push_back(makeClock(id, machine, std::move(faults), users));
    net.addClock(clocks.back());
  }
  // Adds one ClockRecord per added clock, in the order of clocks; the lambdas capture this, so the
  // context must not outlive the fixture.
  ReportContext context(const operations::DownloadPlan& plan, bool writeBack) {
    ReportContext c;
    c.folder = dir.path();
    c.dataFlags = plan.dataFlags;
    c.items = plan.items;
    c.writeBack = writeBack;
    for (const auto& clock : clocks) {
      config::ClockRecord r;
      r.unique_id = clock->options().uniqueId;
      r.name = u"clock";
      c.clocks.push_back(r);
    }
    c.openClock = [this](const config::ClockRecord& r, jobs::BasicJob&) -> std::unique_ptr<TabroDevice> {
      // A clock whose index is in skipped gets no device; the upload tests expect that clock to be
      // reported as not fetched and to receive no command at all.
      for (std::size_t i : skipped)
        if (clocks[i]->options().uniqueId == r.unique_id) return nullptr;
      auto device = openClock(net.connect(r.unique_id));
      if (!device->verifyPassword(0)) throw base::Exception(u"password");
      return device;
    };
    c.cacheFile = [this](const config::ClockRecord& r) { return dir.path() / ("cache-" + std::to_string(r.unique_id) + ".bin"); };
    return c;
  }
  // Runs with writeBack set and requires that progress ended at 1.0 and that the writing-data text
  // was shown.
  operations::ReportOutcome upload(int type) {
    TestJob job;
    auto outcome = runReportOperation(job, context(*operations::uploadPlan(type), true));
    EXPECT_FLOAT_EQ(job.last, 1.0f);
    EXPECT_TRUE(job.texts.count(base::loadText(base::text::kWritingData)));
    return outcome;
  }
  // The outcome is dropped; this is used to put the clock's workbook into the folder before an
  // upload reads it.
  void download(int type) {
    TestJob job;
    runReportOperation(job, context(*operations::downloadPlan(type), false));
  }
  // Writes the generated workbook into the fixture folder under name, where the upload plan looks
  // for its input.
  void putWorkbook(const char* name, const std::vector<engine_testing::UploadSheetDef>& sheets) {
    const auto bytes = engine_testing::uploadWorkbook(sheets);
    std::ofstream(dir.path() / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void resetAll() {
    for (auto& c : clocks) resetStats(*c);
  }
};

// The target column of a clock's management log as xlrd shows it, one
// entry per record the clock holds, in stored order.
inline std::vector<std::string> managementTargets(clocksim::Clock& clock) {
  std::lock_guard lock(clock.mutex());
  const device::BlockInfo& b = clock.layout().block(device::kManagementLogBlock);
  const auto ring = static_cast<std::uint32_t>(b.capacity);
  const auto& p = clock.positions();
  std::vector<std::string> rows;
  for (std::uint32_t i = p[2]; i != p[3]; i = (i + 1) % ring) {
    const std::uint8_t* r = clock.memory().data() + b.region + std::size_t{i} * clockdata::kManagementLogRecordSize;
    const std::uint32_t target = clockdata::management::targetId(r);
    rows.push_back(target == 0 ? "''" : std::to_string(target) + ".0");
  }
  return rows;
}

}  // namespace report_testing
