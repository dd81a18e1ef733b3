// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "base/exceptions.h"
#include "jobs/progress.h"
#include "support/fake_job.h"

namespace {

using jobs::JobDivider;
using jobs::Progress;

struct RecordingSink : Progress {
  std::vector<float> seen;
  void report(float fraction) override { seen.push_back(fraction); }
};

// Each portion reports 0 and 1, so the sink sees where its range lies.
std::vector<float> rangesOf(const std::vector<float>& weights) {
  JobDivider divider;
  for (float weight : weights) {
    divider.add(weight, [](Progress* p) {
      p->report(0.0f);
      p->report(1.0f);
    });
  }
  RecordingSink sink;
  divider.compile()(&sink);
  return sink.seen;
}

TEST(JobDivider, MapsEachPortionOntoItsWeightedRange) {
  struct Case {
    std::vector<float> weights;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {{1, 3}, {0.0f, 0.25f, 0.25f, 1.0f}},
      {{2}, {0.0f, 1.0f}},
      // The clock fetch's first five portions: readUsers runs from 0.2/2.4 to 1.2/2.4.
      {{0.2f, 1.0f, 1.0f, 0.1f, 0.1f},
       {0.0f, 0.2f / 2.4f, 0.2f / 2.4f, 0.5f, 0.5f, 2.2f / 2.4f, 2.2f / 2.4f, 2.3f / 2.4f, 2.3f / 2.4f, 1.0f}},
      // Weights that add up to nothing must not divide by zero.
      {{0, 0}, {0.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    std::vector<float> got = rangesOf(c.weights);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << "report " << i;
  }
}

TEST(JobDivider, WithoutPortionsReportsNothing) {
  RecordingSink sink;
  JobDivider().compile()(&sink);
  EXPECT_TRUE(sink.seen.empty());
}

TEST(JobDivider, AnExceptionEndsTheRemainingPortions) {
  JobDivider divider;
  bool laterRan = false;
  divider.add(1, [](Progress*) { throw std::runtime_error("first"); });
  divider.add(1, [&](Progress*) { laterRan = true; });
  RecordingSink sink;
  EXPECT_THROW(divider.compile()(&sink), std::runtime_error);
  EXPECT_FALSE(laterRan);
}

TEST(SubProgress, NestedRangesCompose) {
  RecordingSink sink;
  jobs::SubProgress outer(&sink, 0.5f, 0.5f);
  jobs::SubProgress inner(&outer, 0.2f, 0.5f);
  inner.report(0.0f);
  inner.report(1.0f);
  ASSERT_EQ(sink.seen.size(), 2u);
  EXPECT_NEAR(sink.seen[0], 0.6f, 1e-6);   // 0.5 * 0.2 + 0.5
  EXPECT_NEAR(sink.seen[1], 0.85f, 1e-6);  // 0.5 * 0.7 + 0.5
}

TEST(ProgressImpl, ReportsIntoTheJobUntilCanceledThenStopsTheDivider) {
  testing_support::FakeJob job;
  jobs::ProgressImpl progress(&job, 0.5f, 0.5f);

  JobDivider divider;
  bool secondRan = false;
  divider.add(1, [&](Progress* p) {
    p->report(0.5f);
    job.cancel();
    p->report(1.0f);  // throws
    ADD_FAILURE() << "report after cancel returned";
  });
  divider.add(1, [&](Progress*) { secondRan = true; });
  EXPECT_THROW(divider.compile()(&progress), CancelException);
  EXPECT_FALSE(secondRan);

  auto reports = job.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].text.has_value());  // the job's text is kept
  EXPECT_NEAR(reports[0].fraction, 0.625f, 1e-6);
}

}  // namespace
