// SPDX-License-Identifier: GPL-3.0-or-later
// A BasicJob without a thread or a window, for code that reports progress,
// asks questions or installs cancel handlers: it records what it is told and
// answers questions from a script. Thread-safe, so branches on threads may
// share it; cancel calls the handler under its mutex as a real job does.
//
//   testing_support::FakeJob job;
//   job.answers({jobs::mb::kIdRetry, jobs::mb::kIdIgnore});
//   runTheWork(&job);
//   EXPECT_EQ(job.reports().back().fraction, 1.0f);
#pragma once

#include <gtest/gtest.h>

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
#include "jobs/basic_job.h"
#include "jobs/message_box.h"

namespace testing_support {

class FakeJob : public jobs::BasicJob {
 public:
  struct Report {
    std::optional<std::u16string> text;  // nothing when the text was kept
    float fraction;
  };
  struct Question {
    std::u16string caption;
    std::u16string text;
    unsigned flags;
  };

  // Answers for the next questions, in order. A question with no answer
  // left fails the test and gets Cancel.
  void answers(std::initializer_list<int> codes) {
    std::lock_guard lock(mutex_);
    answers_.insert(answers_.end(), codes);
  }
  // Sets the flag and calls the installed handler, as Job::cancel does.
  void cancel() {
    std::lock_guard lock(mutex_);
    if (handler_) handler_();
    canceled_ = true;
  }
  // The window dispatched records run with; without one, dispatch throws
  // base::Exception as a job without a window does.
  void setWindow(jobs::JobWindow* window) {
    std::lock_guard lock(mutex_);
    window_ = window;
  }

  std::vector<Report> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<Question> questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
  }
  bool hasCancelHandler() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
  }

  void setProgress(const char16_t* text, float fraction) override {
    std::lock_guard lock(mutex_);
    reports_.push_back({text != nullptr ? std::optional<std::u16string>(text) : std::nullopt, fraction});
  }
  int showMessage(const std::u16string& caption, const std::u16string& text, unsigned flags) override {
    std::lock_guard lock(mutex_);
    questions_.push_back({caption, text, flags});
    if (answers_.empty()) {
      ADD_FAILURE() << "unexpected question: " << base::toUtf8(text);
      return jobs::mb::kIdCancel;
    }
    int answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  bool isCanceled() override {
    std::lock_guard lock(mutex_);
    return canceled_;
  }
  std::function<void()> setCancelHandler(std::function<void()> handler) override {
    std::lock_guard lock(mutex_);
    std::swap(handler, handler_);
    return handler;
  }
  // Runs the record at once, on the calling thread.
  void dispatch(std::unique_ptr<jobs::IDispatchRecord> record) override {
    jobs::JobWindow* window = nullptr;
    {
      std::lock_guard lock(mutex_);
      window = window_;
    }
    if (window == nullptr) throw base::Exception();
    record->run(window);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
  std::vector<Question> questions_;
  std::deque<int> answers_;
  bool canceled_ = false;
  std::function<void()> handler_;
  jobs::JobWindow* window_ = nullptr;
};

}  // namespace testing_support
