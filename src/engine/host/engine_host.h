// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's outer shell: the arena and progress handler the caller sets,
// engine start and stop, progress and cancellation, and the driver that every
// engine operation runs through.
//
// All of it is process-wide state: one engine operation runs at a time, on
// the caller's thread. resetEngine() returns the state to what a fresh
// process has (for tests).
//
// One operation:
//   setStatus(caption, message, 0) -> start -> body.run -> [setStatus(.., 100)]
//   -> stop -> output rule -> return the error cell
// The output rule keeps a failed or canceled run from leaving page files or
// replacing an earlier "work_file": "xlspage2" becomes "work_file" only when
// the run succeeded, and is deleted otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ui_handler.h"
#include "engine/host/embedded_file_system.h"
#include "engine/host/external_sort.h"
#include "engine/operation.h"

namespace engine {

// The caller's memory for the next operations; it must stay valid while an
// operation runs.
void setArena(void* start, std::size_t size);
void setUiHandler(IUiHandler* handler);

enum class OutputRule {
  kDiscard,   // uploads: the output page file is always deleted
  kWorkFile,  // downloads and the synchronization: on success it becomes "work_file"
};

struct OperationInfo {
  Operation operation;
  std::uint32_t caption;  // built-in text numbers
  std::uint32_t message;
  OutputRule output;
};

// The operations the report workflows call, by report type (an Operation's
// number: 1, 2, 4-9, 11); nullptr for another type.
const OperationInfo* operationInfo(int reportType);
const OperationInfo& operationInfo(Operation operation);

// What one operation does between engine start and stop. run reports its
// failures through the error cell.
class OperationBody {
 public:
  virtual ~OperationBody() = default;
  virtual void run(EmbeddedFileSystem& fs) = 0;
};

int runOperation(EmbeddedFileSystem& fs, const OperationInfo& info, OperationBody& body);

// Engine start and stop on their own (runOperation calls them).
int startEngine(EmbeddedFileSystem& fs);
void stopEngine();
bool engineRunning();

// Sends the operation's caption and message with percent (negative values as
// 0) and polls cancellation; false when the run must stop (error set).
bool reportProgress(int percent);
// Polls cancellation; true (and kErrCanceled stored) when the user canceled.
bool checkCanceled();

// The 65536-byte scratch area of the current run (nullptr before start).
std::uint8_t* workArea();
// The index builder and sorted-log reader of the current run.
ExternalSort& logSort();
// The file system of the current run.
EmbeddedFileSystem* currentFileSystem();
// The report type of the running operation (0 outside one).
int currentReportType();

void resetEngine();

}  // namespace engine
