// SPDX-License-Identifier: GPL-3.0-or-later
// Running a job from the command line: the terminal as the job's window.
//
// Progress goes to standard error. On a terminal it is one line redrawn in
// place,
//   [##########----------]  50% Front door: 12,400 of 52,000 attendance records
// elsewhere a line for each new text and each further ten percent, where a
// text whose counts alone changed is not new (a log gets no line per chunk).
//
// Questions (the job's message boxes and the communication password) are
// asked on the terminal when standard input is one. The answer is a
// button's name or, where unambiguous, its first letter; an empty line picks
// the box's default button. Otherwise (or when the terminal reaches end of
// input) they are answered by the answer policy, given as
//
//   --answer LIST
//
// LIST is a comma-separated list of BUTTON or BUTTON*N, where BUTTON is one
// of ok, cancel, abort, retry, ignore, yes, no, try, continue. A question
// gets the first listed button that it offers and that has uses left
// (BUTTON*N serves at most N questions in the run, BUTTON any number).
// When none applies it gets its most cautious button: Cancel, else Abort,
// else No, else OK. For example "--answer retry*2,ignore" retries an
// unreachable clock twice and then skips it. Without a terminal, the
// password question is answered by JobUiOptions::commPassword, or canceled
// (the clock is skipped) when that is unset.
//
// SIGINT (Ctrl-C) and SIGTERM cancel the job; runJob waits for it to end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/job.h"

namespace cli {

// Exit statuses of the command-line front end.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCanceled = 3;

class AnswerPolicy {
 public:
  // Parses the value of --answer; on a mistake returns nothing and sets
  // error to a one-line explanation.
  static std::optional<AnswerPolicy> parse(std::string_view list, std::string& error);

  // The answer to a message box of that style (jobs::mb); uses up one use
  // of the entry it takes.
  int answer(unsigned flags);


 private:
  struct Entry {
    int id;
    int usesLeft;  // -1: unlimited
  };
  std::vector<Entry> entries_;
};

struct JobUiOptions {
  AnswerPolicy policy;
  // Ask on the terminal when standard input is one; false always uses the
  // policy.
  bool askOnTerminal = true;
  bool showProgress = true;
  // The answer to the password question when it is not asked on the
  // terminal; nothing cancels it. Take it from a file or the environment,
  // not from the command line, where other users can read it.
  std::optional<std::uint32_t> commPassword;
};

// Starts the job and runs it to completion with the calling thread as its
// window. On failure prints the job's message to standard error. Returns
// kExitSuccess, kExitFailure or kExitCanceled.
int runJob(const std::shared_ptr<jobs::Job>& job, JobUiOptions options);

}  // namespace cli
