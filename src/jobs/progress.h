// SPDX-License-Identifier: GPL-3.0-or-later
// Progress as a fraction from 0 to 1, reported by long operations that do
// not know which part of a larger whole they are.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "jobs/basic_job.h"

namespace jobs {

class Progress {
 public:
  virtual ~Progress() = default;
  virtual void report(float fraction) = 0;
};

// Maps 0..1 onto offset..offset+scale of another sink.
class SubProgress : public Progress {
 public:
  SubProgress(Progress* target, float offset, float scale) : target_(target), offset_(offset), scale_(scale) {}
  void report(float fraction) override;

 private:
  Progress* target_;
  float offset_;
  float scale_;
};

// Delivers fractions to a job (without changing its text). The first report
// after a cancel throws CancelException instead.
class ProgressImpl : public Progress {
 public:
  explicit ProgressImpl(BasicJob* job, float offset = 0.0f, float scale = 1.0f)
      : job_(job), offset_(offset), scale_(scale) {}
  void report(float fraction) override;

 private:
  BasicJob* job_;
  float offset_;
  float scale_;
};

// Cuts a task into weighted portions run one after the other, each seeing
// its own 0..1 range: portions of weights 1 and 3 report into 0..0.25 and
// 0.25..1.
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
