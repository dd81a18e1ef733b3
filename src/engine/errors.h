// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's error codes and the error cell each session keeps.
//
// Engine code does not throw: the first failure is stored in the cell and
// every later step sees it and returns at once, so a failed run unwinds
// through its normal path and reports that first failure.
#pragma once

namespace engine {

enum ErrorCode : int {
  kOk = 0,
  kErrIncomplete = -2,       // page, temporary or document file not read or written completely; malformed compound file
  kErrCannotOpen = -3,       // input cannot be opened; directory chain past the allocation table
  kErrNotWorkbook = -4,      // wrong signature or sector shift, read reported -1, no workbook stream, bad marker
  kErrExhausted = -5,        // an address region is exhausted, a page unpinned too often, no frame to map
  kErrCanceled = -6,         // canceled by the user
  kErrDuplicateId = -7,      // an uploaded employee ID is listed twice
  kErrBadCell = -8,          // an uploaded cell does not hold the value its column requires
  kErrTooManyEmployees = -9, // more than 2000 employees
  kErrCannotStore = -10,     // an uploaded employee row cannot be stored
  kErrSeek = -11,            // positioning in a page file or the document failed
  kErrScheduleWindow = -13,  // an uploaded shift schedule starts outside the allowed window
  kErrBadShift = -14,        // an uploaded shift is not valid
  kErrNoPeriod = -15,        // a report over a period run without one of 1 to 31 days of the clocks' calendar
  kErrNoDirectory = -100,    // output without a document directory; shift schedule starts too late
  kErrStreamAborted = -102,  // a stream pass was aborted by its handler or by cancellation
  kErrNoTempName = -1001,    // no free temporary file name in 10000 tries
  kErrTempSize = -1002,      // a temporary file cannot be given its size
};

// One run's first failure. Each Session holds one; the code a run reaches
// sees it through that session.
class ErrorCell {
 public:
  // The current error, 0 when none.
  int error() const { return code_; }
  bool failed() const { return code_ != 0; }
  // Stores code unless an error is already stored (the first error wins).
  void setError(int code) {
    if (code_ == 0) code_ = code;
  }
  // Clears the cell; only engine start and tests do this.
  void resetError() { code_ = 0; }

 private:
  int code_ = 0;
};

}  // namespace engine
