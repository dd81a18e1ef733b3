// SPDX-License-Identifier: GPL-3.0-or-later
// What worker code sees of the job it runs in.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "jobs/job_window.h"

namespace jobs {

class BasicJob {
 public:
  virtual ~BasicJob() = default;

  // text may be null (keep the current text); fraction runs from 0 to 1.
  virtual void setProgress(const char16_t* text, float fraction) = 0;
  // Asks the user on the window's thread and waits for the answer (the
  // Windows button code). Throws CancelException when the job is canceled
  // while the question is open.
  virtual int showMessage(const std::u16string& caption, const std::u16string& text, unsigned flags) = 0;
  virtual bool isCanceled() = 0;
  // Installs the handler that cancel calls (may be empty) and returns the
  // one installed before. Handlers run while the job's mutex is held, so they
  // must not call back into the job; they only wake a waiter, abort a
  // connection or cancel child jobs.
  virtual std::function<void()> setCancelHandler(std::function<void()> handler) = 0;
  // Hands the record to the window's thread. Throws base::Exception when no
  // window is bound.
  virtual void dispatch(std::unique_ptr<IDispatchRecord> record) = 0;

  // A record that calls one callable with the window.
  template <class F>
  class DispatchRecord : public IDispatchRecord {
   public:
    explicit DispatchRecord(F f) : f_(std::move(f)) {}
    void run(JobWindow* window) override { f_(window); }

   private:
    F f_;
  };

  template <class F>
  void dispatchCall(F&& f) {
    dispatch(std::make_unique<DispatchRecord<std::decay_t<F>>>(std::forward<F>(f)));
  }
};

// Installs, for its lifetime, a cancel handler that does its own work and
// then calls the handler that was installed before; the destructor puts the
// previous handler back. Scopes nest: on cancel the innermost work runs
// first, then the chain outward.
class CancelHandlerScope {
 public:
  CancelHandlerScope(BasicJob* job, std::function<void()> work);
  ~CancelHandlerScope();
  CancelHandlerScope(const CancelHandlerScope&) = delete;
  CancelHandlerScope& operator=(const CancelHandlerScope&) = delete;

 private:
  BasicJob* job_;
  std::function<void()> saved_;
};

}  // namespace jobs
