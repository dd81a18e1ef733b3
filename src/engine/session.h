// SPDX-License-Identifier: GPL-3.0-or-later
// One workbook engine: everything an engine operation keeps while it runs
// and between the operations of one batch. That is the arena the paged
// store and the scratch area are carved from, the progress and cancel
// handler, the bound clock data, the error cell, the failure of the last
// upload, the temporary-file counter, the external sort, the paged store and
// the dates of the run in progress.
//
// The engine has no state of its own beyond this object: every entry point
// (report_operations.h, enroll_info.h) takes the session, and the engine's
// code reaches it through that parameter. Two sessions share nothing, so two
// threads may each run operations on a session of their own at the same
// time; one session runs one operation at a time.
//
// A caller makes a session (over its own memory or with an arena of the
// session's), sets the progress handler, binds the clock data the next
// operation reads or writes and calls the entry point:
//
//   engine::Session session;                  // or Session(memory, size)
//   session.setUiHandler(&ui);
//   session.bind(clockData);
//   int code = engine::downloadAttendReport(session, fs, dates);
//
// Each operation releases the binding when it returns, so the next one binds
// again. The part below "The engine's own use" is for the engine's code and
// its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/ui_handler.h"
#include "engine/clock_data.h"
#include "engine/errors.h"
#include "engine/host/embedded_file_system.h"
#include "engine/host/external_sort.h"
#include "engine/host/paged_store.h"
#include "engine/readers/upload_failure.h"
#include "engine/run_dates.h"

struct TabroDeviceData;

namespace engine {

struct OperationInfo;
class OperationBody;

class Session {
 public:
  // What a download of a few clocks needs: frames for the paged store after
  // the 64 KiB scratch area.
  static constexpr std::size_t kDefaultArenaBytes = std::size_t{1} << 20;

  // A session with an arena of its own of that size.
  explicit Session(std::size_t arenaBytes = kDefaultArenaBytes);
  // A session over the caller's memory, which must stay valid while an
  // operation runs.
  Session(void* arena, std::size_t size);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The memory of the next operations: the caller's (it must stay valid
  // while an operation runs). Not while an operation runs.
  void setArena(void* start, std::size_t size);
  // Progress and cancellation of the operations; nullptr for none.
  void setUiHandler(IUiHandler* handler) { ui_ = handler; }

  // The clock data the next operation reads (and an upload writes) in
  // place; the record must stay valid until that operation returns, which
  // releases the binding.
  void bind(TabroDeviceData& data) { clock_.bind(data); }
  void unbind() { clock_.unbind(); }
  bool isBound() const { return clock_.isBound(); }

  // The failure of the last upload reader run (upload_failure.h).
  UploadFailure lastUploadFailure() const { return uploadFailure_; }
  void clearUploadFailure() { uploadFailure_ = UploadFailure{}; }

  // --- The engine's own use ------------------------------------------------

  // The error cell (errors.h).
  int error() const { return errors_.error(); }
  bool failed() const { return errors_.failed(); }
  void setError(int code) { errors_.setError(code); }
  void resetError() { errors_.resetError(); }

  PagedStore& store() { return store_; }
  ClockBinding& clock() { return clock_; }
  const ClockBinding& clock() const { return clock_; }
  // The index builder and sorted-log reader of the current run.
  ExternalSort& logSort() { return sort_; }
  // The dates of the run in progress (all zero outside a run or for an
  // operation that was given none).
  const RunDates& dates() const { return dates_ != nullptr ? *dates_ : kNoDates; }

  // Records an upload reader's failure (the first one wins, as the error
  // cell does) and sets the error.
  void failUpload(int code, UploadProblem problem, std::uint32_t location);
  // Records a failure only when none is recorded yet, without the error.
  void noteUploadFailure(UploadProblem problem, std::uint32_t location);

  // The temporary file names (temp_file.h): the counter the next name is
  // tried from, and the next number to try.
  void seedTempNames(std::uint32_t counter) { tempCounter_ = counter % 10000; }
  std::uint32_t nextTempNumber();

  // The driver every operation runs through (engine_host.h):
  //   setStatus(caption, message, 0) -> start -> body.run -> [setStatus(.., 100)]
  //   -> stop -> output rule -> return the error cell
  // dates are the run's for the operation's life.
  int runOperation(EmbeddedFileSystem& fs, const OperationInfo& info, OperationBody& body,
                   const RunDates& dates = kNoDates);
  // Engine start and stop on their own (runOperation calls them).
  int startEngine(EmbeddedFileSystem& fs);
  void stopEngine();
  bool engineRunning() const { return running_; }

  // Sends the operation's caption and message with percent (negative values
  // as 0) and polls cancellation; false when the run must stop (error set).
  bool reportProgress(int percent);
  // Polls cancellation; true (and kErrCanceled stored) when the user canceled.
  bool checkCanceled();

  // The 65536-byte scratch area of the current run (nullptr before start).
  std::uint8_t* workArea() const { return layout_.workArea; }
  // The file system of the current run.
  EmbeddedFileSystem* currentFileSystem() const { return running_ ? fs_ : nullptr; }
  // The report type of the running operation (0 outside one).
  int currentReportType() const { return reportType_; }

 private:
  static constexpr RunDates kNoDates{};

  std::vector<std::uint8_t> ownArena_;
  void* arena_ = nullptr;
  std::size_t arenaSize_ = 0;
  IUiHandler* ui_ = nullptr;
  ErrorCell errors_;
  PagedStore store_{errors_};
  ExternalSort sort_{*this};
  ClockBinding clock_;
  UploadFailure uploadFailure_;
  std::uint32_t tempCounter_ = 0;
  const RunDates* dates_ = nullptr;
  // The operation in progress.
  const char16_t* caption_ = u"";
  const char16_t* message_ = u"";
  int reportType_ = 0;
  bool running_ = false;
  EmbeddedFileSystem* fs_ = nullptr;
  ArenaLayout layout_;
};

}  // namespace engine
