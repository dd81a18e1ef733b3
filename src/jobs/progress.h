// SPDX-License-Identifier: GPL-3.0-or-later
// Progress as a fraction from 0 to 1, reported by long operations that do
// not know which part of a larger whole they are; optionally with a text
// that says what is being done, or with the counts of countable work.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/basic_job.h"

namespace jobs {

class Progress {
 public:
  virtual ~Progress() = default;
  virtual void report(float fraction) = 0;
  // The fraction with a text that says what is being done now; a sink that
  // shows no text takes the fraction alone.
  virtual void reportText(float fraction, const std::u16string& text);
  // done of total units of countable work (records, templates): the
  // fraction done / total (all of it when total is 0); CountedProgress
  // also says the counts.
  virtual void reportCount(std::uint64_t done, std::uint64_t total);
};

// Delivers fractions to a job (changing its text only with reportText). The
// first report after a cancel throws CancelException instead.
class ProgressImpl : public Progress {
 public:
  explicit ProgressImpl(BasicJob* job, float offset = 0.0f, float scale = 1.0f)
      : job_(job), offset_(offset), scale_(scale) {}
  void report(float fraction) override;
  void reportText(float fraction, const std::u16string& text) override;

 private:
  BasicJob* job_;
  float offset_;
  float scale_;
};

// One step of countable work that says how far it is: each count becomes
// the fraction and, through describe, a text such as "Front door: 12,400 of
// 52,000 attendance records". A text goes out when the step starts (its
// first count), when it is complete, and otherwise at most once per
// kTextInterval, so that a step read from the cache in milliseconds sends a
// few texts rather than one per chunk; in between the fraction moves alone.
class CountedProgress : public Progress {
 public:
  using Describe = std::function<std::u16string(std::uint64_t done, std::uint64_t total)>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kTextInterval{250};

  // now: the time source (the steady clock when empty).
  CountedProgress(Progress* target, Describe describe, Now now = {})
      : target_(target), describe_(std::move(describe)), now_(std::move(now)) {}
  void report(float fraction) override { target_->report(fraction); }
  void reportText(float fraction, const std::u16string& text) override { target_->reportText(fraction, text); }
  void reportCount(std::uint64_t done, std::uint64_t total) override;

 private:
  Progress* target_;
  Describe describe_;
  Now now_;
  std::optional<std::chrono::steady_clock::time_point> lastText_;
};

// Cuts a task into weighted portions run one after the other, each seeing
// its own 0..1 range: portions of weights 1 and 3 report into 0..0.25 and
// 0.25..1. A portion's texts reach the sink with the fraction in its range.
class JobDivider {
 public:
  using Work = std::function<void(Progress*)>;

  struct WorkPortion {
    Work work;
    float weight = 0.0f;
    float start = 0.0f;  // filled in by compile
    float share = 0.0f;  // filled in by compile
  };

  void add(float weight, Work work);
  // A callable that runs the portions in order; an exception from one ends
  // it. Copies of it share one compiled vector.
  Work compile() const;

 private:
  std::vector<WorkPortion> portions_;
};

}  // namespace jobs
