// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/ui_handler_impl.h"

#include <string>

namespace jobs {

bool UiHandlerImpl::isCanceled() { return job_->isCanceled(); }

int UiHandlerImpl::showMessage(const char16_t* caption, const char16_t* text, unsigned flags) {
  // A null caption or text becomes an empty string, since a std::u16string cannot be built from a
  // null pointer.
  return job_->showMessage(caption != nullptr ? std::u16string(caption) : std::u16string(),
                           text != nullptr ? std::u16string(text) : std::u16string(), flags);
}

void UiHandlerImpl::setStatus(const char16_t*, const char16_t* text, int percent) {
  // Percent 50 with offset 0.2 and scale 0.4 gives 0.2 + 50 * 0.4 / 100 = 0.4. A null text leaves
  // the job's text as it was.
  job_->setProgress(text, offset_ + static_cast<float>(percent) * scale_ / 100.0f);
}

}  // namespace jobs
