// SPDX-License-Identifier: GPL-3.0-or-later
// The job as the workbook engine sees it: IUiHandler bound to a job and to
// the fraction range (offset, scale) the engine's 0..100 percent maps onto.
#pragma once

#include "base/ui_handler.h"
#include "jobs/basic_job.h"

namespace jobs {

class UiHandlerImpl : public IUiHandler {
 public:
  UiHandlerImpl(BasicJob* job, float offset, float scale) : job_(job), offset_(offset), scale_(scale) {}

  bool isCanceled() override;
  int showMessage(const char16_t* caption, const char16_t* text, unsigned flags) override;
  // The caption is not used; text may be null (keep the current text).
  void setStatus(const char16_t* caption, const char16_t* text, int percent) override;

 private:
  BasicJob* job_;
  float offset_;
  float scale_;
};

}  // namespace jobs
