// SPDX-License-Identifier: GPL-3.0-or-later
// The manager's command line: "-apply PIPE" (or "/apply PIPE", any letter
// case) selects the elevated apply mode; everything else starts normally.
#pragma once

#include <string>
#include <vector>

namespace app {

class VodudE2rCommandLine {
 public:
  // Called once per argument, in order; isSwitch when the argument began
  // with '-' or '/', which `param` no longer carries.
  void parseParam(const std::u16string& param, bool isSwitch, bool isLast);

  bool expectPipeName = false;  // "apply" was just seen
  bool applyMode = false;       // a pipe name followed it
  std::u16string pipeName;
  std::vector<std::u16string> otherArguments;  // everything the manager itself does not use
};

// Splits argv (without argv[0]) into parameters and feeds them to parseParam.
VodudE2rCommandLine parseCommandLine(const std::vector<std::u16string>& args);

}  // namespace app
