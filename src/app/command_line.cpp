// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

namespace app {

namespace {
// Folds only ASCII A–Z; `b` is NUL-terminated and both must end together, so "APPLY" matches
// "apply" but "applyx" does not.
bool equalsIgnoringCase(const std::u16string& a, const char16_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == 0;
}
}  // namespace

// "apply" as a switch only arms `expectPipeName`; the next plain argument becomes the pipe name.
void VodudE2rCommandLine::parseParam(const std::u16string& param, bool isSwitch, bool isLast) {
  (void)isLast;
  if (isSwitch && equalsIgnoringCase(param, u"apply")) {
    expectPipeName = true;
    return;
  }
  if (!isSwitch && expectPipeName) {
    applyMode = true;
    pipeName = param;
    expectPipeName = false;
    return;
  }
  // Any other argument disarms it, so "-apply -x /p" gives no apply mode and records "-x" and
  // "-p"; every switch is stored with '-', whatever its original prefix.
  expectPipeName = false;
  otherArguments.push_back(isSwitch ? u"-" + param : param);
}

VodudE2rCommandLine parseCommandLine(const std::vector<std::u16string>& args) {
  VodudE2rCommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    // The apply mode's FIFO is an absolute path, so right after "apply" a
    // leading '/' starts the name rather than a switch.
    const bool isSwitch = !arg.empty() && (arg[0] == u'-' || (arg[0] == u'/' && !line.expectPipeName));
    // A switch loses its first character before parsing.
    line.parseParam(isSwitch ? arg.substr(1) : arg, isSwitch, i + 1 == args.size());
  }
  return line;
}

}  // namespace app
