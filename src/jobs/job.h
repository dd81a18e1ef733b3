// SPDX-License-Identifier: GPL-3.0-or-later
// A job: one task run on a worker thread of its own, watched by a window.
//
//   created --start--> running --task returns--> finished
//
// Canceled is a flag set by cancel while running; the task sees it through
// isCanceled, through CancelException from progress sinks and showMessage,
// and through the cancel handler it installed. A task that ends with
// CancelException (the user's Abort at a question, No before a write) counts
// as canceled too, for every front end alike. Every field is guarded by the
// job's mutex. Lock order: a job's mutex, then a ConcurrentJob's mutex, then
// a message context's mutex; the window's post functions only queue.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "jobs/basic_job.h"

namespace jobs {

// Result codes of getResult.
constexpr int kResultSuccess = 0;
constexpr int kResultCanceled = 1;
constexpr int kResultFailed = 2;

// Calls callable; turns any exception it raises into one user message for
// sink (an exception from sink itself is swallowed):
//   DeviceIncompatibleException  text 179
//   devconn::DeviceException     text 104, "\r\n", its own message
//   InfoException                its own message
//   anything else                text 103
void runReportingErrors(const std::function<void()>& callable,
                        const std::function<void(const std::u16string&)>& sink);

class Job : public BasicJob {
 public:
  using Task = std::function<void(Job*)>;

  // Jobs are shared between the window and their owner: create them here.
  static std::shared_ptr<Job> create(Task task);

  explicit Job(Task task);
  ~Job() override;  // joins the worker
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Starts the worker thread. Called once; a second start terminates.
  void start();
  // Calls the cancel handler (under the mutex) and sets the canceled flag;
  // a finished job ignores it.
  void cancel();
  // Binds the window that receives the notifications (null detaches).
  void attachWindow(JobWindow* window);
  // The last text and fraction; true while the task has not finished.
  bool getProgress(std::u16string& text, float& fraction);
  // kResultCanceled if canceled (whatever else happened), else
  // kResultFailed with the error message, else kResultSuccess.
  void getResult(int& code, std::u16string& message);
  // Waits for the worker to end (at shutdown, after cancel). Never call it
  // from the task.
  void join();

  void setProgress(const char16_t* text, float fraction) override;
  int showMessage(const std::u16string& caption, const std::u16string& text, unsigned flags) override;
  bool isCanceled() override;
  std::function<void()> setCancelHandler(std::function<void()> handler) override;
  void dispatch(std::unique_ptr<IDispatchRecord> record) override;

 private:
  void workerBody();

  Task task_;                            // touched only by the worker once started
  JobWindow* window_ = nullptr;          // receiver of the notifications
  std::mutex mutex_;                     // guards everything below and window_
  std::function<void()> cancelHandler_;  // called by cancel
  std::thread thread_;                   // the worker; empty until start
  std::u16string progressText_;          // last text given to setProgress
  float progressValue_ = 0.0f;           // last fraction
  bool canceled_ = false;                // cancellation requested
  bool finished_ = false;                // the task has returned
  bool failed_ = false;                  // an error was reported
  std::u16string errorMessage_;          // the reported error text
};

}  // namespace jobs
