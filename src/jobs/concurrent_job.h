// SPDX-License-Identifier: GPL-3.0-or-later
// Parallel branches of one job (one per time clock), each seen by its code
// as a BasicJob, with their progress merged into the parent's.
//
// Locking: the children's progress and cancel handlers are guarded by the
// ConcurrentJob's single mutex. A cancel reaches that mutex while the parent
// job's mutex is held, so nothing here calls the parent while holding it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "jobs/basic_job.h"

namespace jobs {

class ConcurrentJob : public std::enable_shared_from_this<ConcurrentJob> {
 public:
  class ChildJob;

  // parent must outlive the ConcurrentJob; text is shown on the parent while
  // the children report.
  static std::shared_ptr<ConcurrentJob> create(BasicJob* parent, std::u16string text);

  ~ConcurrentJob();  // restores the parent's previous cancel handler
  ConcurrentJob(const ConcurrentJob&) = delete;
  ConcurrentJob& operator=(const ConcurrentJob&) = delete;

  // A new branch of weight 1. It keeps the ConcurrentJob alive.
  std::shared_ptr<ChildJob> createChild();
  // Marks every branch canceled and calls the children's cancel handlers.
  void cancelAll();

 private:
  struct Token {};

 public:
  ConcurrentJob(Token, BasicJob* parent, std::u16string text);

 private:
  BasicJob* parent_;                       // the job it runs inside
  const std::u16string text_;              // passed to the parent on every report
  int totalWeight_ = 0;                    // sum of the living children's weights
  std::optional<CancelHandlerScope> scope_;  // cancelAll on the parent's cancel
  bool canceled_ = false;
  std::mutex mutex_;
  std::unordered_set<ChildJob*> children_;
};

class ConcurrentJob::ChildJob : public BasicJob {
 public:
  explicit ChildJob(std::shared_ptr<ConcurrentJob> owner);
  ~ChildJob() override;
  ChildJob(const ChildJob&) = delete;
  ChildJob& operator=(const ChildJob&) = delete;

  // The text is ignored: the parent shows the concurrent section's text.
  void setProgress(const char16_t* text, float fraction) override;
  int showMessage(const std::u16string& caption, const std::u16string& text, unsigned flags) override;
  bool isCanceled() override;
  std::function<void()> setCancelHandler(std::function<void()> handler) override;
  void dispatch(std::unique_ptr<IDispatchRecord> record) override;

 private:
  friend class ConcurrentJob;
  std::shared_ptr<ConcurrentJob> owner_;
  std::function<void()> cancelHandler_;  // guarded by the owner's mutex
  float progress_ = 0.0f;                // guarded by the owner's mutex
  int weight_ = 1;
};

}  // namespace jobs
