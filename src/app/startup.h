// SPDX-License-Identifier: GPL-3.0-or-later
// The process entry of the manager: command line, apply mode, single
// instance, then the main window until the user exits.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/instance.h"

namespace app {

struct StartupHooks {
  // The elevated apply; its result is the exit code. Must not throw.
  std::function<int(const std::u16string& pipeName)> runApplyMode;
  // Runs the main window until the user exits or a quit request arrives.
  std::function<void(platform::InstanceBlock& block, const platform::InstanceNames& names)> runMainWindow;
  // How the claim loop waits between rounds (100 ms).
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Returns the process exit code.
int runStartup(const std::vector<std::u16string>& args, const StartupHooks& hooks);

// The main window's stand-in while the program runs without a display: it
// publishes its request socket in the instance block and serves activation
// and quit requests until a quit request, SIGINT or SIGTERM.
void runWindowless(platform::InstanceBlock& block, const platform::InstanceNames& names);

}  // namespace app
