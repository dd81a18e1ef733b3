// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/clock_status.h"

#include <gtest/gtest.h>

#include <mutex>

#include "operations/sim_clocks.h"

namespace operations {
namespace {

using testing_support::SimClocks;

constexpr std::uint64_t kOnline = 0x0102A0B0'00000001ULL;
constexpr std::uint64_t kUnknown = 0x0102A0B0'00000002ULL;

struct Seen {
  std::mutex mutex;
  std::vector<std::vector<ClockStatusMonitor::Report>> ticks;
  ClockStatusMonitor::Observer observer() {
    return [this](const std::vector<ClockStatusMonitor::Report>& reports) {
      std::lock_guard lock(mutex);
      ticks.push_back(reports);
    };
  }
  std::vector<ClockStatusMonitor::Report> last() {
    std::lock_guard lock(mutex);
    return ticks.back();
  }
};

ClockStatusMonitor::Report state(ClockStatusMonitor& monitor, std::uint64_t id) {
  for (const auto& r : monitor.snapshot())
    if (r.uniqueId == id) return r;
  return {};
}

bool known(ClockStatusMonitor& monitor, std::uint64_t id) { return state(monitor, id).known; }

// The clock's last probe has been answered.
bool answered(ClockStatusMonitor& monitor, std::uint64_t id) {
  return testing_support::eventually([&] { return !state(monitor, id).probing; });
}

TEST(ClockStatus, AnsweredProbesShowOnlineAndUnansweredOnesOfflineAfterFiveTicks) {
  p2p_server::Options options;
  options.unknownSilent = true;  // a clock the server does not know is never answered
  SimClocks clocks(1.0, options);
  clocks.add(kOnline);
  Seen seen;
  ClockStatusMonitor monitor(clocks.network().newSession(), seen.observer());
  monitor.setClocks({kOnline, kUnknown});

  // The first tick shows the initial state and probes both.
  monitor.tick();
  {
    auto first = seen.last();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_FALSE(first[0].known);
    EXPECT_FALSE(first[0].online);
  }
  ASSERT_TRUE(answered(monitor, kOnline));
  // Ticks 2 to 5: the answered clock is shown online each time; the
  // unanswered probe is still pending.
  for (int tick = 2; tick <= 5; ++tick) {
    monitor.tick();
    auto reports = seen.last();
    ASSERT_EQ(reports.size(), 1u) << tick;
    EXPECT_EQ(reports[0].uniqueId, kOnline);
    EXPECT_TRUE(reports[0].online);
    ASSERT_TRUE(answered(monitor, kOnline));
  }
  EXPECT_FALSE(known(monitor, kUnknown));
  // The sixth tick gives the probe up; the seventh shows the clock offline.
  monitor.tick();
  EXPECT_TRUE(known(monitor, kUnknown));
  ASSERT_TRUE(answered(monitor, kOnline));
  monitor.tick();
  auto reports = seen.last();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].online);
  EXPECT_EQ(reports[1].uniqueId, kUnknown);
  EXPECT_TRUE(reports[1].known);
  EXPECT_FALSE(reports[1].online);
}

TEST(ClockStatus, ChangingTheWatchedClocksKeepsWhatIsKnownOfTheOthers) {
  SimClocks clocks(1.0);
  clocks.add(kOnline);
  ClockStatusMonitor monitor(clocks.network().newSession(), nullptr);
  monitor.setClocks({kOnline});
  monitor.tick();
  ASSERT_TRUE(answered(monitor, kOnline));
  ASSERT_TRUE(state(monitor, kOnline).online);
  // A clock added to the organization: the one already known stays online
  // without a new probe, the new one starts unknown.
  monitor.setClocks({kUnknown, kOnline});
  const auto reports = monitor.snapshot();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].uniqueId, kUnknown);
  EXPECT_FALSE(reports[0].known);
  EXPECT_EQ(reports[1].uniqueId, kOnline);
  EXPECT_TRUE(reports[1].known);
  EXPECT_TRUE(reports[1].online);
  // Removed and added again: it starts over.
  monitor.setClocks({kUnknown});
  monitor.setClocks({kUnknown, kOnline});
  EXPECT_FALSE(known(monitor, kOnline));
}

TEST(ClockStatus, AClockThatGoesAwayIsShownOfflineOnceTheServerForgetsIt) {
  SimClocks clocks(1.0);
  clocks.add(kOnline);
  Seen seen;
  ClockStatusMonitor monitor(clocks.network().newSession(), seen.observer());
  monitor.setClocks({kOnline});
  monitor.tick();
  ASSERT_TRUE(answered(monitor, kOnline));
  EXPECT_TRUE(monitor.snapshot()[0].online);
  clocks.sim.nodes[0]->stop();
  ASSERT_TRUE(testing_support::eventually([&] { return clocks.sim.server->stats().clocks == 0; }));
  // The server no longer knows the clock and leaves the probe unanswered:
  // given up on the sixth tick, shown offline on the seventh.
  for (int tick = 1; tick <= 6; ++tick) monitor.tick();
  EXPECT_FALSE(monitor.snapshot()[0].online);
  monitor.tick();
  ASSERT_EQ(seen.last().size(), 1u);
  EXPECT_TRUE(seen.last()[0].known);
  EXPECT_FALSE(seen.last()[0].online);
}

}  // namespace
}  // namespace operations
