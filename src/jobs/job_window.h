// SPDX-License-Identifier: GPL-3.0-or-later
// The window a job is bound to, as the job core sees it.
//
// A job runs on a worker thread and reaches its window only through the
// three queued notifications below; everything else happens on the window's
// own thread (the user-interface thread). The progress dialog of the GUI, the
// terminal front end and the tests each implement this interface.
//
// The post functions are called while the job's mutex is held: they must
// only queue the notification and return, never run it inline, never block
// on the window's thread and never call back into the job.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace jobs {

class JobWindow;

// Work handed to the window's thread; run there with the window the job is
// bound to, then deleted.
class IDispatchRecord {
 public:
  virtual ~IDispatchRecord() = default;
  virtual void run(JobWindow* window) = 0;
};

class JobWindow {
 public:
  virtual ~JobWindow() = default;

  // The job's progress changed: read Job::getProgress and repaint.
  virtual void postProgressChanged() = 0;
  // The job's task returned: read Job::getResult and close.
  virtual void postJobFinished() = 0;
  // Takes the record; the window's thread calls record->run(this), swallows
  // any exception it raises and deletes the record in every case. A window
  // that cannot queue it throws base::Win32Exception with the system error
  // code (the record is then deleted by the caller's unwinding).
  virtual void postDispatchRecord(std::unique_ptr<IDispatchRecord> record) = 0;

  // Called only on the window's thread (from a dispatch record).
  //
  // Shows a message box owned by the window; flags and the result are the
  // Windows message-box style and button code (see message_box.h).
  virtual int messageBox(const std::u16string& caption, const std::u16string& text, unsigned flags) = 0;
  // Asks for a clock's communication password (up to 8 decimal digits, an
  // empty entry meaning 0); nothing when the user cancels.
  virtual std::optional<std::uint32_t> askCommPassword(const std::u16string& clockName) = 0;
};

}  // namespace jobs
