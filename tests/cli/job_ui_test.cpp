// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cli/job_ui.h"
#include "jobs/message_box.h"

extern char** environ;

namespace {

namespace mb = jobs::mb;
using cli::AnswerPolicy;

TEST(AnswerPolicy, PicksTheFirstOfferedButtonWithUsesLeft) {
  struct Case {
    const char* list;
    std::vector<unsigned> questions;
    std::vector<int> answers;
  };
  const Case cases[] = {
      {"retry*2,ignore", {mb::kAbortRetryIgnore, mb::kAbortRetryIgnore, mb::kAbortRetryIgnore, mb::kAbortRetryIgnore},
       {mb::kIdRetry, mb::kIdRetry, mb::kIdIgnore, mb::kIdIgnore}},
      {" Retry , IGNORE ", {mb::kAbortRetryIgnore | mb::kIconWarning}, {mb::kIdRetry}},
      // Nothing listed fits: the most cautious button.
      {"yes", {mb::kAbortRetryIgnore, mb::kYesNo, mb::kOk, mb::kYesNoCancel}, {mb::kIdAbort, mb::kIdYes, mb::kIdOk, mb::kIdYes}},
      {"ignore", {mb::kYesNoCancel, mb::kYesNo, mb::kRetryCancel, mb::kCancelTryContinue},
       {mb::kIdCancel, mb::kIdNo, mb::kIdCancel, mb::kIdCancel}},
      {"try,continue", {mb::kCancelTryContinue}, {mb::kIdTryAgain}},
  };
  for (const Case& c : cases) {
    std::string error;
    auto policy = AnswerPolicy::parse(c.list, error);
    ASSERT_TRUE(policy) << c.list << ": " << error;
    std::vector<int> got;
    for (unsigned flags : c.questions) got.push_back(policy->answer(flags));
    EXPECT_EQ(got, c.answers) << c.list;
  }
}

TEST(AnswerPolicy, RefusesWhatItCannotRead) {
  for (const char* list : {"", "maybe", "retry*0", "retry*", "retry*x", "retry*1234567", "retry,,ignore", "*3"}) {
    std::string error;
    EXPECT_FALSE(AnswerPolicy::parse(list, error)) << list;
    EXPECT_FALSE(error.empty()) << list;
  }
}

using Clock = std::chrono::steady_clock;
constexpr auto kTimeout = std::chrono::seconds(30);

// Reads fd until end of input or the deadline; false on time-out.
bool drain(int fd, std::string& out, Clock::time_point deadline, const std::string& until = {}) {
  char buffer[4096];
  for (;;) {
    if (!until.empty() && out.find(until) != std::string::npos) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return until.empty();  // end of input (EIO on a closed pty)
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

int waitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

struct Outcome {
  int exit;
  std::string out;
  std::string err;
};

// The driver with no terminal: stdin from /dev/null, output into pipes.
Outcome runWithoutTerminal(std::vector<std::string> args) {
  args.insert(args.begin(), DRIVER_job_ui_driver);
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {-1, {}, {}};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  pid_t pid = -1;
  auto argv = argvOf(args);
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  Outcome run{-1, {}, {}};
  if (spawned == 0) {
    const auto deadline = Clock::now() + kTimeout;
    bool complete = drain(err[0], run.err, deadline) && drain(out[0], run.out, deadline);
    if (!complete) kill(pid, SIGKILL);
    run.exit = waitExit(pid);
  }
  close(out[0]);
  close(err[0]);
  return run;
}

TEST(JobUi, WithoutATerminalTheAnswerPolicyDecides) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out;
    std::string errTail;
  };
  const Case cases[] = {
      {{"--answer", "retry"}, cli::kExitSuccess, "answer=4\n", ""},
      {{"--answer", "ignore"}, cli::kExitFailure, "answer=5\n", "Skipped Front door.\n"},
      // No policy: the cautious Abort, which cancels the job.
      {{}, cli::kExitCanceled, "answer=3\n", "Canceled.\n"},
      {{"--password", "--comm-password", "4711", "--answer", "yes,retry"}, cli::kExitSuccess,
       "password-ok\nanswer=4\n", ""},
      {{"--password", "--answer", "retry"}, cli::kExitSuccess, "password-none\nanswer=4\n", ""},
      {{"--answer", "later"}, cli::kExitUsage, "", "unknown answer \"later\" (expected ok, cancel, abort, retry, ignore, yes, no, try or continue)\n"},
  };
  for (const Case& c : cases) {
    Outcome run = runWithoutTerminal(c.args);
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.exit, c.exit);
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(run.err.ends_with(c.errTail));
    if (c.exit == cli::kExitUsage) continue;
    // One progress line per text or ten percent, the question and its answer.
    EXPECT_NE(run.err.find("  0% Getting data from time clock...\n"), std::string::npos);
    EXPECT_NE(run.err.find(" 50% Getting data from time clock...\n"), std::string::npos);
    EXPECT_NE(run.err.find("Could not connect to time clock \"Front door\"(0000ABCD-00001234).\n-> "),
              std::string::npos);
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    if (c.exit == cli::kExitSuccess) {
      EXPECT_NE(run.err.find("100% Writing data to time clock...\n"), std::string::npos);
    }
  }
}

// A text whose counts move with every report (a clock's fetch) is news in
// a log only when it says something else or passes another ten percent.
TEST(JobUi, WithoutATerminalMovingCountsDoNotFloodTheLog) {
  Outcome run = runWithoutTerminal({"--counts", "--answer", "retry"});
  ASSERT_EQ(run.exit, cli::kExitSuccess) << run.err;
  std::vector<std::string> lines;
  std::istringstream err(run.err);
  for (std::string line; std::getline(err, line);)
    if (line.find("attendance records") != std::string::npos) lines.push_back(line);
  // The first count, then one line at each of 60 %, 70 %, 80 % and 90 %;
  // a line per report would be 41.
  EXPECT_GE(lines.size(), 2u) << run.err;
  EXPECT_LE(lines.size(), 5u) << run.err;
  EXPECT_NE(lines.front(), lines.back());
  EXPECT_NE(lines.front().find("% Front door: "), std::string::npos) << lines.front();
}

// The driver on a pseudo-terminal, typed at like a user.
class PtySession {
 public:
  explicit PtySession(std::vector<std::string> args) {
    args.insert(args.begin(), DRIVER_job_ui_driver);
    auto argv = argvOf(args);
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~PtySession() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitExit(pid_);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }
  // Waits for text after what earlier waits consumed.
  bool waitFor(const std::string& text) {
    std::string rest = output_.substr(consumed_);
    bool found = drain(master_, rest, Clock::now() + kTimeout, text);
    output_.resize(consumed_);
    output_ += rest;
    if (found) consumed_ += rest.find(text) + text.size();
    return found;
  }
  void type(const std::string& text) { ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
  int finish() {
    EXPECT_TRUE(drain(master_, output_, Clock::now() + kTimeout));
    int code = waitExit(pid_);
    pid_ = -1;
    return code;
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
  std::size_t consumed_ = 0;
};

TEST(JobUi, OnATerminalTheUserAnswersAndSeesABar) {
  PtySession session({"--password", "--answer", "abort"});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.waitFor("Password: ")) << session.output();
  EXPECT_NE(session.output().find("Please enter communication password for \"Front door\"."), std::string::npos);
  session.type("12x\n");  // not a password: asked again
  ASSERT_TRUE(session.waitFor("Valid passwords consist of up to 8 digits.")) << session.output();
  ASSERT_TRUE(session.waitFor("Password: ")) << session.output();
  session.type("4711\n");
  ASSERT_TRUE(session.waitFor("[a]bort, [r]etry, [i]gnore? ")) << session.output();
  session.type("maybe\n");  // not a button: asked again
  session.type("R\n");
  EXPECT_EQ(session.finish(), cli::kExitSuccess) << session.output();

  const std::string& out = session.output();
  EXPECT_NE(out.find("password-ok"), std::string::npos);
  EXPECT_NE(out.find("answer=4"), std::string::npos);  // the terminal, not the policy's abort
  EXPECT_NE(out.find("\r\033[K[##########----------]  50% Getting data from time clock..."), std::string::npos);
  EXPECT_NE(out.find("[####################] 100% Writing data to time clock..."), std::string::npos);
  EXPECT_EQ(out.find("4711"), std::string::npos) << "the password was echoed";
}

TEST(JobUi, CtrlCCancelsTheJob) {
  PtySession session({"--wait-cancel"});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.waitFor("? ")) << session.output();
  session.type("\n");  // the default button of Abort/Retry/Ignore is Abort, which cancels
  ASSERT_TRUE(session.finish() == cli::kExitCanceled) << session.output();

  PtySession waiting({"--wait-cancel"});
  ASSERT_TRUE(waiting.waitFor("? ")) << waiting.output();
  waiting.type("retry\n");
  ASSERT_TRUE(waiting.waitFor("waiting")) << waiting.output();
  waiting.type("\x03");
  EXPECT_EQ(waiting.finish(), cli::kExitCanceled) << waiting.output();
  EXPECT_NE(waiting.output().find("Canceled."), std::string::npos);

  // Ctrl-C while the question is open cancels too.
  PtySession asking({"--wait-cancel"});
  ASSERT_TRUE(asking.waitFor("? ")) << asking.output();
  asking.type("\x03");
  EXPECT_EQ(asking.finish(), cli::kExitCanceled) << asking.output();
}

}  // namespace
