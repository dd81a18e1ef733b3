// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/host/engine_host.h"

#include <algorithm>
#include <chrono>

#include "engine/builtin_texts.h"
#include "engine/clock_data.h"
#include "engine/errors.h"
#include "engine/host/paged_store.h"

namespace engine {

namespace {

// Rows are matched by operationNumber, so operationInfo(int) finds an operation by its report
// type. The output rule decides whether a successful run's "xlspage2" is kept as "work_file" or
// deleted.
constexpr OperationInfo kOperations[] = {
    {Operation::kAttendSettingUpload, msg::kAttendSettingUpload, msg::kUploading, OutputRule::kDiscard},
    {Operation::kShiftSettingUpload, msg::kShiftSettingUpload, msg::kUploading, OutputRule::kDiscard},
    {Operation::kAttendSettingDownload, msg::kAttendSettingDownload, msg::kDownloading, OutputRule::kWorkFile},
    {Operation::kShiftSettingDownload, msg::kShiftSettingDownload, msg::kDownloading, OutputRule::kWorkFile},
    {Operation::kAttendReport, msg::kAttendReportDownload, msg::kDownloading, OutputRule::kWorkFile},
    {Operation::kAbnormalReport, msg::kAbnormalReportDownload, msg::kDownloading, OutputRule::kWorkFile},
    {Operation::kManagementLog, msg::kManagementLogDownload, msg::kDownloading, OutputRule::kWorkFile},
    {Operation::kAttendRecord, msg::kAttendRecordDownload, msg::kDownloading, OutputRule::kWorkFile},
    {Operation::kEnrollInfo, msg::kSyncEnrollInfo, msg::kSynchronizing, OutputRule::kWorkFile},
};

// Milliseconds of the steady clock, truncated to 32 bits so that it wraps. The only use here is
// tickCount() % 10000, a seed from 0 to 9999 for the temporary file names.
std::uint32_t tickCount() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// Linear search over the nine rows. A report type with no row gives nullptr.
const OperationInfo* operationInfo(int reportType) {
  for (const OperationInfo& op : kOperations)
    if (operationNumber(op.operation) == reportType) return &op;
  return nullptr;
}

const OperationInfo& operationInfo(Operation operation) {
  // Every Operation has its row in kOperations.
  return *operationInfo(operationNumber(operation));
}

// The order matters: the error cell is cleared first so only this run's failures count. The store
// is started before running_ is set, and the sort gets the arena's work area only after the store
// has opened its page files.
int Session::startEngine(EmbeddedFileSystem& fs) {
  resetError();
  clock_.buildShiftBoundaries();
  store_.setEvictionGuard(false);
  layout_ = carveArena(arena_, arenaSize_);
  fs_ = &fs;
  store_.start(fs, layout_);
  // A failed store start has already closed and removed the page files it opened, so there is
  // nothing to stop here.
  if (failed()) return error();
  running_ = true;
  seedTempNames(tickCount() % 10000);
  sort_.close();
  if (layout_.workArea == nullptr) {
    setError(kErrExhausted);
  } else {
    sort_.begin(fs, layout_.workArea, kWorkAreaSize);
  }
  // stopEngine removes xlspage0 and xlspage1 but leaves xlspage2, so the failure path deletes it
  // here as well.
  if (failed()) {
    const int code = error();
    stopEngine();
    fs.remove(u"xlspage2");
    return code;
  }
  return 0;
}

void Session::stopEngine() {
  sort_.close();
  store_.stop();
  running_ = false;
  layout_ = ArenaLayout{};
}

// The error cell is sticky, so an earlier failure also reads as canceled. A cancel request from
// the UI is turned into kErrCanceled, which then stops every later step.
bool Session::checkCanceled() {
  if (failed()) return true;
  if (ui_ != nullptr && ui_->isCanceled()) {
    setError(kErrCanceled);
    return true;
  }
  return false;
}

// Negative percentages are shown as 0. Returns false once the run has failed or been canceled, so
// bodies can stop their loops on it.
bool Session::reportProgress(int percent) {
  if (failed()) return false;
  if (ui_ != nullptr) ui_->setStatus(caption_, message_, std::max(0, percent));
  return !checkCanceled();
}

int Session::runOperation(EmbeddedFileSystem& fs, const OperationInfo& info, OperationBody& body, const RunDates& dates) {
  caption_ = uiText(info.caption);
  message_ = uiText(info.message);
  reportType_ = operationNumber(info.operation);
  dates_ = &dates;
  if (ui_ != nullptr) ui_->setStatus(caption_, message_, 0);
  // startEngine already stopped the engine and removed its files on failure; only the per-run
  // fields are cleared.
  if (startEngine(fs) != 0) {
    reportType_ = 0;
    dates_ = nullptr;
    unbind();
    return error();
  }
  body.run(fs);
  // 100% is shown only for a run that did not fail.
  if (!failed() && ui_ != nullptr) ui_->setStatus(caption_, message_, 100);
  stopEngine();
  // A failed rename turns an otherwise good run into kErrIncomplete.
  if (info.output == OutputRule::kWorkFile && !failed()) {
    if (fs.renameOutput() != 0) setError(kErrIncomplete);
  }
  // Deletes "xlspage2" when the run was an upload, failed, or could not be renamed.
  if (fs.exists(u"xlspage2")) fs.remove(u"xlspage2");
  reportType_ = 0;
  dates_ = nullptr;
  unbind();
  return error();
}

}  // namespace engine
