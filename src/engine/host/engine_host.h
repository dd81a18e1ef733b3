// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's outer shell: the operations' table and the body every
// operation hands to the driver. Engine start and stop, progress and
// cancellation and the driver itself are the Session's (session.h), which
// also holds the arena and progress handler the caller sets: none of it is
// process-wide, and one operation runs at a time on each session.
//
// One operation (Session::runOperation):
//   setStatus(caption, message, 0) -> start -> body.run -> [setStatus(.., 100)]
//   -> stop -> output rule -> return the error cell
// The output rule keeps a failed or canceled run from leaving page files or
// replacing an earlier "work_file": "xlspage2" becomes "work_file" only when
// the run succeeded, and is deleted otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/host/embedded_file_system.h"
#include "engine/operation.h"
#include "engine/session.h"

namespace engine {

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

// What one operation does between engine start and stop. The body is made
// for the session that runs it and reports its failures through that
// session's error cell.
class OperationBody {
 public:
  virtual ~OperationBody() = default;
  virtual void run(EmbeddedFileSystem& fs) = 0;
};

}  // namespace engine
