// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/job.h"

#include <condition_variable>

#include "base/exceptions.h"
#include "base/texts.h"

namespace jobs {

void runReportingErrors(const std::function<void()>& callable,
                        const std::function<void(const std::u16string&)>& sink) {
  std::u16string message;
  try {
    callable();
    return;
  } catch (const DeviceIncompatibleException&) {
    message = base::loadText(base::text::kDeviceIncompatible);
  } catch (const devconn::DeviceException& e) {
    message = base::loadText(base::text::kDeviceProblem) + u"\r\n" + e.message();
  } catch (const InfoException& e) {
    message = e.message();
  } catch (...) {
    message = base::loadText(base::text::kUnexpectedError);
  }
  try {
    sink(message);
  } catch (...) {
  }
}

std::shared_ptr<Job> Job::create(Task task) { return std::make_shared<Job>(std::move(task)); }

Job::Job(Task task) : task_(std::move(task)) {}

Job::~Job() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    worker = std::move(thread_);
  }
  if (!worker.joinable()) return;
  // The last owner may be the worker itself (a record or handler that held
  // the job); it cannot join itself, and is about to return anyway.
  if (worker.get_id() == std::this_thread::get_id()) {
    worker.detach();
  } else {
    worker.join();
  }
}

void Job::start() {
  std::lock_guard lock(mutex_);
  thread_ = std::thread([this] { workerBody(); });
}

void Job::join() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    worker = std::move(thread_);
  }
  if (worker.joinable()) worker.join();
}

void Job::workerBody() {
  runReportingErrors(
      [this] {
        try {
          task_(this);
        } catch (const CancelException&) {
          // Abort at a question, No before a write: the user chose to stop,
          // which every front end reports as canceled, never as a failure.
          std::lock_guard lock(mutex_);
          canceled_ = true;
        }
      },
      [this](const std::u16string& message) {
        std::lock_guard lock(mutex_);
        failed_ = true;
        errorMessage_ = message;
      });
  task_ = nullptr;  // release what the task captured before the window hears of the end
  std::lock_guard lock(mutex_);
  finished_ = true;
  if (window_ != nullptr) window_->postJobFinished();
}

void Job::cancel() {
  std::lock_guard lock(mutex_);
  if (finished_) return;
  if (cancelHandler_) {
    // A failing handler must not keep the job from counting as canceled.
    try {
      cancelHandler_();
    } catch (...) {
    }
  }
  canceled_ = true;
}

void Job::attachWindow(JobWindow* window) {
  std::lock_guard lock(mutex_);
  window_ = window;
}

bool Job::getProgress(std::u16string& text, float& fraction) {
  std::lock_guard lock(mutex_);
  text = progressText_;
  fraction = progressValue_;
  return !finished_;
}

void Job::getResult(int& code, std::u16string& message) {
  std::lock_guard lock(mutex_);
  if (canceled_) {
    code = kResultCanceled;
  } else if (failed_) {
    code = kResultFailed;
    message = errorMessage_;
  } else {
    code = kResultSuccess;
  }
}

void Job::setProgress(const char16_t* text, float fraction) {
  std::lock_guard lock(mutex_);
  if (text != nullptr) progressText_ = text;
  progressValue_ = fraction;
  if (window_ != nullptr) window_->postProgressChanged();
}

bool Job::isCanceled() {
  std::lock_guard lock(mutex_);
  return canceled_;
}

std::function<void()> Job::setCancelHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  std::swap(handler, cancelHandler_);
  return handler;
}

void Job::dispatch(std::unique_ptr<IDispatchRecord> record) {
  std::lock_guard lock(mutex_);
  if (window_ == nullptr) throw base::Exception();
  window_->postDispatchRecord(std::move(record));
}

namespace {

// Shared by the waiting worker and the record run on the window's thread,
// which may outlive the wait (the worker leaves on cancel while the box is
// still open).
struct ShowMessageContext {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool canceled = false;
  int result = 0;
};

}  // namespace

int Job::showMessage(const std::u16string& caption, const std::u16string& text, unsigned flags) {
  auto context = std::make_shared<ShowMessageContext>();
  CancelHandlerScope scope(this, [context] {
    std::lock_guard lock(context->mutex);
    context->canceled = true;
    context->cv.notify_all();
  });
  // A cancel that came before the scope was in place found no handler to
  // wake us: do not ask a question nobody will wait for.
  if (isCanceled()) throw CancelException();
  dispatchCall([context, caption, text, flags](JobWindow* window) {
    int result = window->messageBox(caption, text, flags);
    std::lock_guard lock(context->mutex);
    context->result = result;
    context->done = true;
    context->cv.notify_all();
  });
  std::unique_lock lock(context->mutex);
  while (!context->done) {
    if (context->canceled) throw CancelException();
    context->cv.wait(lock);
  }
  return context->result;
}

}  // namespace jobs
