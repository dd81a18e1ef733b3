// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/format.h"
#include "jobs/progress.h"
#include "support/fake_job.h"

namespace {

using jobs::JobDivider;
using jobs::Progress;

struct RecordingSink : Progress {
  std::vector<float> seen;
  void report(float fraction) override { seen.push_back(fraction); }
};

std::u16string text(std::uint64_t n) { return base::toText(static_cast<std::int64_t>(n)); }

// Keeps the texts too, each with the fraction it came with.
struct TextSink : Progress {
  struct Seen {
    float fraction;
    std::u16string text;  // empty: the fraction alone
  };
  std::vector<Seen> seen;
  void report(float fraction) override { seen.push_back({fraction, {}}); }
  void reportText(float fraction, const std::u16string& text) override { seen.push_back({fraction, text}); }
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

// A divider inside a portion of another divides that portion's range, and
// a text reaches the sink with the fraction mapped like the others.
TEST(JobDivider, NestedDividersComposeTheirRangesAndPassTextsOn) {
  JobDivider inner;
  inner.add(1, [](Progress*) {});
  inner.add(1, [](Progress* p) {
    p->report(0.5f);
    p->reportText(1.0f, u"done");
  });
  JobDivider outer;
  outer.add(1, [](Progress*) {});
  outer.add(3, inner.compile());
  TextSink sink;
  outer.compile()(&sink);
  ASSERT_EQ(sink.seen.size(), 2u);
  EXPECT_NEAR(sink.seen[0].fraction, 0.8125f, 1e-6);  // 0.25 + 0.75 * (0.5 + 0.5 * 0.5)
  EXPECT_EQ(sink.seen[0].text, u"");
  EXPECT_NEAR(sink.seen[1].fraction, 1.0f, 1e-6);
  EXPECT_EQ(sink.seen[1].text, u"done");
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

// A step's counts become its fraction and, through the step's words, a text
// at its start, at its end and at most once per interval between; the rest
// of its counts move the fraction alone.
TEST(CountedProgress, SaysTheCountsAtStartEndAndOncePerInterval) {
  using namespace std::chrono_literals;
  TextSink sink;
  std::chrono::steady_clock::time_point now{};
  jobs::CountedProgress step(
      &sink, [](std::uint64_t done, std::uint64_t total) { return text(done) + u"/" + text(total); }, [&] { return now; });
  struct Count {
    std::chrono::milliseconds at;  // since the start
    std::uint64_t done;
    const char16_t* text;  // null: the fraction alone
  };
  const Count counts[] = {
      {0ms, 0, u"0/400"},   {10ms, 100, nullptr}, {249ms, 150, nullptr}, {250ms, 200, u"200/400"},
      {300ms, 250, nullptr}, {499ms, 300, nullptr}, {520ms, 350, u"350/400"}, {530ms, 400, u"400/400"},
  };
  for (const Count& c : counts) {
    now = std::chrono::steady_clock::time_point{} + c.at;
    step.reportCount(c.done, 400);
  }
  ASSERT_EQ(sink.seen.size(), std::size(counts));
  for (std::size_t i = 0; i < std::size(counts); ++i) {
    EXPECT_NEAR(sink.seen[i].fraction, static_cast<float>(counts[i].done) / 400, 1e-6) << i;
    EXPECT_EQ(sink.seen[i].text, counts[i].text ? std::u16string(counts[i].text) : std::u16string()) << i;
  }
  // Nothing to count is the whole step at once.
  step.reportCount(0, 0);
  EXPECT_EQ(sink.seen.back().fraction, 1.0f);
  EXPECT_EQ(sink.seen.back().text, u"0/0");
}

// Through a divider's portions and into the job: the text arrives with the
// fraction in the portion's range, and a cancel stops the step.
TEST(CountedProgress, TextAndFractionReachTheJobThroughTheRanges) {
  testing_support::FakeJob job;
  jobs::ProgressImpl progress(&job, 0.2f, 0.8f);
  JobDivider divider;
  divider.add(1, [](Progress* p) { p->report(1.0f); });
  divider.add(3, [&](Progress* p) {
    jobs::CountedProgress step(
        p, [](std::uint64_t done, std::uint64_t total) { return u"Gate: " + text(done) + u" of " + text(total); },
        [] { return std::chrono::steady_clock::time_point{}; });
    step.reportCount(0, 10);
    step.reportCount(5, 10);  // within the interval: the fraction alone
    step.reportCount(10, 10);
    job.cancel();
    step.reportCount(10, 10);
  });
  EXPECT_THROW(divider.compile()(&progress), CancelException);
  const auto reports = job.reports();
  ASSERT_EQ(reports.size(), 4u);
  const float expected[] = {0.4f, 0.4f, 0.7f, 1.0f};  // 0.2 + 0.8 * (0.25 + 0.75 * step)
  const std::optional<std::u16string> texts[] = {std::nullopt, u"Gate: 0 of 10", std::nullopt, u"Gate: 10 of 10"};
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_NEAR(reports[i].fraction, expected[i], 1e-6) << i;
    EXPECT_EQ(reports[i].text, texts[i]) << i;
  }
}

}  // namespace
