// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/texts.h"
#include "jobs/job.h"
#include "jobs/message_box.h"
#include "jobs/ui_handler_impl.h"
#include "support/fake_job.h"
#include "support/test_job_window.h"

namespace {

using jobs::Job;
using testing_support::TestJobWindow;
namespace mb = jobs::mb;

// English is set so that the expected message texts match.
class JobTest : public ::testing::Test {
 protected:
  void SetUp() override { base::setUiLanguage(base::kLangEnglish); }
};

// Lets a task wait until its job is canceled, woken by its cancel handler.
struct CancelLatch {
  std::mutex mutex;
  std::condition_variable cv;
  bool canceled = false;
  // The handler captures this, so the latch must outlive any cancel of the job it is installed on.
  std::function<void()> handler() {
    return [this] {
      std::lock_guard lock(mutex);
      canceled = true;
      cv.notify_all();
    };
  }
  // Installs the handler; a cancel that came before it counts too.
  void install(jobs::BasicJob* job) {
    job->setCancelHandler(handler());
    // Checking after installing also catches a cancel that came before the handler existed.
    // Running the handler twice only sets the flag again.
    if (job->isCanceled()) handler()();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return canceled; });
  }
};

// Each exception yields exactly one message. DeviceException gets the problem line, CRLF and its
// own text. InfoException passes through as it is. An incompatible device gets its fixed text.
// Every other kind, including cancel and non-exceptions, becomes the generic message.
TEST_F(JobTest, ErrorsBecomeOneMessagePerKind) {
  const std::u16string problem = u"There was a problem while communicating with time clock.";
  struct Case {
    const char* name;
    std::function<void()> body;
    std::u16string expected;
  };
  const Case cases[] = {
      {"incompatible", [] { throw DeviceIncompatibleException(u"model 9"); }, u"Device is not compatible."},
      {"device", [] { throw devconn::DeviceException(u"Timed out"); }, problem + u"\r\nTimed out"},
      {"info", [] { throw InfoException(u"Invalid password for \"Gate\"."); }, u"Invalid password for \"Gate\"."},
      {"base", [] { throw base::Exception(u"[REG] Failed to set value"); }, u"An unexpected error occurred."},
      {"p2p", [] { throw devconn::P2pException(u"[P2P] down"); }, u"An unexpected error occurred."},
      {"cancel", [] { throw CancelException(); }, u"An unexpected error occurred."},
      {"std", [] { throw std::runtime_error("x"); }, u"An unexpected error occurred."},
      {"int", [] { throw 7; }, u"An unexpected error occurred."},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> sunk;
    jobs::runReportingErrors(c.body, [&](const std::u16string& m) { sunk.push_back(m); });
    ASSERT_EQ(sunk.size(), 1u) << c.name;
    EXPECT_EQ(sunk[0], c.expected) << c.name;
  }

  int calls = 0;
  jobs::runReportingErrors([] {}, [&](const std::u16string&) { ++calls; });
  EXPECT_EQ(calls, 0);
  // A sink that throws is swallowed too.
  EXPECT_NO_THROW(jobs::runReportingErrors([] { throw 1; }, [](const std::u16string&) { throw 2; }));
}

// How a task ends, whether the user canceled, and what the window reports.
TEST_F(JobTest, ResultCodesLetCancelWinOverFailure) {
  struct Case {
    const char* name;
    bool cancel;
    std::function<void()> end;
    int code;
    std::u16string message;
    int closeCode;
  };
  // The cancel flag decides the code: once the user cancels, the result is canceled even if the
  // task failed or completed. Only success closes with OK.
  const Case cases[] = {
      {"success", false, [] {}, jobs::kResultSuccess, u"", mb::kIdOk},
      {"info", false, [] { throw InfoException(u"M"); }, jobs::kResultFailed, u"M", mb::kIdCancel},
      {"device", false, [] { throw devconn::DeviceException(u"M"); }, jobs::kResultFailed,
       u"There was a problem while communicating with time clock.\r\nM", mb::kIdCancel},
      {"canceled", true, [] { throw CancelException(); }, jobs::kResultCanceled, u"", mb::kIdCancel},
      // Abort at a question: the task stops itself, and that is a cancel too.
      {"aborted", false, [] { throw CancelException(); }, jobs::kResultCanceled, u"", mb::kIdCancel},
      {"canceled then failed", true, [] { throw devconn::DeviceException(u"M"); }, jobs::kResultCanceled, u"",
       mb::kIdCancel},
      {"canceled but completed", true, [] {}, jobs::kResultCanceled, u"", mb::kIdCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CancelLatch latch;
    // In the cancel cases the task installs the latch, reports progress so the test knows it is
    // waiting, and blocks until the cancel arrives.
    auto job = Job::create([&](Job* self) {
      if (c.cancel) {
        latch.install(self);
        self->setProgress(u"waiting", 0.5f);
        latch.wait();
      }
      c.end();
    });
    TestJobWindow window;
    window.open(job);
    if (c.cancel) {
      // Waiting for that progress makes the cancel land while the task is blocked in wait().
      ASSERT_TRUE(window.waitFor([&] { return !window.progress().empty(); }));
      job->cancel();
    }
    ASSERT_TRUE(window.waitFinished());
    EXPECT_EQ(window.resultCode(), c.code);
    EXPECT_EQ(window.resultMessage(), c.message);
    EXPECT_EQ(window.closeCode(), c.closeCode);
    EXPECT_EQ(window.events().back(), TestJobWindow::Event::JobFinished);

    // Once finished, a cancel changes nothing.
    job->cancel();
    int code = -1;
    std::u16string message;
    // The result read back after finishing still matches.
    job->getResult(code, message);
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(JobTest, CanceledBeforeTheWindowOpensClosesItAtOnce) {
  CancelLatch latch;
  auto job = Job::create([&](Job* self) {
    latch.install(self);
    latch.wait();
    throw CancelException();
  });
  // start() runs the task with no window bound, and join() waits until it has ended.
  job->start();  // started elsewhere, as the automatic download is
  job->cancel();
  job->join();

  TestJobWindow window;
  window.open(job);
  ASSERT_TRUE(window.openedWith().has_value());
  // A window opened on a job that has already finished sees it not running, closes with Cancel and
  // receives no events.
  EXPECT_FALSE(window.openedWith()->running);
  EXPECT_EQ(window.closeCode(), mb::kIdCancel);
  EXPECT_TRUE(window.events().empty());
}

TEST_F(JobTest, ProgressAndQuestionsTravelThroughTheWindow) {
  int answer = 0;
  auto job = Job::create([&](Job* self) {
    self->setProgress(u"Getting data from time clock...", 0.25f);
    self->setProgress(nullptr, 0.5f);
    answer = self->showMessage(u"Caption", u"Could not connect.", mb::kAbortRetryIgnore | mb::kIconWarning);
    self->setProgress(u"Writing", 1.0f);
  });
  TestJobWindow window;
  // Scripted answer for the one box the task raises.
  window.answers({mb::kIdRetry});
  window.open(job);
  ASSERT_TRUE(window.waitFinished());
  EXPECT_EQ(window.resultCode(), jobs::kResultSuccess);
  EXPECT_EQ(answer, mb::kIdRetry);

  auto boxes = window.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Caption");
  EXPECT_EQ(boxes[0].text, u"Could not connect.");
  EXPECT_EQ(boxes[0].flags, mb::kAbortRetryIgnore | mb::kIconWarning);

  using E = TestJobWindow::Event;
  // The question shows up as a DispatchRecord event between the progress notifications.
  EXPECT_EQ(window.events(), (std::vector<E>{E::ProgressChanged, E::ProgressChanged, E::DispatchRecord,
                                             E::ProgressChanged, E::JobFinished}));
  // The window reads the latest state on each notification; the null text
  // kept the earlier one.
  auto last = window.progress().back();
  EXPECT_EQ(last.text, u"Writing");
  EXPECT_EQ(last.fraction, 1.0f);
  std::u16string text;
  float fraction = 0;
  // getProgress returns false once the job has finished.
  EXPECT_FALSE(job->getProgress(text, fraction));
}

TEST_F(JobTest, NullTextKeepsTheCurrentText) {
  auto job = Job::create([](Job* self) {
    self->setProgress(u"A", 0.1f);
    self->setProgress(nullptr, 0.5f);
  });
  job->start();
  job->join();
  std::u16string text;
  float fraction = 0;
  // The return value is not checked here; text and fraction still hold the last report.
  job->getProgress(text, fraction);
  EXPECT_EQ(text, u"A");
  EXPECT_EQ(fraction, 0.5f);
}

TEST_F(JobTest, CancelWhileABoxIsOpenReleasesTheWorker) {
  bool outerHandlerRan = false;
  bool sawCancel = false;
  auto job = Job::create([&](Job* self) {
    // This scope's handler must run when the job is canceled during the question.
    jobs::CancelHandlerScope outer(self, [&] { outerHandlerRan = true; });
    try {
      self->showMessage(u"", u"Retry?", mb::kRetryCancel);
    } catch (const CancelException&) {
      sawCancel = true;
      // Rethrowing lets the cancel end the job as canceled.
      throw;
    }
  });
  TestJobWindow window;
  // The next box stays open until release(), so the cancel arrives while the question is pending.
  window.holdNextBox();
  window.open(job);
  ASSERT_TRUE(window.waitForOpenBox());
  job->cancel();
  // The job ends while the box is still showing.
  ASSERT_TRUE(window.waitFinished());
  EXPECT_TRUE(window.heldOpen());
  EXPECT_EQ(window.resultCode(), jobs::kResultCanceled);
  window.release(mb::kIdRetry);  // completes into a context nobody waits for
  ASSERT_TRUE(window.waitFor([&] { return !window.heldOpen(); }));
  job->join();
  EXPECT_TRUE(sawCancel);
  EXPECT_TRUE(outerHandlerRan);
  // The box still records the answer given after the job ended.
  EXPECT_EQ(window.boxes().at(0).answer, mb::kIdRetry);
}

TEST_F(JobTest, NoQuestionIsAskedOnceCanceled) {
  CancelLatch latch;
  auto job = Job::create([&](Job* self) {
    latch.install(self);
    latch.wait();
    // The job is already canceled here, so no box may appear and the job ends as canceled.
    self->showMessage(u"", u"Still there?", mb::kYesNo);
  });
  TestJobWindow window;
  window.open(job);
  job->cancel();
  ASSERT_TRUE(window.waitFinished());
  EXPECT_EQ(window.resultCode(), jobs::kResultCanceled);
  EXPECT_TRUE(window.boxes().empty());
}

// Counts its own deletion through the pointer; when fail is set, run() throws on the window's
// thread.
struct CountedRecord : jobs::IDispatchRecord {
  int* deleted;
  bool fail;
  CountedRecord(int* d, bool f) : deleted(d), fail(f) {}
  ~CountedRecord() override { ++*deleted; }
  void run(jobs::JobWindow*) override {
    if (fail) throw std::runtime_error("record failed");
  }
};

TEST_F(JobTest, DispatchNeedsAWindowThatTakesTheRecord) {
  // No window bound, then a window whose queue refuses the post: both reach
  // the task as exceptions and end it as an unexpected error.
  for (bool bound : {false, true}) {
    int deleted = 0;
    // dispatch takes ownership: the record is deleted exactly once, whether it is refused or not.
    auto job = Job::create([&](Job* self) { self->dispatch(std::make_unique<CountedRecord>(&deleted, false)); });
    TestJobWindow window;
    window.rejectDispatch(true);
    if (bound) {
      window.open(job);
      ASSERT_TRUE(window.waitFinished());
    } else {
      job->start();
      job->join();
    }
    int code = -1;
    std::u16string message;
    job->getResult(code, message);
    EXPECT_EQ(code, jobs::kResultFailed);
    EXPECT_EQ(message, u"An unexpected error occurred.");
    EXPECT_EQ(deleted, 1);
  }

  // A record that throws on the window's thread is swallowed and deleted.
  int deleted = 0;
  auto job = Job::create([&](Job* self) {
    self->dispatch(std::make_unique<CountedRecord>(&deleted, true));
    // The call after the failing record still goes through, and the job ends in success.
    self->dispatchCall([](jobs::JobWindow*) {});
  });
  TestJobWindow window;
  window.open(job);
  ASSERT_TRUE(window.waitFinished());
  EXPECT_EQ(window.resultCode(), jobs::kResultSuccess);
  EXPECT_EQ(window.recordsThatThrew(), 1);
  EXPECT_EQ(deleted, 1);
}

// Handlers run innermost first, and each scope puts the previous handler back when it exits.
TEST(CancelHandlerScope, NestedScopesRunInnerFirstAndRestoreOnExit) {
  testing_support::FakeJob job;
  std::vector<std::string> order;
  job.setCancelHandler([&] { order.push_back("base"); });
  {
    jobs::CancelHandlerScope outer(&job, [&] { order.push_back("outer"); });
    {
      jobs::CancelHandlerScope inner(&job, [&] { order.push_back("inner"); });
      job.cancel();
      EXPECT_EQ(order, (std::vector<std::string>{"inner", "outer", "base"}));
    }
    order.clear();
    job.cancel();
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "base"}));
  }
  order.clear();
  job.cancel();
  EXPECT_EQ(order, (std::vector<std::string>{"base"}));
}

TEST(UiHandlerImpl, MapsPercentOntoTheJobsRange) {
  testing_support::FakeJob job;
  // Percent p maps to 0.5 + 0.25 * p / 100: 40 gives 0.6 and 100 gives 0.75. setStatus ignores its
  // first text, reports its second, and leaves the text empty when that is null.
  jobs::UiHandlerImpl handler(&job, 0.5f, 0.25f);
  handler.setStatus(u"ignored", u"Building", 40);
  handler.setStatus(nullptr, nullptr, 100);
  auto reports = job.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].text, std::optional<std::u16string>(u"Building"));
  EXPECT_NEAR(reports[0].fraction, 0.6f, 1e-6);
  EXPECT_FALSE(reports[1].text.has_value());
  EXPECT_NEAR(reports[1].fraction, 0.75f, 1e-6);

  job.answers({mb::kIdYes});
  EXPECT_EQ(handler.showMessage(nullptr, u"Overwrite?", mb::kYesNo), mb::kIdYes);
  // A null caption reaches the job as an empty caption.
  EXPECT_EQ(job.questions().at(0).caption, u"");
  EXPECT_FALSE(handler.isCanceled());
  job.cancel();
  EXPECT_TRUE(handler.isCanceled());
}

}  // namespace
