// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/timeline.h"

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

// Steps and counts land in the lane of the thread that made them; a thread
// without a lane records nothing; a scope gives back the lane it replaced.
TEST(TimelineTest, StepsAndCountsGoToTheThreadsLane) {
  // The timeline is shared so that the clock threads' lane scopes can refer to the same object as
  // this thread.
  auto timeline = std::make_shared<Timeline>();
  {
    // This thread has no lane yet, so the step and the count are dropped rather than recorded.
    Step ignored("outside");  // no lane yet
    Count("commands");
  }
  // This thread stays in the run lane until `run` is destroyed at the end of the test.
  LaneScope run(timeline, kRunLane);
  {
    // Fetch spans the whole lives of both threads, so it lasts at least as long as the slower
    // connect.
    Step fetch("fetch");
    std::thread clocks[2];
    for (int k = 0; k < 2; ++k)
      clocks[k] = std::thread([&timeline, k] {
        LaneScope lane(timeline, "clock " + std::to_string(k));
        {
          Step step("connect");
          // The different sleeps make the totals distinguishable: total connect is at least 35 ms,
          // and the longest is at least 30 ms and comes from clock 1.
          std::this_thread::sleep_for(k == 0 ? 5ms : 30ms);
        }
        // Each clock lane counts 3 + 1 = 4 commands.
        Count("commands", 3);
        Count("commands");
        {
          // A null timeline suspends recording. Leaving the block restores this thread's clock
          // lane, so "users" is still recorded.
          LaneScope off(nullptr, "");
          Step lost("not recorded");
        }
        Step step("users");
      });
    for (auto& t : clocks) t.join();
  }
  // The worker threads' scopes did not change this thread's lane.
  EXPECT_EQ(currentLane(), kRunLane);

  const auto spans = timeline->spans();
  // Five spans: fetch, then connect and users from each of the two clocks.
  ASSERT_EQ(spans.size(), 5u);
  for (const auto& s : spans) {
    EXPECT_NE(s.step, "outside");
    EXPECT_NE(s.step, "not recorded");
  }
  EXPECT_EQ(timeline->counts().at("clock 0").at("commands"), 4u);
  EXPECT_EQ(timeline->counts().at("clock 1").at("commands"), 4u);
  EXPECT_EQ(timeline->counts().count(kRunLane), 0u);
  EXPECT_GE(timeline->total("connect"), 35ms);
  EXPECT_GE(timeline->longest("connect"), 30ms);
  EXPECT_LT(timeline->longest("connect"), timeline->total("connect"));
  EXPECT_GE(timeline->longest("fetch"), timeline->longest("connect"));

  // Without per-lane output, the clock lanes are merged: steps are reported "over 2 clocks" with
  // the slowest lane named, and counts are summed to 8. The default report lists each lane with
  // its own count of 4.
  const std::string all = timeline->report(false);
  EXPECT_NE(all.find("run: fetch at "), std::string::npos) << all;
  EXPECT_NE(all.find("steps over 2 clocks"), std::string::npos) << all;
  EXPECT_NE(all.find("  connect: "), std::string::npos) << all;
  EXPECT_NE(all.find("(clock 1)"), std::string::npos) << all;  // the slower one
  EXPECT_NE(all.find("commands 8;"), std::string::npos) << all;
  EXPECT_EQ(all.find("clock 0:"), std::string::npos) << all;
  const std::string perLane = timeline->report();
  EXPECT_NE(perLane.find("clock 0: connect "), std::string::npos) << perLane;
  EXPECT_NE(perLane.find("commands 4;"), std::string::npos) << perLane;
}

}  // namespace
}  // namespace base
