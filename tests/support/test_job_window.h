// SPDX-License-Identifier: GPL-3.0-or-later
// The window a job is bound to, for tests: an event loop on a thread of its
// own (the user-interface thread) that handles the three notifications as
// the progress dialog does, records what it saw, and answers message boxes
// and password prompts from a script.
//
//   testing_support::TestJobWindow window;
//   window.answers({jobs::mb::kIdRetry});     // first box: Retry
//   auto job = jobs::Job::create(task);
//   window.open(job);                         // attaches and starts it
//   ASSERT_TRUE(window.waitFinished());
//   EXPECT_EQ(window.resultCode(), jobs::kResultSuccess);
//
// A box can be held open (holdNextBox, waitForOpenBox, release) to act while
// it is showing; like a modal box it keeps running the loop meanwhile. A box
// or prompt with nothing scripted fails the test and is answered with
// Cancel, unless setDefaultAnswer was given.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/utf.h"
#include "jobs/event_loop.h"
#include "jobs/job.h"
#include "jobs/job_window.h"
#include "jobs/message_box.h"

namespace testing_support {

class TestJobWindow : public jobs::JobWindow {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kWait{10000};
  static constexpr int kHold = -1;

  enum class Event { ProgressChanged, JobFinished, DispatchRecord };
  struct ProgressSeen {
    std::u16string text;
    float fraction;
    bool running;  // what getProgress returned
  };
  struct Box {
    std::u16string caption;
    std::u16string text;
    unsigned flags;
    int answer;  // kHold while held open
  };

 private:
  template <class F>
  auto locked(F f) const {
    std::lock_guard lock(mutex_);
    return f();
  }

 public:
  TestJobWindow() = default;
  ~TestJobWindow() override { close(); }
  TestJobWindow(const TestJobWindow&) = delete;
  TestJobWindow& operator=(const TestJobWindow&) = delete;

  // What the progress dialog does when it opens: attach, read the progress,
  // close at once with Cancel if the job has finished, otherwise start it
  // (unless startJob is false: a job started elsewhere is only watched).
  void open(std::shared_ptr<jobs::Job> job, bool startJob = true) {
    ui_.invoke([&] {
      job_ = std::move(job);
      job_->attachWindow(this);
      std::u16string text;
      float fraction = 0;
      bool running = job_->getProgress(text, fraction);
      // Never hold mutex_ while calling into the job: the job posts to us
      // under its own mutex.
      if (running && startJob) job_->start();
      std::lock_guard lock(mutex_);
      opened_ = ProgressSeen{text, fraction, running};
      if (!running) closeCode_ = jobs::mb::kIdCancel;
      changed();
    });
  }
  // What destroying the dialog does: detach from the job.
  void close() {
    ui_.invoke([&] {
      if (job_) job_->attachWindow(nullptr);
      job_.reset();
    });
  }

  // Script.
  void answers(std::initializer_list<int> codes) {
    std::lock_guard lock(mutex_);
    answers_.insert(answers_.end(), codes);
  }
  void holdNextBox() { answers({kHold}); }
  void setDefaultAnswer(int code) {
    std::lock_guard lock(mutex_);
    defaultAnswer_ = code;
  }
  void passwordAnswers(std::initializer_list<std::optional<std::uint32_t>> answers) {
    std::lock_guard lock(mutex_);
    passwords_.insert(passwords_.end(), answers);
  }
  // Makes postDispatchRecord fail as a full message queue would.
  void rejectDispatch(bool reject) {
    std::lock_guard lock(mutex_);
    rejectDispatch_ = reject;
  }

  // The held box.
  bool waitForOpenBox(std::chrono::milliseconds timeout = kWait) {
    return waitFor([&] { return heldOpen(); }, timeout);
  }
  void release(int code) {
    {
      std::lock_guard lock(mutex_);
      heldAnswer_ = code;
    }
    ui_.loop().wake();
  }

  // Waiting and results.
  bool waitFinished(std::chrono::milliseconds timeout = kWait) {
    return waitFor([&] { return finished(); }, timeout);
  }
  // Waits until pred holds; pred may call the accessors below.
  bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kWait) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      unsigned seen = 0;
      {
        std::lock_guard lock(mutex_);
        seen = changes_;
      }
      if (pred()) return true;
      std::unique_lock lock(mutex_);
      if (!cv_.wait_until(lock, deadline, [&] { return changes_ != seen; })) {
        lock.unlock();
        return pred();
      }
    }
  }
  bool finished() const { return locked([&] { return finished_; }); }
  bool heldOpen() const { return locked([&] { return heldOpen_; }); }
  int resultCode() const { return locked([&] { return resultCode_; }); }
  std::u16string resultMessage() const { return locked([&] { return resultMessage_; }); }
  // OK (1) or Cancel (2) once the dialog would have closed; 0 before.
  int closeCode() const { return locked([&] { return closeCode_; }); }
  std::optional<ProgressSeen> openedWith() const { return locked([&] { return opened_; }); }
  std::vector<Event> events() const { return locked([&] { return events_; }); }
  std::vector<ProgressSeen> progress() const { return locked([&] { return progress_; }); }
  std::vector<Box> boxes() const { return locked([&] { return boxes_; }); }
  std::vector<std::u16string> passwordPrompts() const { return locked([&] { return prompts_; }); }
  int recordsThatThrew() const { return locked([&] { return recordsThatThrew_; }); }

  // Runs f on the user-interface thread and waits for it.
  void invoke(const std::function<void()>& f) { ui_.invoke(f); }
  bool onUiThread() const { return ui_.onLoopThread(); }

  // jobs::JobWindow
  void postProgressChanged() override {
    ui_.post([this] {
      if (!job_) return;
      std::u16string text;
      float fraction = 0;
      bool running = job_->getProgress(text, fraction);
      std::lock_guard lock(mutex_);
      events_.push_back(Event::ProgressChanged);
      progress_.push_back({text, fraction, running});
      changed();
    });
  }
  void postJobFinished() override {
    ui_.post([this] {
      if (!job_) return;
      int code = 0;
      std::u16string message;
      job_->getResult(code, message);
      std::lock_guard lock(mutex_);
      events_.push_back(Event::JobFinished);
      finished_ = true;
      resultCode_ = code;
      resultMessage_ = message;
      closeCode_ = code == jobs::kResultSuccess ? jobs::mb::kIdOk : jobs::mb::kIdCancel;
      changed();
    });
  }
  void postDispatchRecord(std::unique_ptr<jobs::IDispatchRecord> record) override {
    {
      std::lock_guard lock(mutex_);
      if (rejectDispatch_) throw base::Win32Exception(EAGAIN);
    }
    std::shared_ptr<jobs::IDispatchRecord> held(std::move(record));
    ui_.post([this, held]() mutable {
      {
        std::lock_guard lock(mutex_);
        events_.push_back(Event::DispatchRecord);
        changed();
      }
      try {
        held->run(this);
      } catch (...) {
        std::lock_guard lock(mutex_);
        ++recordsThatThrew_;
        changed();
      }
      held.reset();
    });
  }
  int messageBox(const std::u16string& caption, const std::u16string& text, unsigned flags) override {
    EXPECT_TRUE(onUiThread()) << "message box shown off the user-interface thread";
    std::unique_lock lock(mutex_);
    int answer = jobs::mb::kIdCancel;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    } else if (defaultAnswer_) {
      answer = *defaultAnswer_;
    } else {
      ADD_FAILURE() << "unexpected message box: " << base::toUtf8(text);
    }
    boxes_.push_back({caption, text, flags, answer});
    const std::size_t index = boxes_.size() - 1;
    changed();
    if (answer != kHold) return answer;
    heldOpen_ = true;
    heldAnswer_.reset();
    changed();
    lock.unlock();
    // Modal: keep handling notifications until the test releases the box.
    bool released = ui_.loop().runUntil([&] { return locked([&] { return heldAnswer_.has_value(); }); });
    lock.lock();
    answer = released ? *heldAnswer_ : jobs::mb::kIdCancel;
    heldOpen_ = false;
    boxes_[index].answer = answer;
    changed();
    return answer;
  }
  std::optional<std::uint32_t> askCommPassword(const std::u16string& clockName) override {
    EXPECT_TRUE(onUiThread()) << "password prompt shown off the user-interface thread";
    std::lock_guard lock(mutex_);
    prompts_.push_back(clockName);
    changed();
    if (passwords_.empty()) {
      ADD_FAILURE() << "unexpected password prompt for " << base::toUtf8(clockName);
      return std::nullopt;
    }
    auto answer = passwords_.front();
    passwords_.pop_front();
    return answer;
  }

 private:
  // Called with mutex_ held.
  void changed() {
    ++changes_;
    cv_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  unsigned changes_ = 0;
  std::shared_ptr<jobs::Job> job_;  // touched only on the user-interface thread
  std::deque<int> answers_;
  std::optional<int> defaultAnswer_;
  std::deque<std::optional<std::uint32_t>> passwords_;
  bool rejectDispatch_ = false;
  bool heldOpen_ = false;
  std::optional<int> heldAnswer_;
  std::optional<ProgressSeen> opened_;
  std::vector<Event> events_;
  std::vector<ProgressSeen> progress_;
  std::vector<Box> boxes_;
  std::vector<std::u16string> prompts_;
  int recordsThatThrew_ = 0;
  bool finished_ = false;
  int resultCode_ = -1;
  std::u16string resultMessage_;
  int closeCode_ = 0;
  jobs::EventThread ui_;  // last: stopped first, before the state it touches
};

}  // namespace testing_support
