// SPDX-License-Identifier: GPL-3.0-or-later
// What the report jobs share for working on their clocks in parallel.
// Internal to operations.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "device/tabro_device.h"
#include "jobs/basic_job.h"
#include "jobs/concurrent_job.h"

namespace operations {

// A job as seen by one phase of it: progress fractions mapped into the
// phase's part [from, from + share] of the whole; everything else passes
// through.
class PhaseJob : public jobs::BasicJob {
 public:
  PhaseJob(jobs::BasicJob& job, float from, float share) : job_(job), from_(from), share_(share) {}
  void setProgress(const char16_t* text, float fraction) override { job_.setProgress(text, from_ + fraction * share_); }
  int showMessage(const std::u16string& caption, const std::u16string& text, unsigned flags) override {
    return job_.showMessage(caption, text, flags);
  }
  bool isCanceled() override { return job_.isCanceled(); }
  std::function<void()> setCancelHandler(std::function<void()> handler) override {
    return job_.setCancelHandler(std::move(handler));
  }
  void dispatch(std::unique_ptr<jobs::IDispatchRecord> record) override { job_.dispatch(std::move(record)); }

 private:
  jobs::BasicJob& job_;
  float from_, share_;
};

// Keeps a clock disabled (no punching, no menu) while the manager reads or
// writes it, and enables it again whatever ends the exchange: an enable
// that fails after another failure (an aborted connection) must not hide
// the first error, so only finish() reports its failure.
class DisabledClock {
 public:
  explicit DisabledClock(TabroDevice& device) : device_(device) { device_.disable(); }
  ~DisabledClock() {
    if (!armed_) return;
    try {
      device_.enable();
    } catch (...) {
    }
  }
  DisabledClock(const DisabledClock&) = delete;
  DisabledClock& operator=(const DisabledClock&) = delete;
  void finish() {
    armed_ = false;
    device_.enable();
  }

 private:
  TabroDevice& device_;
  bool armed_ = true;
};

// Runs work(i, branch) for clocks 0..count-1 at once, one thread each, as
// branches of one concurrent job showing text (or, with kSlowestBranch, the
// text of the clock furthest behind); the first failure cancels the others. When all have ended, a canceled job throws CancelException
// (a cancel aborts the connections, so the clocks' errors that follow are
// its consequence, not the news); otherwise the first failure is rethrown.
void runPerClock(jobs::BasicJob& job, const std::u16string& text, std::size_t count,
                 const std::function<void(std::size_t, jobs::BasicJob&)>& work,
                 jobs::ConcurrentJob::Shown shown = jobs::ConcurrentJob::Shown::kSection);

}  // namespace operations
