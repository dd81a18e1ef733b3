// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a job through the terminal binding the way a command does: it reports
// progress, may ask for a communication password, asks an Abort/Retry/Ignore
// question and ends by the answer. Prints what the job was told on stdout.
//
//   job_ui_driver [--answer LIST] [--no-ask] [--password] [--comm-password N] [--wait-cancel] [--counts]
//
// --counts: between 50 % and 90 % the text counts records, a new count
// with every report, as a clock's fetch says them.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/exceptions.h"
#include "base/texts.h"
#include "base/utf.h"
#include "cli/job_ui.h"
#include "config/text_forms.h"
#include "jobs/message_box.h"
#include "jobs/progress.h"

namespace {

void say(const char* text) {
  std::fputs(text, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

// Asks the window for the password and waits, as a clock connection does.
std::optional<std::uint32_t> askPassword(jobs::Job* job) {
  struct Context {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::uint32_t> password;
  };
  auto context = std::make_shared<Context>();
  job->dispatchCall([context](jobs::JobWindow* window) {
    auto password = window->askCommPassword(u"Front door");
    std::lock_guard lock(context->mutex);
    context->password = password;
    context->done = true;
    context->cv.notify_all();
  });
  std::unique_lock lock(context->mutex);
  context->cv.wait(lock, [&] { return context->done; });
  return context->password;
}

}  // namespace

int main(int argc, char** argv) {
  base::setUiLanguage(base::kLangEnglish);
  cli::JobUiOptions options;
  bool askPasswordFirst = false;
  bool waitForCancel = false;
  bool counts = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--answer" && i + 1 < argc) {
      std::string error;
      auto policy = cli::AnswerPolicy::parse(argv[++i], error);
      if (!policy) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return cli::kExitUsage;
      }
      options.policy = *policy;
    } else if (arg == "--no-ask") {
      options.askOnTerminal = false;
    } else if (arg == "--password") {
      askPasswordFirst = true;
    } else if (arg == "--comm-password" && i + 1 < argc) {
      options.commPassword = config::parseCommPassword(base::fromUtf8(argv[++i]));
    } else if (arg == "--wait-cancel") {
      waitForCancel = true;
    } else if (arg == "--counts") {
      counts = true;
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return cli::kExitUsage;
    }
  }

  auto job = jobs::Job::create([&](jobs::Job* self) {
    self->setProgress(u"Getting data from time clock...", 0.0f);
    jobs::ProgressImpl progress(self, 0.0f, 0.5f);
    for (int step = 1; step <= 5; ++step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      progress.report(static_cast<float>(step) / 5);
    }
    if (counts) {
      for (int n = 0; n <= 40; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const std::u16string done = n == 0 ? u"0" : base::fromUtf8(std::to_string(n) + ",000");
        self->setProgress((u"Front door: " + done + u" of 40,000 attendance records").c_str(), 0.5f + 0.01f * n);
      }
    }
    if (askPasswordFirst) {
      auto password = askPassword(self);
      say(!password ? "password-none" : *password == 4711 ? "password-ok" : "password-wrong");
    }
    int answer = self->showMessage(u"", u"Could not connect to time clock \"Front door\"(0000ABCD-00001234).",
                                   jobs::mb::kAbortRetryIgnore | jobs::mb::kIconWarning);
    say(("answer=" + std::to_string(answer)).c_str());
    if (answer == jobs::mb::kIdIgnore) throw InfoException(u"Skipped Front door.");
    if (answer == jobs::mb::kIdAbort) throw CancelException();
    if (waitForCancel) {
      say("waiting");
      for (;;) {
        progress.report(0.75f);  // throws once canceled
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    self->setProgress(u"Writing data to time clock...", 1.0f);
  });
  return cli::runJob(job, options);
}
