// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/job_ui.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/format.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/text_forms.h"
#include "jobs/event_loop.h"
#include "jobs/message_box.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace cli {

namespace {

namespace mb = jobs::mb;

// Pairs each message-box button id with the one word used for terminal answers, for --answer items
// and for echoing the chosen answer.
struct ButtonName {
  int id;
  const char* name;
};
// Both lookups take the first match in this order. The try-again button is named "try".
constexpr ButtonName kButtonNames[] = {
    {mb::kIdOk, "ok"},       {mb::kIdCancel, "cancel"}, {mb::kIdAbort, "abort"},
    {mb::kIdRetry, "retry"}, {mb::kIdIgnore, "ignore"}, {mb::kIdYes, "yes"},
    {mb::kIdNo, "no"},       {mb::kIdTryAgain, "try"},  {mb::kIdContinue, "continue"},
};

// Gives "?" for an id missing from the table, so echoing an unexpected button still prints
// something.
const char* nameOf(int id) {
  for (const ButtonName& b : kButtonNames)
    if (b.id == id) return b.name;
  return "?";
}

std::optional<int> idOf(std::string_view name) {
  for (const ButtonName& b : kButtonNames)
    if (name == b.name) return b.id;
  return std::nullopt;
}

// Looks only at the first count ids of the box's button set.
bool offers(const mb::Buttons& buttons, int id) {
  for (int i = 0; i < buttons.count; ++i)
    if (buttons.ids[i] == id) return true;
  return false;
}

// Picks the least committing button the box offers: Cancel, then Abort, then No, then OK, else its
// first button. For example, a Retry/Cancel box gets Cancel and a Yes/No box gets No.
int cautiousAnswer(unsigned flags) {
  const mb::Buttons buttons = mb::buttonsOf(flags);
  for (int id : {mb::kIdCancel, mb::kIdAbort, mb::kIdNo, mb::kIdOk})
    if (offers(buttons, id)) return id;
  return buttons.ids[0];
}

// Trims spaces and tabs from both ends and lowercases ASCII letters only. Input that is all blank
// gives an empty string.
std::string trimmedLower(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t");
  std::string out(text.substr(begin, end - begin + 1));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Terminal columns a text takes, counting East Asian characters as two.
int displayWidth(char32_t c) { return c >= 0x1100 ? 2 : 1; }

// Cuts text to at most columns display columns.
std::u16string fitToColumns(const std::u16string& text, int columns) {
  std::u16string out;
  int used = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Joins a high surrogate with the unit after it. For example, D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, which counts two columns. A high surrogate at the very end stays a
    // single unit.
    char32_t c = text[i];
    std::size_t units = 1;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      units = 2;
    }
    // Line breaks become spaces so the redrawn progress line keeps to one row.
    if (c == u'\r' || c == u'\n') c = u' ';
    used += displayWidth(c);
    // Stops at the first character that would overflow, so a wide character is never half-shown.
    // With 3 columns and two wide characters, only the first is kept.
    if (used > columns) break;
    if (units == 2) {
      out.append(text, i, 2);
      ++i;
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Drops carriage returns after conversion so a message cannot jump back to the start of the line
// and overwrite a prompt or the progress bar.
std::string forTerminal(std::u16string_view text) {
  std::string out = base::toUtf8(text);
  std::string clean;
  for (char c : out)
    if (c != '\r') clean.push_back(c);
  return clean;
}

// The text with each number ("12,400") as one mark: what a log line says
// beyond the counts that move with every chunk.
std::u16string withoutCounts(const std::u16string& text) {
  // The bounds check makes lookahead past the end count as no digit.
  auto digit = [&text](std::size_t k) { return k < text.size() && text[k] >= u'0' && text[k] <= u'9'; };
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!digit(i)) {
      out.push_back(text[i]);
      continue;
    }
    while (digit(i + 1) || (i + 1 < text.size() && text[i + 1] == u',' && digit(i + 2))) ++i;
    out.push_back(u'#');
  }
  return out;
}

// Flushes each write so text without a newline, such as the redrawn bar, shows at once.
void writeErr(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// Acts as the job's window on the terminal. Posts from the job's thread are queued on loop and run
// on the thread in runJob's wait loop, which also handles questions, progress and the finish flag.
class TerminalWindow final : public jobs::JobWindow {
 public:
  // Questions are asked only when asking is allowed and standard input is a terminal. Progress is
  // redrawn in place only when standard error is one.
  TerminalWindow(jobs::EventLoop& loop, jobs::Job& job, JobUiOptions& options)
      : loop_(loop),
        job_(job),
        options_(options),
        interactive_(options.askOnTerminal && platform::isTerminal(platform::StdStream::In)),
        progressOnTerminal_(platform::isTerminal(platform::StdStream::Err)) {}

  bool finished() const { return finished_; }

  // Posts come from the job's thread under its mutex: queue and return.
  void postProgressChanged() override {
    // Coalesced: the handler reads the latest state anyway.
    if (!progressPending_.exchange(true)) {
      loop_.post([this] {
        // Cleared before reading the state, so a change posted during the redraw queues a fresh
        // redraw instead of being dropped.
        progressPending_ = false;
        showProgress();
      });
    }
  }
  void postJobFinished() override {
    // Set on the loop's thread, where runJob polls it between runs of the loop.
    loop_.post([this] { finished_ = true; });
  }
  void postDispatchRecord(std::unique_ptr<jobs::IDispatchRecord> record) override {
    // Moved into a shared_ptr so the capturing lambda can be copied, which a unique_ptr capture
    // would prevent.
    std::shared_ptr<jobs::IDispatchRecord> held(std::move(record));
    loop_.post([this, held]() mutable {
      try {
        // Swallows any exception from the record so it cannot leave the loop's handler.
        held->run(this);
      } catch (...) {
      }
      // Releases the record here, on the loop's thread, instead of whenever the lambda is
      // destroyed.
      held.reset();
    });
  }

  // Ends any open progress line so the question starts on its own line. When it cannot ask, the
  // policy answers, and both the question and the chosen button are written to stderr for the log.
  int messageBox(const std::u16string& caption, const std::u16string& text, unsigned flags) override {
    endProgressLine();
    std::string question = forTerminal(caption.empty() ? text : caption + u": " + text);
    if (interactive_ && !inputEnded_) {
      // askButton gives nothing when input has ended, so control falls through to the policy.
      if (std::optional<int> answer = askButton(question, flags)) return *answer;
    }
    int answer = options_.policy.answer(flags);
    writeErr(question + "\n-> " + nameOf(answer) + "\n");
    return answer;
  }

  // Asks again until parseCommPassword accepts the entry. Ctrl-C cancels the job and gives
  // nothing. End of input falls through to the configured password, or to nothing when none is
  // set.
  std::optional<std::uint32_t> askCommPassword(const std::u16string& clockName) override {
    endProgressLine();
    const std::string prompt =
        forTerminal(base::Format(u"Please enter communication password for \"{0}\".", clockName));
    if (interactive_ && !inputEnded_) {
      writeErr(prompt + "\n");
      for (;;) {
        std::string line;
        platform::ReadResult read = platform::readLine("Password: ", line, false);
        if (read == platform::ReadResult::Interrupted) {
          cancelJob();
          return std::nullopt;
        }
        if (read == platform::ReadResult::EndOfInput) {
          writeErr("\n");
          inputEnded_ = true;
          break;
        }
        if (std::optional<std::uint32_t> password = config::parseCommPassword(base::fromUtf8(line))) return password;
        // Prints the loaded error text and asks again.
        writeErr(forTerminal(base::loadText(168)) + "\n");
      }
    }
    // The echo says only whether a password was given, never its value.
    writeErr(prompt + (options_.commPassword ? "\n-> (given password)\n" : "\n-> cancel\n"));
    return options_.commPassword;
  }

  // Called for each progress post, and by runJob once before start and once after join.
  void showProgress() {
    if (!options_.showProgress) return;
    std::u16string text;
    float fraction = 0;
    job_.getProgress(text, fraction);
    // The comparison is false for NaN, so both negative values and NaN clamp to 0.
    if (!(fraction >= 0.0f)) fraction = 0.0f;  // also NaN
    if (fraction > 1.0f) fraction = 1.0f;
    const int percent = static_cast<int>(fraction * 100.0f);
    if (progressOnTerminal_) {
      constexpr int kBar = 20;
      // For example, a fraction of 0.5 fills 10 of the 20 cells and shows 50%.
      const int filled = static_cast<int>(fraction * kBar);
      // The carriage return goes back to the start of the row and ESC[K erases the old line, so a
      // shorter text leaves nothing behind.
      std::string line = "\r\033[K[" + std::string(filled, '#') + std::string(kBar - filled, '-') + "] ";
      char pct[8];
      std::snprintf(pct, sizeof pct, "%3d%% ", percent);
      line += pct;
      // The 8 is the brackets and the space after them (3) plus "100% " (5). One more column is
      // kept spare so the line never wraps. At 80 columns the text gets 51.
      const int room = platform::terminalColumns() - 1 - (kBar + 8);
      if (room > 0) line += base::toUtf8(fitToColumns(text, room));
      writeErr(line);
      lineOpen_ = true;
    } else if (withoutCounts(text) != lastText_ || percent / 10 != lastStep_) {
      char pct[8];
      std::snprintf(pct, sizeof pct, "%3d%% ", percent);
      writeErr(pct + forTerminal(text) + "\n");
    }
    // Kept current in both branches.
    lastText_ = withoutCounts(text);
    lastStep_ = percent / 10;
  }

  void endProgressLine() {
    if (lineOpen_) writeErr("\n");
    lineOpen_ = false;
  }

  // Cancels only once, so a repeated Ctrl-C or further stop polls do nothing more.
  void cancelJob() {
    if (cancelSent_) return;
    cancelSent_ = true;
    endProgressLine();
    writeErr("Canceling...\n");
    job_.cancel();
  }

 private:
  // Nothing when the terminal has no more input (the policy answers).
  std::optional<int> askButton(const std::string& question, unsigned flags) {
    // A button shows its bracketed first letter only when no other offered button shares that
    // letter. For example, Abort/Retry/Ignore gives "[a]bort, [r]etry, [i]gnore", while Cancel and
    // Continue are both spelled out.
    const mb::Buttons buttons = mb::buttonsOf(flags);
    std::string choices;
    for (int i = 0; i < buttons.count; ++i) {
      std::string name = nameOf(buttons.ids[i]);
      bool uniqueLetter = true;
      for (int j = 0; j < buttons.count; ++j)
        if (j != i && nameOf(buttons.ids[j])[0] == name[0]) uniqueLetter = false;
      if (!choices.empty()) choices += ", ";
      choices += uniqueLetter ? "[" + name.substr(0, 1) + "]" + name.substr(1) : name;
    }
    // The default is the button index in the bits under kDefButtonMask, shifted down by 8, so
    // 0x100 means the second button. An index beyond the offered buttons falls back to the first.
    unsigned defaultIndex = (flags & mb::kDefButtonMask) >> 8;
    if (defaultIndex >= static_cast<unsigned>(buttons.count)) defaultIndex = 0;
    writeErr(question + "\n");
    for (;;) {
      std::string line;
      platform::ReadResult read = platform::readLine(choices + "? ", line, true);
      if (read == platform::ReadResult::Interrupted) {
        cancelJob();
        // Ctrl-C cancels the job and answers with the cautious button, so the job is not told to
        // carry on.
        return cautiousAnswer(flags);
      }
      if (read == platform::ReadResult::EndOfInput) {
        writeErr("\n");
        inputEnded_ = true;
        return std::nullopt;
      }
      std::string word = trimmedLower(line);
      if (word.empty()) return buttons.ids[defaultIndex];
      std::optional<int> match;
      int letterMatches = 0;
      for (int i = 0; i < buttons.count; ++i) {
        std::string name = nameOf(buttons.ids[i]);
        // A full name always matches. A single letter matches only when exactly one offered button
        // starts with it. Anything else loops and asks again.
        if (word == name) match = buttons.ids[i];
        if (word.size() == 1 && name[0] == word[0]) ++letterMatches;
      }
      if (!match && letterMatches == 1) {
        for (int i = 0; i < buttons.count; ++i)
          if (nameOf(buttons.ids[i])[0] == word[0]) match = buttons.ids[i];
      }
      if (match) return match;
    }
  }

  jobs::EventLoop& loop_;
  jobs::Job& job_;
  JobUiOptions& options_;
  const bool interactive_;
  const bool progressOnTerminal_;
  // The only member shared with the job's thread. It is atomic because posts set it there while
  // the loop clears it here.
  std::atomic<bool> progressPending_{false};
  // The rest is touched only on the loop's (calling) thread.
  bool finished_ = false;
  bool inputEnded_ = false;
  bool cancelSent_ = false;
  bool lineOpen_ = false;
  std::u16string lastText_;  // without its counts
  // Starts at -1 so the first progress line is always printed when there is no terminal.
  int lastStep_ = -1;
};

}  // namespace

// Splits at each comma. An empty item, such as from a trailing comma or an empty list, fails as an
// unknown answer. Counts are 1 to 6 digits, so they fit an int. For example, "retry*2,ignore"
// gives {retry, 2} and {ignore, -1}.
std::optional<AnswerPolicy> AnswerPolicy::parse(std::string_view list, std::string& error) {
  AnswerPolicy policy;
  std::size_t pos = 0;
  for (;;) {
    std::size_t comma = list.find(',', pos);
    std::string item = trimmedLower(list.substr(pos, comma == std::string_view::npos ? list.npos : comma - pos));
    std::string name = item;
    int uses = -1;
    if (std::size_t star = item.find('*'); star != std::string::npos) {
      name = item.substr(0, star);
      std::string count = item.substr(star + 1);
      uses = 0;
      bool valid = !count.empty() && count.size() <= 6;
      for (char c : count) {
        if (c < '0' || c > '9') valid = false;
        else uses = uses * 10 + (c - '0');
      }
      if (!valid || uses == 0) {
        error = "invalid count in answer \"" + item + "\" (expected BUTTON*N with N from 1 to 999999)";
        return std::nullopt;
      }
    }
    std::optional<int> id = idOf(name);
    if (!id) {
      error = "unknown answer \"" + item + "\" (expected ok, cancel, abort, retry, ignore, yes, no, try or continue)";
      return std::nullopt;
    }
    policy.entries_.push_back({*id, uses});
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return policy;
}

// Takes the first entry that the box offers and that has uses left; -1 is never decremented. With
// retry*2,ignore, the third Retry/Ignore box gets Ignore.
int AnswerPolicy::answer(unsigned flags) {
  const mb::Buttons buttons = mb::buttonsOf(flags);
  for (Entry& entry : entries_) {
    if (entry.usesLeft == 0 || !offers(buttons, entry.id)) continue;
    if (entry.usesLeft > 0) --entry.usesLeft;
    return entry.id;
  }
  return cautiousAnswer(flags);
}

// Attaches the window before start so no post is missed, and detaches it before join so the job
// stops posting to a window about to go away. The job's result code then selects the exit status.
int runJob(const std::shared_ptr<jobs::Job>& job, JobUiOptions options) {
  platform::installStopSignals();
  jobs::EventLoop loop;
  TerminalWindow window(loop, *job, options);
  job->attachWindow(&window);
  window.showProgress();
  job->start();
  // Each loop run lasts at most 100 ms, so a stop signal is noticed quickly even when no posts
  // arrive.
  while (!window.finished()) {
    loop.runFor(std::chrono::milliseconds(100));
    if (platform::stopRequested()) window.cancelJob();
  }
  job->attachWindow(nullptr);
  job->join();
  // A final redraw shows the job's last state before the line is closed.
  window.showProgress();
  window.endProgressLine();

  int code = 0;
  std::u16string message;
  job->getResult(code, message);
  switch (code) {
    case jobs::kResultSuccess:
      return kExitSuccess;
    case jobs::kResultCanceled:
      writeErr("Canceled.\n");
      return kExitCanceled;
    default:
      writeErr(forTerminal(message) + "\n");
      return kExitFailure;
  }
}

}  // namespace cli
