// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/progress.h"

#include "base/exceptions.h"

namespace jobs {

void SubProgress::report(float fraction) { target_->report(scale_ * fraction + offset_); }

void ProgressImpl::report(float fraction) {
  if (job_->isCanceled()) throw CancelException();
  job_->setProgress(nullptr, scale_ * fraction + offset_);
}

void JobDivider::add(float weight, Work work) { portions_.push_back(WorkPortion{std::move(work), weight}); }

JobDivider::Work JobDivider::compile() const {
  if (portions_.empty()) return [](Progress*) {};
  auto compiled = std::make_shared<std::vector<WorkPortion>>(portions_);
  float total = 0.0f;
  for (const WorkPortion& portion : *compiled) total += portion.weight;
  float before = 0.0f;
  for (WorkPortion& portion : *compiled) {
    // Weights that add up to nothing give every portion an empty range
    // rather than a division by zero.
    portion.start = total > 0.0f ? before / total : 0.0f;
    portion.share = total > 0.0f ? portion.weight / total : 0.0f;
    before += portion.weight;
  }
  return [compiled](Progress* sink) {
    for (const WorkPortion& portion : *compiled) {
      SubProgress sub(sink, portion.start, portion.share);
      portion.work(&sub);
    }
  };
}

}  // namespace jobs
