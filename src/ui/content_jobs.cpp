// SPDX-License-Identifier: GPL-3.0-or-later
// The pane's jobs on the clocks: the report downloads, the uploads, the time
// synchronization and the automatic download, each with what its end tells
// the user.
#include <QApplication>
#include <QPointer>
#include <QTimer>

#include "base/exceptions.h"
#include "base/format.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/organization.h"
#include "config/store.h"
#include "jobs/message_box.h"
#include "operations/clock_health.h"
#include "operations/clock_network.h"
#include "operations/clock_status.h"
#include "operations/enroll_sync.h"
#include "operations/outcome_texts.h"
#include "operations/punch_export.h"
#include "operations/report_run.h"
#include "operations/shift_merge.h"
#include "operations/sync_time.h"
#include "operations/upload.h"
#include "ui/content_pane.h"
#include "ui/message_box.h"
#include "ui/theme.h"
#include "ui/working_dialog.h"

namespace ui {

namespace {

// The question asked on the job's thread before anything is written to the
// clocks: the workbook, the node and the clocks that would be written, with
// the planned changes where the run can tell them. No is the default.
std::function<bool(jobs::BasicJob&, const operations::PlannedWrite&)> askBeforeWriting(std::u16string file,
                                                                                     std::u16string node) {
  return [file = std::move(file), node = std::move(node)](jobs::BasicJob& job, const operations::PlannedWrite& planned) {
    std::vector<config::ClockRecord> clocks;
    for (const config::ClockRecord* c : planned.clocks) clocks.push_back(*c);
    const std::u16string question = operations::writeQuestion(file, node, clocks, planned.summary);
    return job.showMessage(std::u16string(), question,
                           jobs::mb::kYesNo | jobs::mb::kIconQuestion | jobs::mb::kDefButton2) == jobs::mb::kIdYes;
  };
}

}  // namespace

operations::ClockNetwork MainContentPane::network() const { return network_.withServerOf(cfg_); }

std::unique_ptr<operations::ReportRun> MainContentPane::prepareRun(operations::RunRequest request) {
  return operations::prepareReportRun(cfg_, network(), request);
}

void MainContentPane::download(int type) {
  if (job_) return;  // one job at a time
  const auto node = selectedNode();
  const operations::ReportKind* kind = operations::reportKind(type);
  if (!node || !kind || !planFor(type)) return;
  if (operations::clocksUnder(cfg_, *node).empty()) {
    messageBox(this, text(172), jobs::mb::kIconInformation);
    return;
  }
  operations::RunRequest request;
  request.type = type;
  request.node = *node;
  if (kind->needsPeriod) {
    const auto asked = hooks_.askPeriod(this);
    if (!asked) return;
    request.period = *asked;
  } else if (kind->needsStartDay) {
    const auto startDay = hooks_.askStartDay(this);
    if (!startDay) return;
    request.startDay = *startDay;
  }
  auto run = prepareRun(request);
  if (!run) return;
  // Nothing goes to the clocks before the user has seen what would.
  if (run->context.writeBack)
    run->context.confirmWrite = askBeforeWriting(base::loadText(kind->fileText), operations::nodeName(cfg_, *node));
  if (!runReportJob(*run)) return;
  tell(operations::downloadLines(*run), run->skipped().empty() ? jobs::mb::kIconInformation : jobs::mb::kIconWarning);
}

void MainContentPane::upload(int type) {
  if (job_) return;  // one job at a time
  const auto node = selectedNode();
  const operations::ReportKind* kind = operations::reportKind(type);
  if (!node || !kind || !kind->uploadable) return;
  if (operations::clocksUnder(cfg_, *node).empty()) {
    messageBox(this, text(172), jobs::mb::kIconInformation);
    return;
  }
  operations::RunRequest request;
  request.type = type;
  request.upload = true;
  request.node = *node;
  auto run = prepareRun(request);
  if (!run) return;
  const std::u16string file = base::loadText(kind->fileText);
  // The workbook is checked and the clocks read first; the question names
  // the clocks that were reached.
  run->context.confirmWrite = askBeforeWriting(file, operations::nodeName(cfg_, *node));
  if (!runReportJob(*run)) return;
  tell(operations::uploadLines(*run, file), run->skipped().empty() ? jobs::mb::kIconInformation : jobs::mb::kIconWarning);
}

bool MainContentPane::runReportJob(operations::ReportRun& run) {
  return runInDialog(operations::createReportJob(run)) == jobs::kResultSuccess && !stopping_;
}

int MainContentPane::runInDialog(const std::shared_ptr<jobs::Job>& job) {
  job_ = job;
  automatic_ = false;
  hooks_.runJob(job, this);
  job->join();
  if (job_ == job) job_.reset();
  if (!stopping_) {
    reloadHealth();  // the job left its facts in the archive
    refreshView();
  }
  int code = 0;
  std::u16string message;
  job->getResult(code, message);
  return code;
}

void MainContentPane::exportPunches() {
  if (job_) return;
  const auto node = selectedNode();
  if (!node) return;
  const auto range = hooks_.askExportRange(this);
  if (!range) return;
  const std::filesystem::path folder = operations::reportFolder(cfg_, *node);
  config::makeDirectories(folder);
  const auto target = hooks_.askExportFile(this, folder);
  if (!target) return;
  auto rows = std::make_shared<std::size_t>(0);
  auto job = jobs::Job::create([rows, file = target->file,
                                request = operations::punchExport(cfg_, *node, *range, target->options)](jobs::Job* self) {
    self->setProgress(nullptr, 0.0f);
    try {
      *rows = operations::exportPunchesToFile(request, file);
    } catch (const operations::NothingToExport& e) {
      // Why there is nothing; no file was written.
      throw InfoException(e.message());
    } catch (const base::Exception& e) {
      // The archive's and the file's messages say what failed, as they are.
      throw InfoException(e.message() + u"\n" + base::fromUtf8(file.string()));
    }
    self->setProgress(nullptr, 1.0f);
  });
  if (runInDialog(job) != jobs::kResultSuccess || stopping_) return;
  tell({operations::punchesExported(*rows, target->file)}, jobs::mb::kIconInformation);
}

void MainContentPane::synchronizeTime() {
  if (job_) return;
  const auto node = selectedNode();
  if (!node) return;
  operations::SyncTimeInput input = operations::syncTimeInput(cfg_, *node, network());
  if (input.clocks.empty()) {
    messageBox(this, text(172), jobs::mb::kIconInformation);
    return;
  }
  auto outcome = std::make_shared<operations::SyncTimeOutcome>();
  if (runInDialog(operations::createSyncTimeJob(std::move(input), outcome)) != jobs::kResultSuccess || stopping_) return;
  tell(operations::timeSetLines(outcome->clocks), outcome->allSet() ? jobs::mb::kIconInformation : jobs::mb::kIconWarning);
}

void MainContentPane::showRunningJob() {
  if (!job_ || !isVisible() || stopping_) return;
  // The job's dialog is open already: bring it (and any question over it)
  // forward instead of opening a second one.
  for (WorkingDialog* dialog : findChildren<WorkingDialog*>()) {
    if (!dialog->isVisible()) continue;
    QWidget* top = QApplication::activeModalWidget();
    if (top == nullptr) top = dialog;
    top->raise();
    top->activateWindow();
    return;
  }
  auto job = job_;
  runJobDialog(job, this, false);
}

void MainContentPane::stopForExit() {
  stopping_ = true;
  timer_->stop();
  if (job_) job_->cancel();
  // The program may be ended before the pane is destroyed.
  contacts_->flush();
}

void MainContentPane::tick() {
  monitor_->tick();
  // Contacts, and facts that other programs (the command line, the
  // scheduled download) wrote, reach the tree within a minute.
  if (hooks_.clock.tickMs() - healthReadAt_ >= kHealthReloadMs) reloadHealth();
  try {
    if (scheduler_.shouldStart(cfg_, isSeen(), job_ != nullptr)) startAutomaticDownload();
  } catch (const std::exception&) {
    // The schedule is checked again at the next tick.
  }
}

void MainContentPane::startAutomaticDownload() {
  operations::RunRequest request;
  request.type = operations::kAllAttendanceReports;
  request.scheduled = true;
  request.period = scheduler_.range();
  std::shared_ptr<operations::ReportRun> run = prepareRun(request);
  if (!run) return;
  // The end reaches the pane as a queued call; a pane already gone drops it.
  QPointer<MainContentPane> pane(this);
  auto finished = [pane](bool success) {
    QMetaObject::invokeMethod(
        pane.data(), [pane, success] { if (pane) pane->automaticDownloadFinished(success); }, Qt::QueuedConnection);
  };
  job_ = jobs::Job::create([run, finished](jobs::Job* self) {
    try {
      run->run(*self);
    } catch (...) {
      finished(false);
      throw;
    }
    finished(!self->isCanceled());
  });
  automatic_ = true;
  job_->start();
}

void MainContentPane::automaticDownloadFinished(bool success) {
  int code = success ? jobs::kResultSuccess : jobs::kResultFailed;
  std::u16string reason;
  if (job_ && automatic_) {
    job_->join();
    job_->getResult(code, reason);
    job_.reset();
  }
  automatic_ = false;
  try {
    scheduler_.finished(cfg_, success);
    reloadHealth();
    refreshView();
  } catch (...) {
    // The schedule and the view are tried again at the next tick.
  }
  // Nobody watched the download: its end is told through the desktop. A
  // download canceled because the program ends says nothing.
  if (stopping_ || !hooks_.notify || code == jobs::kResultCanceled) return;
  try {
    if (success) {
      const QString folder = qs(base::fromUtf8(operations::reportFolder(cfg_, operations::Node()).string()));
      hooks_.notify(tr2(u"Automatic download finished", u"自动下载完成"),
                    tr2(u"The reports were saved in %1.", u"报表已保存到 %1。").arg(folder));
    } else {
      QString why = qs(reason).trimmed();
      if (why.isEmpty()) why = tr2(u"The reports could not be downloaded.", u"无法下载报表。");
      hooks_.notify(tr2(u"Automatic download failed", u"自动下载失败"),
                    why + QLatin1Char('\n') + tr2(u"It will be tried again in an hour.", u"一小时后将再次尝试。"));
    }
  } catch (...) {
    // The notification is the only thing said; the download is recorded.
  }
}

}  // namespace ui
