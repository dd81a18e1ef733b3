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

  // What the parent's text says while the branches report.
  enum class Shown {
    kSection,  // the section's own text
    // The text of the branch furthest behind (the one the user waits for),
    // the section's text until that branch has given one. The parent keeps
    // following a branch until it ends or another falls more than
    // kSwitchMargin behind it, so that branches running neck and neck do
    // not make the text flicker between them.
    kSlowestBranch,
  };
  static constexpr float kSwitchMargin = 0.05f;

  // parent must outlive the ConcurrentJob; text is shown on the parent while
  // the children report (see Shown).
  static std::shared_ptr<ConcurrentJob> create(BasicJob* parent, std::u16string text, Shown shown = Shown::kSection);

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
  ConcurrentJob(Token, BasicJob* parent, std::u16string text, Shown shown);

 private:
  // The text the parent shows now; called under the mutex.
  const std::u16string& shownText();

  BasicJob* parent_;                       // the job it runs inside
  const std::u16string text_;              // the section's text
  const Shown shown_;
  const ChildJob* followed_ = nullptr;     // kSlowestBranch: the branch whose text is shown
  int nextOrder_ = 0;                      // creation order of the next child (breaks ties)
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

  // The text (kept when null) reaches the parent only while this branch is
  // the one the section shows (Shown::kSlowestBranch).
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
  std::optional<std::u16string> text_;   // guarded by the owner's mutex
  int order_ = 0;
  int weight_ = 1;
};

}  // namespace jobs
