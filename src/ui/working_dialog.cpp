// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/working_dialog.h"

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cerrno>

#include "base/exceptions.h"
#include "jobs/message_box.h"
#include "ui/message_box.h"
#include "ui/placement.h"
#include "ui/password_dialogs.h"
#include "ui/theme.h"

namespace ui {

namespace {
constexpr int kBarRange = 1000;
}

WorkingDialog::WorkingDialog(std::shared_ptr<jobs::Job> job, QWidget* parent, bool startJob)
    : ThemedDialog(parent, tr2(u"Working...", u"正在处理..."), 195), job_(std::move(job)), startJob_(startJob) {
  setObjectName(QStringLiteral("WorkingDialog"));
  text_ = addLabel(QString());
  text_->setObjectName(QStringLiteral("progressText"));
  text_->setMinimumWidth(320);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("progressBar"));
  bar_->setRange(0, kBarRange);
  bar_->setTextVisible(false);
  body()->addWidget(bar_);
  addButtons(false, true);
  // Only the main window waits for the job; the tray's Show and Exit do not.
  setWindowModality(Qt::WindowModal);
  // Over the main window and on its screen, also when the window is shown
  // again from the tray or by a second start, or framed anew.
  new CentredOverOwner(this);
}

WorkingDialog::~WorkingDialog() {
  if (opened_) job_->attachWindow(nullptr);
}

void WorkingDialog::showEvent(QShowEvent* event) {
  ThemedDialog::showEvent(event);
  if (!opened_) opening();
}

void WorkingDialog::opening() {
  opened_ = true;
  job_->attachWindow(this);
  std::u16string text;
  float fraction = 0;
  if (!job_->getProgress(text, fraction)) {
    // Finished before the dialog could watch it: nothing to show or say.
    closing_ = true;
    QMetaObject::invokeMethod(this, [this] { QDialog::done(QDialog::Rejected); }, Qt::QueuedConnection);
    return;
  }
  text_->setText(qs(text));
  bar_->setValue(static_cast<int>(fraction * kBarRange));
  if (startJob_) job_->start();
}

void WorkingDialog::refresh() {
  std::u16string text;
  float fraction = 0;
  job_->getProgress(text, fraction);
  text_->setText(qs(text));
  bar_->setValue(static_cast<int>(fraction * kBarRange));
}

void WorkingDialog::finished() {
  if (closing_) return;
  closing_ = true;
  closeOpenQuestions();
  int code = jobs::kResultSuccess;
  std::u16string message;
  job_->getResult(code, message);
  if (code == jobs::kResultSuccess) {
    QDialog::done(QDialog::Accepted);
    return;
  }
  if (code == jobs::kResultFailed) ui::messageBox(this, qs(message), jobs::mb::kIconError);
  QDialog::done(QDialog::Rejected);
}

void WorkingDialog::closeOpenQuestions() {
  // Boxes and prompts opened by dispatch records are children of this
  // dialog; their answers go nowhere once the job has ended.
  for (QDialog* child : findChildren<QDialog*>()) {
    if (child->isVisible()) child->done(QDialog::Rejected);
  }
}

void WorkingDialog::postProgressChanged() {
  QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void WorkingDialog::postJobFinished() {
  QMetaObject::invokeMethod(this, [this] { finished(); }, Qt::QueuedConnection);
}

void WorkingDialog::postDispatchRecord(std::unique_ptr<jobs::IDispatchRecord> record) {
  // Shared so that the queued call can be copied; a call dropped because the
  // dialog is gone still deletes the record.
  std::shared_ptr<jobs::IDispatchRecord> held(std::move(record));
  const bool queued = QMetaObject::invokeMethod(
      this,
      [this, held]() mutable {
        try {
          held->run(this);
        } catch (...) {
          // A record's failure stays with the record.
        }
        held.reset();
      },
      Qt::QueuedConnection);
  if (!queued) throw base::Win32Exception(EAGAIN);
}

int WorkingDialog::messageBox(const std::u16string& caption, const std::u16string& text, unsigned flags) {
  return ui::messageBox(this, qs(text), flags, qs(caption));
}

std::optional<std::uint32_t> WorkingDialog::askCommPassword(const std::u16string& clockName) {
  return ui::askCommPassword(this, clockName);
}

void WorkingDialog::reject() {
  if (closing_) return;
  // A job that has ended without this dialog hearing of it (its window was
  // another one) must not leave the dialog behind: close it now.
  std::u16string text;
  float fraction = 0;
  if (opened_ && !job_->getProgress(text, fraction)) {
    finished();
    return;
  }
  // Cancel only asks; the job's end closes the dialog.
  job_->cancel();
}

void WorkingDialog::closeEvent(QCloseEvent* event) {
  event->ignore();
  reject();
}

int runJobDialog(const std::shared_ptr<jobs::Job>& job, QWidget* parent, bool startJob) {
  WorkingDialog dialog(job, parent, startJob);
  dialog.exec();
  int code = jobs::kResultSuccess;
  std::u16string message;
  float fraction = 0;
  // A dialog closed while the job still runs (never, by its rules) counts
  // as canceled.
  if (job->getProgress(message, fraction)) return jobs::kResultCanceled;
  job->getResult(code, message);
  return code;
}

}  // namespace ui
