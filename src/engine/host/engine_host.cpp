// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/host/engine_host.h"

#include <algorithm>
#include <chrono>

#include "engine/builtin_texts.h"
#include "engine/clock_data.h"
#include "engine/errors.h"
#include "engine/host/paged_store.h"
#include "engine/host/temp_file.h"

namespace engine {

namespace {

struct Host {
  void* arena = nullptr;
  std::size_t arenaSize = 0;
  IUiHandler* ui = nullptr;
  const char16_t* caption = u"";
  const char16_t* message = u"";
  int reportType = 0;
  bool running = false;
  EmbeddedFileSystem* fs = nullptr;
  ArenaLayout layout;
};

Host g_host;
ExternalSort g_sort;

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

std::uint32_t tickCount() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void setArena(void* start, std::size_t size) {
  g_host.arena = start;
  g_host.arenaSize = size;
}

void setUiHandler(IUiHandler* handler) { g_host.ui = handler; }

const OperationInfo* operationInfo(int reportType) {
  for (const OperationInfo& op : kOperations)
    if (operationNumber(op.operation) == reportType) return &op;
  return nullptr;
}

const OperationInfo& operationInfo(Operation operation) {
  // Every Operation has its row in kOperations.
  return *operationInfo(operationNumber(operation));
}

int startEngine(EmbeddedFileSystem& fs) {
  resetError();
  buildShiftBoundaries();
  setEvictionGuard(false);
  g_host.layout = carveArena(g_host.arena, g_host.arenaSize);
  g_host.fs = &fs;
  startPagedStore(fs, g_host.layout);
  if (failed()) return error();
  g_host.running = true;
  seedTempNames(tickCount() % 10000);
  g_sort.close();
  if (g_host.layout.workArea == nullptr) {
    setError(kErrExhausted);
  } else {
    g_sort.begin(fs, g_host.layout.workArea, kWorkAreaSize);
  }
  if (failed()) {
    const int code = error();
    stopEngine();
    fs.remove(u"xlspage2");
    return code;
  }
  return 0;
}

void stopEngine() {
  g_sort.close();
  stopPagedStore();
  g_host.running = false;
  g_host.layout = ArenaLayout{};
}

bool engineRunning() { return g_host.running; }

bool checkCanceled() {
  if (failed()) return true;
  if (g_host.ui != nullptr && g_host.ui->isCanceled()) {
    setError(kErrCanceled);
    return true;
  }
  return false;
}

bool reportProgress(int percent) {
  if (failed()) return false;
  if (g_host.ui != nullptr) g_host.ui->setStatus(g_host.caption, g_host.message, std::max(0, percent));
  return !checkCanceled();
}

int runOperation(EmbeddedFileSystem& fs, const OperationInfo& info, OperationBody& body) {
  g_host.caption = uiText(info.caption);
  g_host.message = uiText(info.message);
  g_host.reportType = operationNumber(info.operation);
  if (g_host.ui != nullptr) g_host.ui->setStatus(g_host.caption, g_host.message, 0);
  if (startEngine(fs) != 0) {
    g_host.reportType = 0;
    unbind();
    return error();
  }
  body.run(fs);
  if (!failed() && g_host.ui != nullptr) g_host.ui->setStatus(g_host.caption, g_host.message, 100);
  stopEngine();
  if (info.output == OutputRule::kWorkFile && !failed()) {
    if (fs.renameOutput() != 0) setError(kErrIncomplete);
  }
  if (fs.exists(u"xlspage2")) fs.remove(u"xlspage2");
  g_host.reportType = 0;
  unbind();
  return error();
}

std::uint8_t* workArea() { return g_host.layout.workArea; }
ExternalSort& logSort() { return g_sort; }
EmbeddedFileSystem* currentFileSystem() { return g_host.running ? g_host.fs : nullptr; }
int currentReportType() { return g_host.reportType; }

void resetEngine() {
  if (g_host.running) stopEngine();
  g_sort.close();
  resetError();
  setEvictionGuard(false);
  unbind();
  g_host = Host{};
}

}  // namespace engine
