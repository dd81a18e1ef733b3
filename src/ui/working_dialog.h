// SPDX-License-Identifier: GPL-3.0-or-later
// The progress dialog of a job: the job's window on the user-interface
// thread.
//
// Opening attaches it to the job and reads the progress; a job that has
// finished already closes it at once with Cancel (no message), otherwise it
// shows text and bar (0..1000) and starts the job unless it was started
// elsewhere. The three notifications arrive as queued calls on this
// dialog's thread:
//   progress changed  read text and fraction again
//   job finished      0 closes with OK; 1 with Cancel; 2 shows the error
//                     message (error icon) and closes with Cancel
//   dispatch record   run with this window (exceptions swallowed), deleted
// Cancel, Escape and the window's close button ask the job to cancel; the
// dialog stays until the job has finished. A question still open when the
// job finishes (the worker no longer waits for it) is closed with it.
#pragma once

#include <memory>

#include "jobs/job.h"
#include "jobs/job_window.h"
#include "ui/themed_dialog.h"

class QLabel;
class QProgressBar;

namespace ui {

class WorkingDialog : public ThemedDialog, public jobs::JobWindow {
 public:
  // startJob false: the job runs already (started elsewhere) and is only
  // watched.
  WorkingDialog(std::shared_ptr<jobs::Job> job, QWidget* parent, bool startJob = true);
  ~WorkingDialog() override;

  // jobs::JobWindow, posts: called on the worker thread under the job's
  // mutex; they only queue.
  void postProgressChanged() override;
  void postJobFinished() override;
  void postDispatchRecord(std::unique_ptr<jobs::IDispatchRecord> record) override;
  // jobs::JobWindow, on this dialog's thread.
  int messageBox(const std::u16string& caption, const std::u16string& text, unsigned flags) override;
  std::optional<std::uint32_t> askCommPassword(const std::u16string& clockName) override;

  void reject() override;  // asks the job to cancel

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void opening();
  void refresh();
  void finished();
  void closeOpenQuestions();

  std::shared_ptr<jobs::Job> job_;
  bool startJob_;
  bool opened_ = false;
  bool closing_ = false;  // the job has finished; the dialog is closing
  QLabel* text_;
  QProgressBar* bar_;
};

// Runs the job in its progress dialog; returns the job's result code
// (jobs::kResultSuccess, ...). The dialog is modal over parent's window
// only: the tray's menu (Show, Exit) stays usable while a job runs.
int runJobDialog(const std::shared_ptr<jobs::Job>& job, QWidget* parent, bool startJob = true);

}  // namespace ui
