// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/sync_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "archive/archive.h"
#include "base/exceptions.h"
#include "device/protocol.h"
#include "operations/clock_health.h"
#include "operations/report_fixture.h"
#include "operations/sim_clocks.h"
#include "platform/local_time.h"
#include "support/test_job_window.h"

namespace operations {
namespace {

using namespace std::chrono_literals;
using testing_support::SimClocks;
using testing_support::TestJobWindow;

constexpr std::uint64_t kA = 0x0102A0B0'00000001ULL;
constexpr std::uint64_t kB = 0x0102A0B0'00000002ULL;
constexpr std::uint64_t kC = 0x0102A0B0'00000003ULL;

std::uint64_t setTimeCount(clocksim::Clock& clock) {
  std::lock_guard lock(clock.mutex());
  const auto it = clock.stats().commands.find(device::cmd::kSetTime);
  return it == clock.stats().commands.end() ? 0 : it->second;
}

std::uint32_t clockTime(clocksim::Clock& clock) {
  std::lock_guard lock(clock.mutex());
  return clock.clockTime();
}

TEST(SyncTime, EachClockGetsTheTimeOfItsOwnConnectionAndASkippedOneStopsNothing) {
  SimClocks clocks(10.0);
  auto direct = clocks.add(kA, 0, true, clocksim::Family::M640);
  auto relayed = clocks.add(kB, 0, false, clocksim::Family::M210);
  // kC is not known to the server: the question is answered with Ignore.
  SyncTimeInput input;
  input.clocks = {SimClocks::record(kA, u"A"), SimClocks::record(kB, u"B"), SimClocks::record(kC, u"C")};
  input.network = clocks.network();
  // A local time that runs with the scaled clock, from a fixed moment.
  const device::LocalTime base{2030, 5, 6, 7, 0, 0};
  const auto origin = input.network.clock->nowMs();
  auto scaled = input.network.clock;
  input.now = [=] { return device::fromClockSeconds(device::clockSeconds(base) + (scaled->nowMs() - origin) / 1000); };

  TestJobWindow window;
  window.answers({jobs::mb::kIdIgnore});
  auto outcome = std::make_shared<SyncTimeOutcome>();
  window.open(createSyncTimeJob(input, outcome));
  ASSERT_TRUE(window.waitFinished(20s));
  EXPECT_EQ(window.resultCode(), jobs::kResultSuccess) << base::toUtf8(window.resultMessage());
  ASSERT_EQ(window.boxes().size(), 1u);
  EXPECT_NE(window.boxes()[0].text.find(u"\"C\""), std::u16string::npos);
  // The outcome says it clock by clock, in the input's order.
  ASSERT_EQ(outcome->clocks.size(), 3u);
  EXPECT_FALSE(outcome->allSet());
  EXPECT_EQ(timeSetLines(outcome->clocks),
            (std::vector<std::u16string>{u"A (0102A0B0-00000001): time set", u"B (0102A0B0-00000002): time set",
                                         u"C (0102A0B0-00000003): skipped, not reachable (offline)"}));

  EXPECT_EQ(setTimeCount(*direct), 1u);
  EXPECT_EQ(setTimeCount(*relayed), 1u);
  // The clock answers before the time value arrives, so the manager may be
  // done before the simulator has stored it: wait for both values.
  const std::int64_t start = device::clockSeconds(base);
  const auto settled = [&](clocksim::Clock& c) { return std::llabs(std::int64_t{clockTime(c)} - start) < 86400; };
  for (int i = 0; i < 250 && !(settled(*direct) && settled(*relayed)); ++i) std::this_thread::sleep_for(20ms);
  // The direct clock was set at once, the relayed one about 15 s (scaled)
  // later; both clocks then run on with the host.
  const std::int64_t a = clockTime(*direct);
  const std::int64_t b = clockTime(*relayed);
  // Bounds in scaled seconds; a sanitizer build on a loaded machine needs
  // some of them for thread start-up.
  EXPECT_NEAR(static_cast<double>(b - a), 15.0, 6.0);
  EXPECT_GE(a - start, 0);
  EXPECT_LE(a - start, 8);
}

TEST(SyncTime, TheFirstFailureCancelsTheOtherClocksAndBecomesTheResult) {
  SimClocks clocks(10.0);
  // The first and third are reached only after 15 s (scaled); the second
  // reports a model the manager does not know.
  auto first = clocks.add(kA, 0, false);
  clocksim::ClockOptions o;
  o.uniqueId = kB;
  o.faults.modelCode = 0x12345678;
  auto second = std::make_shared<clocksim::Clock>(o);
  clocks.sim.addClock(second);
  auto third = clocks.add(kC, 0, false);

  SyncTimeInput input;
  input.clocks = {SimClocks::record(kA, u"A"), SimClocks::record(kB, u"B"), SimClocks::record(kC, u"C")};
  input.network = clocks.network();
  TestJobWindow window;
  const auto start = std::chrono::steady_clock::now();
  window.open(createSyncTimeJob(input));
  ASSERT_TRUE(window.waitFinished(20s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);  // nobody waited for the relay
  EXPECT_EQ(window.resultCode(), jobs::kResultFailed);
  EXPECT_EQ(window.resultMessage(), base::loadText(base::text::kDeviceIncompatible));
  EXPECT_EQ(setTimeCount(*first), 0u);
  EXPECT_EQ(setTimeCount(*third), 0u);
  EXPECT_TRUE(window.boxes().empty());
}

TEST(SyncTime, ARefusedTimeFailsWithTheClocksMessage) {
  SimClocks clocks(1.0);
  clocksim::ClockOptions o;
  o.uniqueId = kA;
  o.faults.refused = {device::cmd::kSetTime};
  clocks.sim.addClock(std::make_shared<clocksim::Clock>(o));
  SyncTimeInput input;
  input.clocks = {SimClocks::record(kA, u"A")};
  input.network = clocks.network();
  TestJobWindow window;
  window.open(createSyncTimeJob(input));
  ASSERT_TRUE(window.waitFinished(20s));
  EXPECT_EQ(window.resultCode(), jobs::kResultFailed);
  EXPECT_NE(window.resultMessage().find(u"Failed to set device time"), std::u16string::npos);
}

TEST(SyncTime, AbortAtTheQuestionCancelsTheJob) {
  SimClocks clocks(100.0);  // the direct handshake fails after 0.6 s
  clocks.add(kA, 0, false);
  SyncTimeInput input;
  input.clocks = {SimClocks::record(kA, u"A")};
  input.network = clocks.network();
  input.network.clock = Rudp::systemClock();
  TestJobWindow window;
  window.answers({jobs::mb::kIdAbort});
  window.open(createSyncTimeJob(input));
  ASSERT_TRUE(window.waitFinished(20s));
  EXPECT_EQ(window.resultCode(), jobs::kResultCanceled);
}

// A clock that ran three days fast: what was logged then stays on it after
// its time is set, and must not keep telling that it runs ahead.
TEST(SyncTime, RecordsLoggedBeforeTheTimeWasSetNoLongerCountForTheOffset) {
  report_testing::Fixture f;
  setenv("XDG_CACHE_HOME", (f.dir.path() / "cache").c_str(), 1);  // the connecting step's path memory
  f.add(kA, 1);
  clocksim::Clock& clock = *f.clocks[0];
  auto logAt = [&clock](std::int64_t ahead) {
    std::lock_guard lock(clock.mutex());
    clock.appendManagement(static_cast<std::uint32_t>(clocksim::hostClockTime() + ahead), 1, 2);
  };
  const auto archiveFile = f.dir.path() / "archive.sqlite";
  auto download = [&] {
    ReportContext c = f.context(*downloadPlan(kManagementLogReport), false);
    c.archiveFile = archiveFile;
    report_testing::TestJob job;
    runReportOperation(job, c);
    return loadHealth(*archive::openArchive(archiveFile), c.clocks, platform::nowSeconds()).front();
  };
  constexpr std::int64_t kThreeDays = 3 * 86400;
  logAt(kThreeDays);
  EXPECT_GE(download().aheadSeconds.value_or(0), kThreeDays - 60);

  SyncTimeInput input;
  input.clocks = {SimClocks::record(kA, u"A")};
  input.network.io = f.net.io;
  input.network.serverHost = "127.0.0.1";
  input.network.serverPort = std::to_string(f.net.server->port());
  input.archiveFile = archiveFile;
  TestJobWindow window;
  window.open(createSyncTimeJob(input));
  ASSERT_TRUE(window.waitFinished(20s));
  ASSERT_EQ(window.resultCode(), jobs::kResultSuccess) << base::toUtf8(window.resultMessage());

  logAt(-1);  // on time, after the synchronization
  const ClockHealth synchronized = download();
  EXPECT_EQ(synchronized.aheadSeconds, 0);
  EXPECT_TRUE(synchronized.aheadMeasured);
  // Running fast again shows again.
  logAt(600);
  EXPECT_GE(download().aheadSeconds.value_or(0), 540);
  unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace operations
