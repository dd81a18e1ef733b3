// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "jobs/event_loop.h"

namespace {

// Tasks posted from another thread run in post order on the thread inside run(), which returns
// once a posted task calls quit.
TEST(EventLoop, RunsPostedTasksInOrderUntilQuit) {
  jobs::EventLoop loop;
  std::vector<int> seen;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) loop.post([&seen, i] { seen.push_back(i); });
    loop.post([&] { loop.quit(); });
  });
  loop.run();
  poster.join();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  // After quit, runFor returns false at once instead of running for the time given.
  EXPECT_FALSE(loop.runFor(std::chrono::milliseconds(1)));  // stays quit
}

TEST(EventLoop, NestedRunWaitsForAConditionSetFromAnotherThread) {
  jobs::EventLoop loop;
  std::atomic<bool> flag{false};
  bool taskRan = false;
  std::thread other([&] {
    loop.post([&] { taskRan = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flag = true;
    // Setting the flag posts nothing, so wake() makes the loop check the predicate again.
    loop.wake();
  });
  EXPECT_TRUE(loop.runUntil([&] { return flag.load(); }));
  other.join();
  EXPECT_TRUE(taskRan);
  // Here true means the wait timed out; after a quit it would be false.
  EXPECT_TRUE(loop.runFor(std::chrono::milliseconds(5)));  // times out, not quit
}

TEST(EventThread, InvokeRunsOnTheLoopThreadAndRethrows) {
  jobs::EventThread thread;
  bool onLoop = false;
  thread.invoke([&] { onLoop = thread.onLoopThread(); });
  EXPECT_TRUE(onLoop);
  EXPECT_FALSE(thread.onLoopThread());
  EXPECT_THROW(thread.invoke([] { throw std::runtime_error("x"); }), std::runtime_error);
  // An invoke made from the loop thread runs inline instead of being posted, so the outer invoke
  // does not wait on itself.
  thread.invoke([&] { thread.invoke([&] { onLoop = false; }); });  // nested: inline
  EXPECT_FALSE(onLoop);
}

}  // namespace
