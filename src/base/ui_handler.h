// SPDX-License-Identifier: GPL-3.0-or-later
// The running job as the workbook engine sees it: progress, questions and
// cancellation, with no dependency on the job framework itself (which binds
// it to a job with a fraction range).
#pragma once

class IUiHandler {
 public:
  virtual ~IUiHandler() = default;
  virtual bool isCanceled() = 0;
  // Shows a message box on the user-interface thread; returns the button
  // code (OK 1, Cancel 2, Abort 3, Retry 4, Ignore 5, Yes 6, No 7).
  virtual int showMessage(const char16_t* caption, const char16_t* text, unsigned flags) = 0;
  // The caption is not used; text may be null (keep the current text);
  // percent runs from 0 to 100.
  virtual void setStatus(const char16_t* caption, const char16_t* text, int percent) = 0;
};
