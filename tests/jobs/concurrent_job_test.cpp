// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/exceptions.h"
#include "base/utf.h"
#include "jobs/concurrent_job.h"
#include "jobs/job.h"
#include "jobs/message_box.h"
#include "jobs/progress.h"
#include "support/fake_job.h"
#include "support/test_job_window.h"

namespace {

using jobs::ConcurrentJob;
using testing_support::FakeJob;

TEST(ConcurrentJob, MergesChildrenByWeightUnderItsOwnText) {
  FakeJob parent;
  auto section = ConcurrentJob::create(&parent, u"Getting data from time clock...");
  auto a = section->createChild();
  auto b = section->createChild();
  auto c = section->createChild();

  a->setProgress(u"ignored", 0.5f);
  b->setProgress(nullptr, 0.5f);
  auto reports = parent.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NEAR(reports[0].fraction, 0.5f / 3, 1e-6);
  EXPECT_NEAR(reports[1].fraction, 1.0f / 3, 1e-6);
  for (const auto& r : reports) EXPECT_EQ(r.text, std::optional<std::u16string>(u"Getting data from time clock..."));

  // A finished branch leaves the sum and the total.
  c.reset();
  a->setProgress(nullptr, 1.0f);
  EXPECT_NEAR(parent.reports().back().fraction, 0.75f, 1e-6);
}

// Following the slowest branch: the section's text until that branch says
// something; a branch ahead never takes over; another takes over once it
// falls more than the margin behind, or when the followed one ends.
TEST(ConcurrentJob, ShowsTheTextOfTheBranchFurthestBehind) {
  FakeJob parent;
  auto section = ConcurrentJob::create(&parent, u"Getting data from time clock...", ConcurrentJob::Shown::kSlowestBranch);
  auto a = section->createChild();
  auto b = section->createChild();
  auto c = section->createChild();
  struct Step {
    std::shared_ptr<ConcurrentJob::ChildJob> branch;
    const char16_t* text;
    float fraction;
    const char16_t* shown;
  };
  {  // the steps hold the branches until here
    const Step steps[] = {
        // All at 0: the first branch is followed; it has said nothing yet.
        {b, u"Gate: connecting", 0.0f, u"Getting data from time clock..."},
        {a, u"Front: connecting", 0.0f, u"Front: connecting"},
        // b and c are far behind a; b came first.
        {a, u"Front: 500 of 1,000 user records", 0.5f, u"Gate: connecting"},
        {c, u"Yard: connecting", 0.0f, u"Gate: connecting"},
        {b, u"Gate: 20 of 1,000 user records", 0.02f, u"Gate: 20 of 1,000 user records"},  // c within the margin
        {b, u"Gate: 100 of 1,000 user records", 0.1f, u"Yard: connecting"},               // c beyond it
        {c, u"Yard: 300 of 1,000 user records", 0.3f, u"Gate: 100 of 1,000 user records"},
        {a, u"Front: 1,000 of 1,000 user records", 0.6f, u"Gate: 100 of 1,000 user records"},
    };
    for (const Step& step : steps) {
      step.branch->setProgress(step.text, step.fraction);
      EXPECT_EQ(parent.reports().back().text, std::optional<std::u16string>(step.shown))
          << base::toUtf8(step.text ? step.text : u"(kept)");
    }
  }
  // The followed branch ends: the slowest of the others (c at 0.3, a at 0.6).
  b.reset();
  a->setProgress(nullptr, 0.7f);
  EXPECT_EQ(parent.reports().back().text, std::optional<std::u16string>(u"Yard: 300 of 1,000 user records"));
  EXPECT_NEAR(parent.reports().back().fraction, 0.5f, 1e-6);  // (0.7 + 0.3) / 2
}

TEST(ConcurrentJob, CancelReachesEveryBranchAndEndsWithTheSection) {
  FakeJob parent;
  int parentHandlerRuns = 0;
  parent.setCancelHandler([&] { ++parentHandlerRuns; });
  {
    auto section = ConcurrentJob::create(&parent, u"t");
    auto a = section->createChild();
    auto b = section->createChild();
    int aRuns = 0;
    a->setCancelHandler([&] { ++aRuns; });
    EXPECT_FALSE(a->isCanceled());

    // One branch failing cancels the others, not the parent.
    section->cancelAll();
    EXPECT_EQ(aRuns, 1);
    EXPECT_TRUE(a->isCanceled());
    EXPECT_TRUE(b->isCanceled());
    EXPECT_TRUE(section->createChild()->isCanceled());
    EXPECT_FALSE(parent.isCanceled());

    // The parent's cancel runs the section's handler, then the one before it.
    parent.cancel();
    EXPECT_EQ(aRuns, 2);
    EXPECT_EQ(parentHandlerRuns, 1);
  }
  // The section gone, the parent's own handler is back.
  parent.cancel();
  EXPECT_EQ(parentHandlerRuns, 2);
}

TEST(ConcurrentJob, ChildrenForwardQuestionsAndSeeTheParentsCancel) {
  FakeJob parent;
  auto section = ConcurrentJob::create(&parent, u"t");
  auto child = section->createChild();
  parent.answers({jobs::mb::kIdIgnore});
  EXPECT_EQ(child->showMessage(u"c", u"Could not connect", jobs::mb::kAbortRetryIgnore), jobs::mb::kIdIgnore);
  EXPECT_EQ(parent.questions().at(0).text, u"Could not connect");
  EXPECT_THROW(child->dispatchCall([](jobs::JobWindow*) {}), base::Exception);  // no window
  parent.cancel();
  EXPECT_TRUE(child->isCanceled());
}

// Branches on their own threads report, ask and wait for cancel while the
// user cancels from the window's thread: run under the thread sanitizer,
// this is where a lock-order or data-race fault would show.
TEST(ConcurrentJob, BranchesOnThreadsCancelCleanly) {
  constexpr int kBranches = 4;
  std::atomic<int> released{0};
  auto job = jobs::Job::create([&](jobs::Job* self) {
    auto section = ConcurrentJob::create(self, u"Getting data from time clock...");
    std::vector<std::thread> threads;
    for (int i = 0; i < kBranches; ++i) {
      threads.emplace_back([&, child = section->createChild(), i] {
        std::mutex mutex;
        std::condition_variable cv;
        bool canceled = false;
        jobs::CancelHandlerScope scope(child.get(), [&] {
          std::lock_guard lock(mutex);
          canceled = true;
          cv.notify_all();
        });
        jobs::ProgressImpl progress(child.get(), 0.0f, 0.5f);
        try {
          for (int step = 0; step <= 50; ++step) progress.report(static_cast<float>(step) / 50);
          if (i == 0) child->showMessage(u"", u"Question", jobs::mb::kYesNo);
          std::unique_lock lock(mutex);
          cv.wait(lock, [&] { return canceled; });
          throw CancelException();
        } catch (const CancelException&) {
          ++released;
        }
      });
    }
    for (auto& t : threads) t.join();
    throw CancelException();
  });
  testing_support::TestJobWindow window;
  window.holdNextBox();
  window.open(job);
  ASSERT_TRUE(window.waitForOpenBox());
  ASSERT_TRUE(window.waitFor([&] {
    auto p = window.progress();
    return !p.empty() && p.back().fraction >= 0.5f * (kBranches - 1) / kBranches;
  }));
  job->cancel();
  ASSERT_TRUE(window.waitFinished());
  EXPECT_EQ(window.resultCode(), jobs::kResultCanceled);
  EXPECT_EQ(released.load(), kBranches);
  for (const auto& p : window.progress()) {
    EXPECT_EQ(p.text, u"Getting data from time clock...");
    EXPECT_GE(p.fraction, 0.0f);
    EXPECT_LE(p.fraction, 0.5f);
  }
  window.release(jobs::mb::kIdNo);
}

}  // namespace
