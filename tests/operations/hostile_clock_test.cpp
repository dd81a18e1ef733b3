// SPDX-License-Identifier: GPL-3.0-or-later
// A download from a clock that answers a command with another command's
// answer, or reports log positions far outside its rings. The download must
// fail with the protocol's own text, write no workbook, and leave no
// connection or thread behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/exceptions.h"
#include "base/texts.h"
#include "base/utf.h"
#include "device/tabro_device.h"
#include "integration/sim_network.h"
#include "jobs/basic_job.h"
#include "operations/download.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// A job that shows nothing: progress is dropped, every message box is answered with 2, it never
// reports a cancel, and any dispatch to a window throws, so a download that tries to open one
// fails instead of waiting.
class QuietJob : public jobs::BasicJob {
 public:
  void setProgress(const char16_t*, float) override {}
  int showMessage(const std::u16string&, const std::u16string&, unsigned) override { return 2; }
  bool isCanceled() override { return false; }
  // The new handler is swapped in under the mutex and the one it replaces is handed back to the
  // caller.
  std::function<void()> setCancelHandler(std::function<void()> h) override {
    std::lock_guard lock(mutex_);
    std::swap(h, handler_);
    return h;
  }
  void dispatch(std::unique_ptr<jobs::IDispatchRecord>) override { throw base::Exception(u"no window"); }

 private:
  std::mutex mutex_;
  std::function<void()> handler_;
};

// The count includes the "." and ".." entries, so only comparisons between two counts mean
// anything; a folder that cannot be opened counts as 0.
std::size_t entriesIn(const char* folder) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(folder)) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

TEST(HostileClock, WrongAnswersAndImpossiblePositionsFailTheDownloadWithTheirTexts) {
  base::setUiLanguage(base::kLangEnglish);
  const struct Case {
    const char* name;
    clocksim::Faults faults;
    const char16_t* error;
  } cases[] = {
      {"model code answered with the settings", {.wrongAnswer = device::cmd::kReadModelCode},
       u"[DEVCONN ] Error receiving data : invalid checksum."},
      {"log positions answered with the settings", {.wrongAnswer = device::cmd::kReadLogPositions},
       u"[DEVCONN ] Error receiving large data : invalid checksum."},
      {"log positions outside the rings", {.hugePositions = true}, u"[DEVCONN ] Invalid log positions."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Open descriptors and threads are measured before anything is built, so that after the inner
    // scope closes the counts can be compared against this baseline.
    const std::size_t files = entriesIn("/proc/self/fd");
    const std::size_t threads = entriesIn("/proc/self/task");
    testing_support::TempDir dir;
    {
      testing_support::SimNetwork net;
      clocksim::ClockOptions o;
      o.uniqueId = 0x00006400'000000A1ull;
      o.machineId = 3;
      o.faults = c.faults;
      auto clock = std::make_shared<clocksim::Clock>(o);
      clocksim::SeedOptions seed;
      seed.users = 20;
      seed.days = 5;
      clock->generate(seed);
      net.addClock(clock);

      const auto plan = operations::downloadPlan(operations::kManagementLogReport);
      operations::ReportContext context;
      context.folder = dir.path();
      context.dataFlags = plan->dataFlags;
      context.items = plan->items;
      config::ClockRecord record;
      record.unique_id = o.uniqueId;
      record.name = u"Hostile";
      context.clocks = {record};
      // Clocks are reached through the simulated network by unique id, and the cache file goes
      // into the case's temporary folder.
      context.openClock = [&net](const config::ClockRecord& r, jobs::BasicJob&) {
        return openClock(net.connect(r.unique_id));
      };
      context.cacheFile = [&dir](const config::ClockRecord&) { return dir.path() / "cache.bin"; };
      QuietJob job;
      // "(none)" stays if nothing throws, so a download that wrongly succeeds fails the comparison
      // with a readable value.
      std::u16string error = u"(none)";
      try {
        operations::runReportOperation(job, context);
      } catch (const base::Exception& e) {
        error = e.message();
      }
      EXPECT_EQ(base::toUtf8(error), base::toUtf8(c.error));
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "ManagementLog.xls"));
    }
    // Sockets and threads may be released a little after destruction, so the counts are polled
    // every 20 ms for up to 10 s; LE accepts counts that drop below the baseline.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((entriesIn("/proc/self/fd") > files || entriesIn("/proc/self/task") > threads) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_LE(entriesIn("/proc/self/fd"), files);
    EXPECT_LE(entriesIn("/proc/self/task"), threads);
  }
}

}  // namespace
