// SPDX-License-Identifier: GPL-3.0-or-later
// The progress dialog as the job's window: opening, progress, the end of
// the job, questions asked by the worker, and cancellation.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>

#include "base/exceptions.h"
#include "jobs/job.h"
#include "ui/theme.h"
#include "ui/password_dialogs.h"
#include "ui/working_dialog.h"
#include "ui_support.h"

namespace {

using ui_testing::BoxAnswerer;
using ui_testing::find;

// The job is started and joined here, so it has already failed when the dialog is built. exec must
// return Rejected at once and no box may open, with the BoxAnswerer present to record any box that
// does.
TEST(WorkingDialog, JobFinishedBeforeOpeningClosesAtOnceWithoutMessage) {
  auto job = jobs::Job::create([](jobs::Job*) { throw InfoException(u"not shown"); });
  job->start();
  job->join();
  BoxAnswerer boxes;
  ui::WorkingDialog dialog(job, nullptr, false);
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_TRUE(boxes.seen().empty());
}

// The worker reports half progress and waits for the test; its last report is 0.9996 with no text.
TEST(WorkingDialog, ShowsProgressAndClosesWithOkOnSuccess) {
  std::atomic<bool> release{false};
  auto job = jobs::Job::create([&](jobs::Job* self) {
    self->setProgress(u"Getting data from time clock...", 0.5f);
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    self->setProgress(nullptr, 0.9996f);
  });
  ui::WorkingDialog dialog(job, nullptr);
  QString seenText;
  int seenValue = -1;
  // Runs once exec's loop has started. waitUntil spins that loop until the bar shows 0.5 of its
  // 1000-step scale; then the label and the maximum are read and the worker is released.
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(ui_testing::waitUntil([&] { return find<QProgressBar>(&dialog, "progressBar")->value() == 500; }));
    seenText = find<QLabel>(&dialog, "progressText")->text();
    seenValue = find<QProgressBar>(&dialog, "progressBar")->maximum();
    release = true;
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(seenText, QStringLiteral("Getting data from time clock..."));
  EXPECT_EQ(seenValue, 1000);
  // 0.9996 of 1000 is 999.6, shown as 999.
  EXPECT_EQ(find<QProgressBar>(&dialog, "progressBar")->value(), 999);  // truncated
}

TEST(WorkingDialog, FailureShowsTheMessageWithTheErrorIcon) {
  auto job = jobs::Job::create([](jobs::Job*) { throw InfoException(u"Device is busy."); });
  // The scripted OK closes the failure box, and its text, icon and caption are recorded.
  BoxAnswerer boxes({jobs::mb::kIdOk});
  EXPECT_EQ(ui::runJobDialog(job, nullptr), jobs::kResultFailed);
  ASSERT_EQ(boxes.texts(), QStringList{QStringLiteral("Device is busy.")});
  EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes.seen()[0].caption, ui::appTitle());
}

TEST(WorkingDialog, QuestionsReturnTheWindowsButtonCodes) {
  std::vector<int> answers;
  auto job = jobs::Job::create([&](jobs::Job* self) {
    answers.push_back(self->showMessage(u"", u"Unreachable", jobs::mb::kAbortRetryIgnore | jobs::mb::kIconWarning));
    answers.push_back(self->showMessage(u"Title", u"Sure?", jobs::mb::kYesNo | jobs::mb::kIconQuestion));
  });
  // Retry answers the first box and No the second; each showMessage call must return the code of
  // the button that was clicked.
  BoxAnswerer boxes({jobs::mb::kIdRetry, jobs::mb::kIdNo});
  EXPECT_EQ(ui::runJobDialog(job, nullptr), jobs::kResultSuccess);
  EXPECT_EQ(answers, (std::vector<int>{jobs::mb::kIdRetry, jobs::mb::kIdNo}));
  ASSERT_EQ(boxes.seen().size(), 2u);
  // Each icon follows the icon flag of its call, and the second box keeps the caption the worker
  // gave.
  EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.seen()[1].caption, QStringLiteral("Title"));
  EXPECT_EQ(boxes.seen()[1].icon, QMessageBox::Question);
}

TEST(WorkingDialog, CancelWhileAQuestionIsOpenEndsTheJobAndClosesTheQuestion) {
  std::atomic<bool> workerCanceled{false};
  auto job = jobs::Job::create([&](jobs::Job* self) {
    try {
      self->showMessage(u"", u"Unreachable", jobs::mb::kAbortRetryIgnore);
    } catch (const CancelException&) {
      workerCanceled = true;
      throw;
    }
  });
  // The question stays open and is handed to the test through openBox.
  BoxAnswerer boxes({BoxAnswerer::kLeaveOpen});
  ui::WorkingDialog dialog(job, nullptr);
  // The box runs its own loop inside the dialog's: watch from a timer.
  bool clicked = false;
  QTimer poll;
  poll.setInterval(5);
  // Clicks Cancel only after the question has been seen; clicked keeps later ticks from clicking
  // again.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (clicked || boxes.openBox() == nullptr) return;
    clicked = true;
    find<QPushButton>(&dialog, "cancelButton")->click();
  });
  poll.start();
  // The open question ends in CancelException, which the worker rethrows, so the job result is
  // canceled and exec returns Rejected.
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_TRUE(workerCanceled);
  int code = -1;
  std::u16string message;
  job->getResult(code, message);
  EXPECT_EQ(code, jobs::kResultCanceled);
  EXPECT_EQ(boxes.seen().size(), 1u);  // no error box for a cancel
}

TEST(WorkingDialog, CancelWaitsForTheJobToEnd) {
  std::atomic<bool> stop{false};
  auto job = jobs::Job::create([&](jobs::Job* self) {
    // Either the cancel handler or isCanceled ends the loop; the worker then throws
    // CancelException to finish as canceled.
    self->setCancelHandler([&] { stop = true; });
    while (!stop && !self->isCanceled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    throw CancelException();
  });
  ui::WorkingDialog dialog(job, nullptr);
  // Once the dialog shows, closing it must only ask for cancellation; exec returns only after the
  // worker has thrown.
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(ui_testing::waitUntil([&] { return dialog.isVisible(); }));
    dialog.close();  // the window's close button only asks
    EXPECT_TRUE(dialog.isVisible());
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  int code = -1;
  std::u16string message;
  job->getResult(code, message);
  EXPECT_EQ(code, jobs::kResultCanceled);
}

TEST(WorkingDialog, DispatchedWorkRunsOnTheWindowThreadAndItsErrorsStayThere) {
  const auto uiThread = std::this_thread::get_id();
  std::atomic<bool> ranOnUiThread{false};
  auto job = jobs::Job::create([&](jobs::Job* self) {
    // The first dispatched call throws, yet the job must still succeed and the next call must
    // still run.
    self->dispatchCall([](jobs::JobWindow*) { throw std::runtime_error("swallowed"); });
    std::atomic<bool> done{false};
    // The worker waits on done, so the job cannot end before this call has run on the window's
    // thread.
    self->dispatchCall([&](jobs::JobWindow* window) {
      ranOnUiThread = std::this_thread::get_id() == uiThread && window != nullptr;
      done = true;
    });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  EXPECT_EQ(ui::runJobDialog(job, nullptr), jobs::kResultSuccess);
  EXPECT_TRUE(ranOnUiThread);
}

}  // namespace

namespace {

TEST(WorkingDialog, AsksForTheCommunicationPasswordOnTheWindowThread) {
  std::optional<std::uint32_t> answer;
  std::atomic<bool> done{false};
  auto job = jobs::Job::create([&](jobs::Job* self) {
    self->dispatchCall([&](jobs::JobWindow* window) {
      answer = window->askCommPassword(u"Main gate");
      done = true;
    });
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // The prompt opens inside the worker's dispatched call; the typed property marks it, so the
    // timer fills it in and confirms it only once.
    auto* prompt = dynamic_cast<ui::PasswordDialog*>(QApplication::activeModalWidget());
    if (prompt == nullptr || prompt->property("typed").toBool()) return;
    prompt->setProperty("typed", true);
    find<QLineEdit>(prompt, "password")->setText("87654321");
    ui_testing::clickOk(prompt);
  });
  poll.start();
  EXPECT_EQ(ui::runJobDialog(job, nullptr), jobs::kResultSuccess);
  // The digits typed come back as the number 87654321.
  EXPECT_EQ(answer, 87654321u);
}

}  // namespace

namespace {

TEST(WorkingDialog, WatchesAJobStartedElsewhereWithoutStartingItAgain) {
  std::atomic<bool> release{false};
  auto job = jobs::Job::create([&](jobs::Job* self) {
    self->setProgress(u"Automatic download", 0.25f);
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  job->start();  // as the automatic download does
  // Waits until the worker has reported its 0.25 before the dialog is built, so the dialog finds
  // that progress already set.
  ASSERT_TRUE(ui_testing::waitUntil([&] {
    std::u16string text;
    float fraction = 0;
    job->getProgress(text, fraction);
    return fraction > 0.2f;
  }));
  ui::WorkingDialog dialog(job, nullptr, false);
  // The bar must show 0.25 of 1000 without the dialog having started the job; releasing the worker
  // lets it finish, and exec returns Accepted.
  QTimer::singleShot(0, [&] {
    EXPECT_EQ(find<QProgressBar>(&dialog, "progressBar")->value(), 250);
    release = true;
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
}

}  // namespace
