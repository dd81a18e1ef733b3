// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/signals.h"

namespace platform {

namespace {

// Maps the stream to its descriptor. The -1 after the switch is reached only for a value outside
// the enum, and isatty(-1) fails, so isTerminal then reports false.
int fdOf(StdStream stream) {
  switch (stream) {
    case StdStream::In: return STDIN_FILENO;
    case StdStream::Out: return STDOUT_FILENO;
    case StdStream::Err: return STDERR_FILENO;
  }
  return -1;
}

// Turns the terminal's echo off for its lifetime.
class EchoOff {
 public:
  EchoOff() {
    // When standard input's settings cannot be read, active_ stays false and the destructor
    // restores nothing.
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline while the typed characters stay hidden, so the cursor leaves
    // the prompt line after Enter.
    quiet.c_lflag |= ECHONL;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

// Longer lines are cut; nobody types more at a prompt.
constexpr std::size_t kMaxLine = 4096;

}  // namespace

bool isTerminal(StdStream stream) { return isatty(fdOf(stream)) == 1; }

int terminalColumns() {
  winsize size{};
  // Asks standard error, where prompts go; a reported width of 0 falls back to 80 as well.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

ReadResult readLine(const std::string& prompt, std::string& line, bool echo) {
  line.clear();
  std::optional<EchoOff> quiet;
  // The optional EchoOff is destroyed on every return, including Interrupted, so the saved
  // settings come back in each case.
  if (!echo && isatty(STDIN_FILENO) == 1) quiet.emplace();
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  bool any = false;
  for (;;) {
    if (stopRequested()) return ReadResult::Interrupted;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    // A short wait: the stop signal may be delivered to another thread and
    // leave this poll uninterrupted.
    int ready = poll(&in, 1, 100);
    // A poll error other than EINTR ends the read: text gathered so far comes back as Line,
    // otherwise as EndOfInput.
    if (ready < 0 && errno != EINTR) return any ? ReadResult::Line : ReadResult::EndOfInput;
    // A timeout (0) or an EINTR (-1) loops back to test the stop flag again.
    if (ready <= 0) continue;
    char c = 0;
    // Reads one byte at a time so nothing past the newline is taken from standard input.
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return any ? ReadResult::Line : ReadResult::EndOfInput;
    }
    if (n == 0) return any ? ReadResult::Line : ReadResult::EndOfInput;
    any = true;
    if (c == '\n') break;
    // '\r' is dropped, so a CRLF line reads like an LF line. Bytes beyond kMaxLine are still
    // consumed up to the newline: a 5000-byte line keeps its first 4096.
    if (c != '\r' && line.size() < kMaxLine) line.push_back(c);
  }
  return ReadResult::Line;
}

}  // namespace platform
