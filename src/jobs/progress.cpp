// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/progress.h"

#include "base/exceptions.h"

namespace jobs {

namespace {

// Returns 1 when total is 0 or done has reached or passed total. Otherwise it divides in double,
// so large 64-bit counts keep their precision before narrowing to float: 12,400 of 52,000 gives
// about 0.238.
float fractionOf(std::uint64_t done, std::uint64_t total) {
  if (total == 0 || done >= total) return 1.0f;
  return static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
}

// Maps 0..1 onto offset..offset+scale of another sink: one portion's range.
class SubProgress : public Progress {
 public:
  SubProgress(Progress* target, float offset, float scale) : target_(target), offset_(offset), scale_(scale) {}
  // Maps fraction onto this portion's range, for example 0.5 with offset 0.25 and scale 0.75
  // reaches the target as 0.625.
  void report(float fraction) override { target_->report(scale_ * fraction + offset_); }
  void reportText(float fraction, const std::u16string& text) override {
    target_->reportText(scale_ * fraction + offset_, text);
  }

 private:
  Progress* target_;
  float offset_;
  float scale_;
};

}  // namespace

// The default drops the text, so a sink that only overrides report still moves its fraction.
void Progress::reportText(float fraction, const std::u16string&) { report(fraction); }

void Progress::reportCount(std::uint64_t done, std::uint64_t total) { report(fractionOf(done, total)); }

void ProgressImpl::report(float fraction) {
  // The cancel check comes first, so after a cancel the job's progress is no longer updated and
  // the task unwinds with CancelException.
  if (job_->isCanceled()) throw CancelException();
  job_->setProgress(nullptr, scale_ * fraction + offset_);
}

void ProgressImpl::reportText(float fraction, const std::u16string& text) {
  if (job_->isCanceled()) throw CancelException();
  job_->setProgress(text.c_str(), scale_ * fraction + offset_);
}

void CountedProgress::reportCount(std::uint64_t done, std::uint64_t total) {
  const float fraction = fractionOf(done, total);
  const auto now = now_ ? now_() : std::chrono::steady_clock::now();
  // A text goes out on the first count (no time recorded yet), when done reaches total, or once
  // 250 ms have passed since the last text. Only a sent text restarts that interval.
  if (!lastText_ || done >= total || now - *lastText_ >= kTextInterval) {
    lastText_ = now;
    target_->reportText(fraction, describe_(done, total));
  } else {
    target_->report(fraction);
  }
}

void JobDivider::add(float weight, Work work) { portions_.push_back(WorkPortion{std::move(work), weight}); }

JobDivider::Work JobDivider::compile() const {
  // No portions gives a callable that reports nothing.
  if (portions_.empty()) return [](Progress*) {};
  // The copy lets compile stay const and leaves portions_ free for further add calls, while the
  // returned callable and its copies share one vector.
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
      // The sub-sink lives only while this portion's work runs, and it forwards to sink, which
      // must outlive the call.
      SubProgress sub(sink, portion.start, portion.share);
      portion.work(&sub);
    }
  };
}

}  // namespace jobs
