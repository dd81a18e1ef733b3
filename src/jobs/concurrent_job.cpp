// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/concurrent_job.h"

namespace jobs {

// The Token type is private, so objects come only from here and are always owned by a shared_ptr,
// which the shared_from_this in createChild needs.
std::shared_ptr<ConcurrentJob> ConcurrentJob::create(BasicJob* parent, std::u16string text, Shown shown) {
  return std::make_shared<ConcurrentJob>(Token{}, parent, std::move(text), shown);
}

ConcurrentJob::ConcurrentJob(Token, BasicJob* parent, std::u16string text, Shown shown)
    : parent_(parent), text_(std::move(text)), shown_(shown) {
  // Installed last, once the mutex and the set exist: a cancel may call the
  // handler as soon as it is in place.
  scope_.emplace(parent_, [this] { cancelAll(); });
}

ConcurrentJob::~ConcurrentJob() {
  // Uninstall first; after this no cancel can reach this object.
  scope_.reset();
}

// Each child holds a shared_ptr to its owner, so the ConcurrentJob outlives every branch; order
// and weight are set under the mutex that guards the set the other branches read.
std::shared_ptr<ConcurrentJob::ChildJob> ConcurrentJob::createChild() {
  auto child = std::make_shared<ChildJob>(shared_from_this());
  std::lock_guard lock(mutex_);
  child->order_ = nextOrder_++;
  children_.insert(child.get());
  totalWeight_ += child->weight_;
  return child;
}

const std::u16string& ConcurrentJob::shownText() {
  if (shown_ == Shown::kSection || children_.empty()) return text_;
  const ChildJob* slowest = nullptr;
  for (const ChildJob* child : children_) {
    if (slowest == nullptr || child->progress_ < slowest->progress_ ||
        (child->progress_ == slowest->progress_ && child->order_ < slowest->order_))
      slowest = child;
  }
  // The shown branch changes only when none is followed or the slowest is more than kSwitchMargin
  // behind it. With the followed branch at 0.40, a slowest at 0.37 keeps it and one at 0.34 takes
  // over; ties in progress go to the earlier-created branch.
  if (followed_ == nullptr || slowest->progress_ < followed_->progress_ - kSwitchMargin) followed_ = slowest;
  return followed_->text_ ? *followed_->text_ : text_;
}

void ConcurrentJob::cancelAll() {
  std::lock_guard lock(mutex_);
  canceled_ = true;
  for (ChildJob* child : children_) {
    // Handlers run with the mutex held, so they must not call methods of this job or its children
    // that lock it.
    if (child->cancelHandler_) child->cancelHandler_();
  }
}

ConcurrentJob::ChildJob::ChildJob(std::shared_ptr<ConcurrentJob> owner) : owner_(std::move(owner)) {}

ConcurrentJob::ChildJob::~ChildJob() {
  std::lock_guard lock(owner_->mutex_);
  owner_->children_.erase(this);
  owner_->totalWeight_ -= weight_;
  // An ended branch hands the text over to the slowest of the others.
  if (owner_->followed_ == this) owner_->followed_ = nullptr;
}

void ConcurrentJob::ChildJob::setProgress(const char16_t* text, float fraction) {
  float sum = 0.0f;
  int total = 0;
  std::u16string shown;
  {
    std::lock_guard lock(owner_->mutex_);
    progress_ = fraction;
    if (text != nullptr) text_ = text;
    // Progress is the weighted mean over the branches in the set: three of weight 1 at 1.0, 0.5
    // and 0 give 1.5 / 3 = 0.5.
    for (const ChildJob* child : owner_->children_) sum += static_cast<float>(child->weight_) * child->progress_;
    total = owner_->totalWeight_;
    shown = owner_->shownText();
  }
  // The text is a copy taken under the lock, since the followed branch's text can change once the
  // lock is released.
  owner_->parent_->setProgress(shown.c_str(), sum / static_cast<float>(total));
}

int ConcurrentJob::ChildJob::showMessage(const std::u16string& caption, const std::u16string& text,
                                         unsigned flags) {
  return owner_->parent_->showMessage(caption, text, flags);
}

bool ConcurrentJob::ChildJob::isCanceled() {
  if (owner_->parent_->isCanceled()) return true;
  std::lock_guard lock(owner_->mutex_);
  return owner_->canceled_;
}

std::function<void()> ConcurrentJob::ChildJob::setCancelHandler(std::function<void()> handler) {
  std::lock_guard lock(owner_->mutex_);
  std::swap(handler, cancelHandler_);
  return handler;
}

void ConcurrentJob::ChildJob::dispatch(std::unique_ptr<IDispatchRecord> record) {
  owner_->parent_->dispatch(std::move(record));
}

}  // namespace jobs
