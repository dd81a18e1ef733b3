// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal as the windowless front end uses it: whether one is attached,
// its width, and reading an answer (with echo off for passwords).
#pragma once

#include <string>

namespace platform {

enum class StdStream { In, Out, Err };

bool isTerminal(StdStream stream);

// Columns of the terminal on standard error; 80 when it cannot tell.
int terminalColumns();

enum class ReadResult {
  Line,         // a line was read (possibly the last one, without a newline)
  EndOfInput,   // nothing more to read
  Interrupted,  // a stop signal arrived while waiting (see signals.h)
};

// Writes prompt to standard error and reads one line from standard input,
// without its line break. A stop signal (SIGINT, SIGTERM, once
// installStopSignals is in place) ends the wait with Interrupted. With echo
// false and a terminal on standard input, the typed characters are not
// shown: echo goes off before the prompt appears, so nothing typed after it
// is echoed, and the terminal's settings are restored before returning.
ReadResult readLine(const std::string& prompt, std::string& line, bool echo = true);

}  // namespace platform
